/*
 * Keeps a bar's range and position as progress messages change them. Apply updates the fields and
 * returns the previous range or position, and the new position passes through Clamp each time,
 * also when only the range changed.
 */
#include "platform/ProgressBarState.h"

int ProgressBarState::Clamp(long long pos) const
{
    if (pos < nMin)
        return nMin;
    if (pos > nMax)
        return nMax;
    return static_cast<int>(pos);
}

LRESULT ProgressBarState::Apply(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case PBM_SETRANGE: {
        // The old limits are returned as two 16-bit halves, so only their low 16 bits survive.
        const LRESULT previous = static_cast<LRESULT>(MAKELONG(static_cast<WORD>(nMin), static_cast<WORD>(nMax)));
        const auto packed = static_cast<DWORD>(lParam);
        nMin = LOWORD(packed);
        nMax = HIWORD(packed);
        nPos = Clamp(nPos);
        return previous;
    }
    case PBM_SETRANGE32: {
        const LRESULT previous = static_cast<LRESULT>(MAKELONG(static_cast<WORD>(nMin), static_cast<WORD>(nMax)));
        nMin = static_cast<int>(static_cast<std::intptr_t>(wParam));
        nMax = static_cast<int>(lParam);
        nPos = Clamp(nPos);
        return previous;
    }
    case PBM_SETPOS: {
        const int previous = nPos;
        nPos = Clamp(static_cast<int>(static_cast<std::intptr_t>(wParam)));
        return previous;
    }
    case PBM_DELTAPOS: {
        const int previous = nPos;
        // Added as long long so a large step cannot overflow before clamping: at 90 of 100, a step
        // of 20 gives 100.
        nPos = Clamp(static_cast<long long>(nPos) + static_cast<int>(static_cast<std::intptr_t>(wParam)));
        return previous;
    }
    default:
        return 0;
    }
}

double ProgressBarState::Fraction() const
{
    // An empty range would divide by zero; it reads as an unfilled bar.
    if (nMax <= nMin)
        return 0.0;
    return static_cast<double>(nPos - nMin) / static_cast<double>(nMax - nMin);
}
