// The USB connection's state as the image download watches it. Without the USB
// transport the link never holds a USB connection.

#include "link/CModbusLink.h"

BOOL CModbusLink::IsUsbConnectionOpen() const
{
    return FALSE;
}

unsigned CModbusLink::GetUsbCloseCount() const
{
    return 0;
}
