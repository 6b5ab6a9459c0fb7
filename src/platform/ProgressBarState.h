#pragma once
#include "platform/Win32Defs.h"

// The common progress control's arithmetic (range, clamped position), shared by
// every backend so a bar reads the same whichever toolkit draws it.
struct ProgressBarState
{
    int nMin = 0;
    int nMax = 100;
    int nPos = 0;

    // Applies one PBM_* message; returns what the control would return.
    LRESULT Apply(UINT msg, WPARAM wParam, LPARAM lParam);
    // 0.0 … 1.0 of the bar filled.
    double Fraction() const;

private:
    int Clamp(long long pos) const;
};
