// No test speaks to the machine's system bus: every test program, and every program
// it starts, is pointed at a bus that cannot be there. A case that wants one starts
// a bus of its own and names it (common/FakeLogind.h).

#ifndef _WIN32
#include <cstdlib>

namespace {
const bool kNoSystemBus = ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/brisel-no-system-bus", 1) == 0;
}
#endif
