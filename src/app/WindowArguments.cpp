#include "app/WindowArguments.h"

WindowArguments ParseWindowArguments(const std::vector<std::string>& args)
{
    WindowArguments parsed;
    // An answer that is not Run carries nothing else.
    const auto only = [](WindowArguments::Action action, std::string error = {}) {
        WindowArguments answer;
        answer.action = action;
        answer.error = std::move(error);
        return answer;
    };
    const auto refuse = [&only](std::string error) { return only(WindowArguments::Action::UsageError, error); };
    bool bFiles = false;  // after "--" every argument is a file name
    for (const std::string& arg : args) {
        if (!bFiles && arg == "--") {
            bFiles = true;
        } else if (!bFiles && (arg == "--help" || arg == "-h")) {
            return only(WindowArguments::Action::Help);
        } else if (!bFiles && arg == "--version") {
            return only(WindowArguments::Action::Version);
        } else if (!bFiles && arg.size() > 1 && arg[0] == '-') {
            return refuse("unknown option " + arg);
        } else if (!parsed.file.empty()) {
            return refuse("one firmware file at a time: " + parsed.file + " and " + arg);
        } else if (arg.empty()) {
            return refuse("an empty file name");
        } else {
            parsed.file = arg;
        }
    }
    return parsed;
}

std::string WindowUsageText()
{
    return "Usage: brisel [FILE]\n"
           "The Brisel firmware downloader's window. FILE, when given, is opened as Open File\n"
           "opens it, for the model chosen last.\n"
           "\n"
           "Options:\n"
           "  -h, --help  Print this help and exit\n"
           "  --version   Print the version and exit\n";
}
