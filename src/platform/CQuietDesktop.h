#pragma once
// The desktop nobody watches: the one in force until a program installs its own,
// and the one a caller gives a command whose boxes and Status windows are not for
// the user. It keeps nothing and shows nothing; a question nobody can see is
// answered No, so nothing is started unasked.

#include "platform/CEventDesktop.h"

class CQuietDesktop : public CEventDesktop
{
private:
    void Report(const DesktopEvent&) override {}
};
