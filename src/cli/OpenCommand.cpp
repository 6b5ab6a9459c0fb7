// brisel-cli open: the Open command for a model, its image or transfer list written
// out on request.

#include "app/COpenCommand.h"
#include "cli/CliCommands.h"
#include "cli/CliOutput.h"
#include "cli/CliPlatform.h"
#include "cli/JsonOutput.h"
#include "cli/StopSignals.h"
#include "cli/VerbosityOptions.h"
#include "platform/StopRequest.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {
// Filled by the parser and read when the command runs, so AddOpenCommand holds it in a shared_ptr
// that the returned lambda keeps alive.
struct OpenOptions
{
    std::string model;
    std::string file;
    // Empty when no image is wanted, - for standard output, else a path.
    std::string image;
    bool bListFiles = false;
    bool bJson = false;
};

// --image -: standard output, as srec_cat and dfu-util write it.
constexpr const char* kStandardOutputName = "-";

// Empty when there is no image to write or it was written; the status text otherwise.
std::string WriteImage(const std::string& target, const std::vector<BYTE>& image)
{
    if (target.empty())
        return {};
    if (target == kStandardOutputName) {
        // Text still buffered in stdout goes out ahead of the image instead of landing after it.
        CliFlush(stdout);
        const std::string why = WriteImageToStandardOutput(image);
        return why.empty() ? why : "Cannot write the image to standard output: " + why;
    }
    const std::string why = WriteImageFile(target, image);
    return why.empty() ? why : "Cannot write the image to " + target + ": " + why;
}

// Fields that have no value are written as null, not left out, so the object has the same keys
// after a success, a failure or a stop.
int AnswerJson(const OpenOptions& options, const OpenResult& opened, const std::string& status, int exitStatus)
{
    CJsonWriter json = BeginJsonAnswer("open");
    // The name from the equipment table, which may differ in case from what was typed.
    json.Key("model").String(GetEquipmentName(FindEquipmentRowNoCase(options.model)));
    json.Key("file").String(options.file);
    json.Key("loaded").Bool(opened.IsLoaded());
    json.Key("firmware_name");
    opened.IsLoaded() ? json.String(opened.firmwareName) : json.Null();
    json.Key("image_size");
    opened.IsLoaded() ? json.Int(static_cast<long long>(opened.image.size())) : json.Null();
    json.Key("image_file");
    // Named only when the run succeeded, so a file left half written or never begun is not
    // reported as the image.
    options.image.empty() || exitStatus != kExitSuccess ? json.Null() : json.String(options.image);
    json.Key("package_files").BeginArray();
    for (const std::string& path : opened.packageFiles)
        json.String(path);
    json.EndArray();
    return EndJsonAnswer(json, status, exitStatus);
}
}

CliRun AddOpenCommand(CLI::App& sub)
{
    auto options = std::make_shared<OpenOptions>();
    AddModelAndFileOptions(sub, options->model, options->file);
    sub.add_option("--image", options->image, "Write the firmware image to this file (- for standard output)");
    sub.add_flag("--list-files", options->bListFiles, "Print the package transfer list, one path a line");
    AddJsonFlag(sub, options->bJson);

    return [options](CCliDesktop&) {
        // Standard output can carry the image or text, not both; the clash is refused before any
        // firmware is read.
        const bool bImageOut = options->image == kStandardOutputName;
        if (bImageOut && (options->bJson || options->bListFiles)) {
            SayUsageError("--image - puts the image on standard output: --json and --list-files cannot go there "
                          "too");
            return kExitUsage;
        }
        // A copy, since the call below may change it; the JSON answer still reports the file as it
        // was given.
        std::string file = options->file;
        if (!TakeFirmwareFromStandardInput(file))
            return kExitFailure;
        // Declared before the result and held until the lambda returns, so it spans both the
        // opening and the writing of the image.
        const CWorkspaceScope workspace;
        const OpenResult opened = COpenCommand(FindEquipmentRowNoCase(options->model), file).Run();
        // Nothing is written for a command the user ended.
        if (IsStopRequested())
            return options->bJson ? AnswerJson(*options, opened, "Interrupted.", GetStopExitStatus())
                                  : ReportStop("Interrupted.");
        // Written before anything is reported, because a failed write replaces the status text and
        // turns the exit status into a failure. When nothing was loaded this stays empty and
        // StatusLine tells why.
        const std::string failure = opened.IsLoaded() ? WriteImage(options->image, opened.image) : std::string();
        if (const std::string loaded = opened.LoadedText(); !loaded.empty() && !IsCliQuiet())
            CliPrintf(stderr, "%s\n", loaded.c_str());
        // A warning only: the exit status is not changed by it, and it is printed even when the
        // CLI is quiet.
        if (opened.IsLoaded() && opened.hasEndRecord == false)
            CliPrintf(stderr, "warning: the S-record file has no end record (S7, S8 or S9): it may have been cut short\n");
        // Success needs both a loaded firmware and no write failure. The list is part of the JSON
        // object, so --list-files adds nothing here.
        if (options->bJson)
            return AnswerJson(*options, opened, failure.empty() ? opened.StatusLine() : failure,
                              opened.IsLoaded() && failure.empty() ? kExitSuccess : kExitFailure);
        if (options->bListFiles)
            for (const std::string& path : opened.packageFiles)
                CliPrintf(stdout, "%s\n", path.c_str());
        // Standard output holds the image: the status text goes to stderr.
        CliPrintf(bImageOut ? stderr : stdout, "%s\n", failure.empty() ? opened.StatusLine().c_str() : failure.c_str());
        return opened.IsLoaded() && failure.empty() ? kExitSuccess : kExitFailure;
    };
}
