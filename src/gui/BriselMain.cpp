#include "app/WindowArguments.h"
#include "gui/CBriselApp.h"

#include <cstdio>

#ifdef _WIN32
#include "platform/WindowsHeaders.h"
#endif

wxIMPLEMENT_APP_NO_MAIN(CBriselApp);

namespace {
// A window program started from a console answers there; on Windows it has none of
// its own, so it writes into the one it was started from, if any.
void AttachToStartingConsole()
{
#ifdef _WIN32
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
#endif
}
}

int main(int argc, char** argv)
{
    const WindowArguments arguments = ParseWindowArguments({argv + (argc > 0 ? 1 : 0), argv + argc});
    switch (arguments.action) {
    case WindowArguments::Action::Run:
        CBriselApp::SetStartFile(arguments.file);
        return wxEntry(argc, argv);
    case WindowArguments::Action::Version:
        AttachToStartingConsole();
        std::printf("brisel %s\n", BRISEL_VERSION);
        return 0;
    case WindowArguments::Action::Help:
        AttachToStartingConsole();
        std::fputs(WindowUsageText().c_str(), stdout);
        return 0;
    case WindowArguments::Action::UsageError:
        break;
    }
    AttachToStartingConsole();
    std::fprintf(stderr, "brisel: %s\nTry 'brisel --help' for more information.\n", arguments.error.c_str());
    return 2;
}
