// brisel-cli open: the Open command for a model, its image or transfer list written
// out on request.

#include "app/COpenCommand.h"
#include "cli/CliCommand.h"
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
struct OpenOptions
{
    std::string model;
    std::string file;
    std::string image;
    bool bListFiles = false;
    bool bJson = false;
};

int AnswerJson(const OpenOptions& options, const OpenResult& opened, const std::string& status, int exitStatus)
{
    CJsonWriter json = BeginJsonAnswer("open");
    json.Key("model").String(GetEquipmentName(FindEquipmentRowNoCase(options.model)));
    json.Key("file").String(options.file);
    json.Key("loaded").Bool(opened.IsLoaded());
    json.Key("firmware_name");
    opened.IsLoaded() ? json.String(opened.firmwareName) : json.Null();
    json.Key("image_size");
    opened.IsLoaded() ? json.Int(static_cast<long long>(opened.image.size())) : json.Null();
    json.Key("image_file");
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
    sub.add_option("--image", options->image, "Write the firmware image to this file");
    sub.add_flag("--list-files", options->bListFiles, "Print the package transfer list, one path a line");
    AddJsonFlag(sub, options->bJson);

    return [options](CCliDesktop&) {
        const CWorkspaceScope workspace;
        const OpenResult opened = COpenCommand(FindEquipmentRowNoCase(options->model), options->file).Run();
        // Nothing is written for a command the user ended.
        if (IsStopRequested())
            return options->bJson ? AnswerJson(*options, opened, "Interrupted.", GetStopExitStatus())
                                  : ReportStop("Interrupted.");
        std::string failure;
        if (opened.IsLoaded() && !options->image.empty()) {
            if (const std::string why = WriteImageFile(options->image, opened.image); !why.empty())
                failure = "Cannot write the image to " + options->image + ": " + why;
        }
        if (const std::string loaded = opened.LoadedText(); !loaded.empty() && !IsCliQuiet())
            CliPrintf(stderr, "%s\n", loaded.c_str());
        if (opened.IsLoaded() && opened.hasEndRecord == false)
            CliPrintf(stderr, "warning: the S-record file has no end record (S7, S8 or S9): it may have been cut short\n");
        if (options->bJson)
            return AnswerJson(*options, opened, failure.empty() ? opened.StatusLine() : failure,
                              opened.IsLoaded() && failure.empty() ? kExitSuccess : kExitFailure);
        if (options->bListFiles)
            for (const std::string& path : opened.packageFiles)
                CliPrintf(stdout, "%s\n", path.c_str());
        CliPrintf(stdout, "%s\n", failure.empty() ? opened.StatusLine().c_str() : failure.c_str());
        return opened.IsLoaded() && failure.empty() ? kExitSuccess : kExitFailure;
    };
}
