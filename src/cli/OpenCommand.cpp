#include "app/Resources.h"
#include "cli/CliOutput.h"
#include "cli/CliPlatform.h"
#include "cli/CliSession.h"
#include "cli/StopSignals.h"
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
};
}

CliRun AddOpenCommand(CLI::App& sub)
{
    auto options = std::make_shared<OpenOptions>();
    sub.add_option("--model", options->model, "Equipment model, a catalogue name in any case")
        ->required()
        ->check(EquipmentNameValidator());
    sub.add_option("FILE", options->file, "Firmware file (.mot, .bin or .fw, as the model takes)")->required();
    sub.add_option("--image", options->image, "Write the firmware image to this file");
    sub.add_flag("--list-files", options->bListFiles, "Print the package transfer list, one path a line");

    return [options] {
        CCliSession session;
        const bool bLoaded = session.Open(options->model, options->file);
        const std::string loaded = session.m_view.GetItemText(IDC_LOADED);
        // Nothing is written for a command the user ended.
        if (IsStopRequested())
            return ReportStop("Interrupted.");
        std::string failure;
        if (bLoaded && !options->image.empty()) {
            if (const std::string why = WriteImageFile(options->image, session.m_dlg.m_FirmwareImage); !why.empty())
                failure = "Cannot write the image to " + options->image + ": " + why;
        }
        if (!loaded.empty())
            CliPrintf(stderr, "%s\n", loaded.c_str());
        if (options->bListFiles)
            for (const std::string& path : session.m_dlg.m_PackageFiles)
                CliPrintf(stdout, "%s\n", path.c_str());
        CliPrintf(stdout, "%s\n", failure.empty() ? session.GetStatusText().c_str() : failure.c_str());
        return bLoaded && failure.empty() ? kExitSuccess : kExitFailure;
    };
}
