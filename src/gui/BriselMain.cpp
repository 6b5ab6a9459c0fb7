#include "app/WindowArguments.h"
#include "gui/CBriselApp.h"

#include <cstdio>
#include <optional>

#ifdef _WIN32
#include "platform/WindowsHeaders.h"
#include <cstdlib>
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

// The exit status when the command line is all there is to do; nothing when the
// window is to run.
std::optional<int> AnswerArguments(int argc, char** argv)
{
    const WindowArguments arguments = ParseWindowArguments({argv + (argc > 0 ? 1 : 0), argv + argc});
    switch (arguments.action) {
    case WindowArguments::Action::Run:
        CBriselApp::SetStartArguments(arguments);
        return std::nullopt;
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
} // namespace

#ifdef _WIN32
// wx's own entry on Windows keeps the program's instance handle; the narrow argv of
// the C runtime is UTF-8 under the program's manifest.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR, int nCmdShow)
{
    if (const std::optional<int> status = AnswerArguments(__argc, __argv))
        return *status;
    return wxEntry(hInstance, hPrevInstance, nullptr, nCmdShow);
}
#else
int main(int argc, char** argv)
{
    if (const std::optional<int> status = AnswerArguments(argc, argv))
        return *status;
    return wxEntry(argc, argv);
}
#endif
