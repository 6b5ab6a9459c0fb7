#pragma once
// The desktop program's command line: `brisel [FILE]`, `brisel --version`,
// `brisel --help`, and `brisel --station [--model NAME] [--port P]... [FILE]`.
// Without --station FILE is opened once the main window is up, as Open File would
// open it for the model in force (what a file manager's "Open with" passes). With it
// the station window opens instead, its model, rows and firmware taken from the
// command line where given.

#include <optional>
#include <string>
#include <vector>

struct WindowArguments
{
    enum class Action
    {
        Run,         // show the window (and open file, when given)
        Version,     // print the version, no window
        Help,        // print the usage, no window
        UsageError,  // print error, no window, exit status 2
    };
    Action action = Action::Run;
    std::string file;
    std::string error;
    bool bStation = false;
    std::optional<std::string> model;  // the catalogue's spelling of the name given
    std::vector<std::string> ports;    // in the order given; empty: the rows kept
};

// The arguments after the program's name.
WindowArguments ParseWindowArguments(const std::vector<std::string>& args);

// The text of --help, ending with a line end.
std::string WindowUsageText();
