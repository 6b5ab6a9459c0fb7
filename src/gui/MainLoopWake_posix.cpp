#include "gui/MainLoopWake.h"

#include <glib.h>

void WakeMainLoop()
{
    // Thread-safe and cheap: wxGTK's loop is GLib's default main context.
    g_main_context_wakeup(nullptr);
}
