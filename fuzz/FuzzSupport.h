#pragma once
// What the fuzz targets share: a private scratch folder for the whole run (the
// program's own folders are pointed into it, so nothing of the user's is touched),
// input bytes written to a file, and the main-window logic without a display.

#include "app/CDownloaderApp.h"
#include "app/CDownloaderDlg.h"
#include "app/Resources.h"
#include "catalogue/Catalogue.h"
#include "support/CHeadlessDesktop.h"
#include "support/CHeadlessDownloaderView.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fuzz {

// Created once per process, removed at exit; XDG_CONFIG_HOME and XDG_CACHE_HOME
// point below it.
inline const std::string& ScratchFolder()
{
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brisel-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        const std::string config = pattern + "/config";
        const std::string cache = pattern + "/cache";
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(cache);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        static const std::string removeAtExit = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
        return pattern;
    }();
    return folder;
}

inline std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    const std::string path = ScratchFolder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out)
        std::abort();
    return path;
}

inline std::vector<EquipmentModel> ModelsOfKind(FirmwareKind kind)
{
    std::vector<EquipmentModel> rows;
    for (EquipmentModel row = 0; row < kEquipmentCount; ++row)
        if (GetFirmwareKind(row) == kind)
            rows.push_back(row);
    if (rows.empty())
        std::abort();
    return rows;
}

// The Open command of the main window on one file, with the model selected first.
// The desktop answers every box with its default.
struct COpenCommand
{
    CHeadlessDesktop desktop;
    CHeadlessDownloaderView view;
    CDownloaderDlg dlg{view};

    COpenCommand()
    {
        ScratchFolder();
        // A long run would otherwise keep every box of every input.
        desktop.SetKeepEvents(false);
        SetDesktop(&desktop);
        theApp() = CDownloaderApp();
        dlg.OnInitDialog({});
    }
    ~COpenCommand() { SetDesktop(nullptr); }

    void Open(EquipmentModel row, const std::string& path)
    {
        dlg.SelectEquipment(row);
        view.SetNextFileName(path);
        dlg.OnFileOpen();
    }
};

// The Open command for one more input: the headless window remembers every file
// dialog it answered, so it is replaced now and then to keep a long run's memory flat.
inline COpenCommand& OpenCommand()
{
    static std::unique_ptr<COpenCommand> command;
    static unsigned uses = 0;
    if (!command || ++uses % 4096 == 0) {
        command.reset();
        command = std::make_unique<COpenCommand>();
    }
    return *command;
}

// A check on what the code under test produced: a failure is a finding.
#define FUZZ_CHECK(cond)                                                                         \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);        \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)

}  // namespace fuzz
