#include "app/WindowArguments.h"

#include "catalogue/Catalogue.h"

namespace {
using Action = WindowArguments::Action;

bool IsOption(const std::string& arg, const std::string& name)
{
    return arg == name || arg.starts_with(name + "=");
}

// The value of "--name VALUE" or "--name=VALUE"; empty after a usage error.
std::string TakeValue(const std::vector<std::string>& args, std::size_t& i, const std::string& name,
                      std::string& error)
{
    const std::string& arg = args[i];
    std::string value;
    if (arg.size() > name.size())
        value = arg.substr(name.size() + 1);
    else if (i + 1 < args.size())
        value = args[++i];
    if (value.empty())
        error = name + " needs a value";
    return value;
}

// One argument (and the value it takes) into parsed; false once the line is answered
// by something else than a window (help, version, a usage error).
bool TakeArgument(const std::vector<std::string>& args, std::size_t& i, bool& files, WindowArguments& parsed)
{
    const std::string& arg = args[i];
    if (files || arg.size() < 2 || arg[0] != '-') {
        if (!parsed.file.empty())
            parsed.error = "one firmware file at a time: " + parsed.file + " and " + arg;
        else if (arg.empty())
            parsed.error = "an empty file name";
        else
            parsed.file = arg;
    } else if (arg == "--") {
        files = true;
    } else if (arg == "--help" || arg == "-h") {
        parsed.action = Action::Help;
    } else if (arg == "--version") {
        parsed.action = Action::Version;
    } else if (arg == "--station") {
        parsed.bStation = true;
    } else if (IsOption(arg, "--model")) {
        const std::string name = TakeValue(args, i, "--model", parsed.error);
        const EquipmentModel row = name.empty() ? kNoEquipment : FindEquipmentRowNoCase(name);
        if (row != kNoEquipment)
            parsed.model = GetEquipmentName(row);
        else if (parsed.error.empty())
            parsed.error = "--model " + name + " is no model; brisel-cli models lists them";
    } else if (IsOption(arg, "--port")) {
        const std::string port = TakeValue(args, i, "--port", parsed.error);
        if (!port.empty())
            parsed.ports.push_back(port);
    } else {
        parsed.error = "unknown option " + arg;
    }
    if (!parsed.error.empty())
        parsed.action = Action::UsageError;
    return parsed.action == Action::Run;
}
}

WindowArguments ParseWindowArguments(const std::vector<std::string>& args)
{
    WindowArguments parsed;
    bool files = false;  // after "--" every argument is a file name
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!TakeArgument(args, i, files, parsed)) {
            // An answer that is not Run carries nothing else.
            WindowArguments answer;
            answer.action = parsed.action;
            answer.error = parsed.error;
            return answer;
        }
    }
    if (!parsed.bStation && (parsed.model || !parsed.ports.empty())) {
        WindowArguments answer;
        answer.action = Action::UsageError;
        answer.error = "--model and --port go with --station";
        return answer;
    }
    return parsed;
}

std::string WindowUsageText()
{
    return "Usage: brisel [FILE]\n"
           "       brisel --station [--model NAME] [--port P]... [FILE]\n"
           "The Brisel firmware downloader's window. FILE, when given, is opened as Open File\n"
           "opens it, for the model chosen last.\n"
           "\n"
           "Options:\n"
           "  -h, --help     Print this help and exit\n"
           "  --version      Print the version and exit\n"
           "  --station      Open the station window instead: one row per port, each\n"
           "                 downloading FILE into its own drive\n"
           "  --model NAME   The station's model (a catalogue name, any case)\n"
           "  --port P       A station row for COM1 ... COM8, USB or a device path; once per drive\n";
}
