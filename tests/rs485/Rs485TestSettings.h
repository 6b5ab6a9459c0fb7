#pragma once
// RS-485 settings as the tests ask for them.

#include "serial/Rs485.h"

inline Rs485Settings On(unsigned before, unsigned after, bool low = false)
{
    Rs485Settings s;
    s.bEnabled = true;
    s.delayBeforeMs = before;
    s.delayAfterMs = after;
    s.bRtsLowOnSend = low;
    return s;
}
