/*
 * Turns the error flags of ClearCommError into tally counts, at most one per kind for each call.
 */
#include "serial/LineErrors.h"

bool ReadDriverLineErrors(HANDLE, LineErrorCounts&)
{
    return false;
}

void CLineErrorTally::AddCommErrors(DWORD errors)
{
    Add({errors & CE_FRAME ? 1u : 0u, errors & CE_RXPARITY ? 1u : 0u, errors & (CE_OVERRUN | CE_RXOVER) ? 1u : 0u});
}
