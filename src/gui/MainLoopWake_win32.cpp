#include "gui/MainLoopWake.h"

#include "platform/WindowsHeaders.h"

#include <wx/thread.h>

void WakeMainLoop()
{
    // wxMSW's loop waits in the main thread's message queue; a WM_NULL ends the wait
    // and is dropped unseen.
    ::PostThreadMessageW(static_cast<DWORD>(wxThread::GetMainId()), WM_NULL, 0, 0);
}
