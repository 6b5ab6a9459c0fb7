// brisel-drive-sim: a drive on a pseudo-terminal that answers like the real ones.

#include "sim/CDriveModel.h"
#include "sim/CRtuSlave.h"
#include "catalogue/Catalogue.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
CRtuSlave* g_slave = nullptr;

void OnSignal(int)
{
    // Stop() only writes to an eventfd: safe in a signal handler.
    if (g_slave)
        g_slave->Stop();
}

bool WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}
}

int main(int argc, char** argv)
{
    CLI::App app{"A simulated drive speaking Modbus RTU on a pseudo-terminal.", "brisel-drive-sim"};
    std::string model;
    std::string idText, version, versionAfterRun, object161, link, memoryOut, filesOut, mode = "boot";
    int revision = -1;
    int register24 = -1;
    bool noVersion = false, noRegister = false, noId = false, exitAfterRun = false;
    unsigned address = 1, pace = 0, charBits = 11, restartDelay = 0, runRestartDelay = 0;
    std::string entry = "immediate";
    std::vector<std::string> faults;

    app.add_option("--model", model, "Catalogue name of the drive (any case)");
    app.add_option("--id", idText, "Identification text, object 1 (default: the catalogue name)");
    app.add_flag("--no-id", noId, "Do not answer object 1");
    app.add_option("--version", version, "Firmware version text, object 2 (default V2.10)");
    app.add_flag("--no-version", noVersion, "Do not answer object 2");
    auto* afterRunOption = app.add_option(
        "--version-after-run", versionAfterRun,
        "Object 2 once the new firmware has started, the version the drive then reports (default: "
        "unchanged); it starts with run mode after an image, with the closing page prepare after a package");
    app.add_option("--run-restart-delay", runRestartDelay,
                   "Milliseconds the drive answers nothing while its new firmware starts (default 0)")
        ->check(CLI::Range(0u, 600000u));
    app.add_option("--revision", revision, "Hardware revision, object 160 (default: not answered)")
        ->check(CLI::Range(0, 0xFFFF));
    app.add_option("--object161", object161, "Value of object 161 (default: not answered)");
    app.add_option("--register24", register24, "Holding register 24 (default 210)")->check(CLI::Range(0, 0xFFFF));
    app.add_flag("--no-register24", noRegister, "Do not answer register 24");
    app.add_option("--mode", mode, "Start in the bootloader (boot) or the application (app)")
        ->check(CLI::IsMember({"boot", "app"}));
    app.add_option("--entry", entry,
                   "How a drive started with --mode app enters its bootloader at the first page prepare: immediate "
                   "(default: it takes the prepare); restart (it refuses it, restarts in --restart-delay ms, and "
                   "object 161 reads 01 once the bootloader runs); reattach (it answers status 32, as a USB drive "
                   "does before it leaves the bus; a serial line it cannot leave, so its bootloader runs at once "
                   "and object 161 reads 01: the downloader goes on only with a firmware named by a drive "
                   "identification text, any other waits for the USB drive to return and fails after 30 s)")
        ->check(CLI::IsMember({"immediate", "restart", "reattach"}));
    auto* delayOption =
        app.add_option("--restart-delay", restartDelay, "With --entry restart: milliseconds the restart takes (default 0)")
            ->check(CLI::Range(0u, 600000u));
    app.add_option("--address", address, "Slave address")->check(CLI::Range(1, 247));
    app.add_option("--pace", pace, "Pace every character at this baud rate");
    app.add_option("--char-bits", charBits, "Bits per character when paced (11 for 8E1)")->check(CLI::Range(7, 12));
    app.add_option("--fault", faults, "KIND[/FUNCTION]@N[:COUNT]; KIND: no-answer, partial, bad-crc, exception, "
                                      "refuse-block, refuse-page");
    app.add_option("--link", link, "Also make a symlink to the device at this path");
    app.add_option("--memory-out", memoryOut, "On exit, write the image bytes by address here");
    app.add_option("--files-out", filesOut, "On exit, write each package file as DIR/NUMBER.bin");
    app.add_flag("--exit-after-run", exitAfterRun,
                 "Exit once the new firmware has started (after an image's run mode, a package's closing prepare)");
    CLI11_PARSE(app, argc, argv);

    DriveOptions options;
    if (!model.empty()) {
        const EquipmentModel row = FindEquipmentRowNoCase(model);
        if (row == kNoEquipment) {
            std::cerr << "brisel-drive-sim: unknown model \"" << model << "\"\n";
            return 2;
        }
        options.object1 = GetEquipmentName(row);
    } else {
        options.object1 = "RVK40";
    }
    if (!idText.empty())
        options.object1 = idText;
    if (noId)
        options.object1.reset();
    if (!noVersion)
        options.object2 = version.empty() ? std::string("V2.10") : version;
    if (afterRunOption->count())
        options.object2AfterRun = versionAfterRun;
    options.runRestartMs = runRestartDelay;
    if (revision >= 0) {
        std::string bytes;
        bytes += static_cast<char>(revision & 0xFF);
        bytes += static_cast<char>(revision >> 8);
        options.object160 = bytes;
    }
    if (!object161.empty())
        options.object161 = object161;
    if (!noRegister)
        options.register24 = static_cast<std::uint16_t>(register24 >= 0 ? register24 : 210);
    options.mode = mode == "app" ? DriveMode::Application : DriveMode::Bootloader;
    options.entry = *ParseDriveEntry(entry);
    options.restartDelayMs = restartDelay;
    // Options that would change nothing are refused rather than ignored.
    if (options.entry != DriveEntry::Immediate && options.mode != DriveMode::Application) {
        std::cerr << "brisel-drive-sim: --entry " << entry << " needs --mode app (a drive in its bootloader has "
                  << "nothing to enter)\n";
        return 2;
    }
    if (delayOption->count() && options.entry != DriveEntry::Restart) {
        std::cerr << "brisel-drive-sim: --restart-delay needs --entry restart\n";
        return 2;
    }
    for (const std::string& f : faults) {
        const std::optional<DriveFaultRule> rule = ParseDriveFault(f);
        if (!rule) {
            std::cerr << "brisel-drive-sim: bad --fault \"" << f << "\"\n";
            return 2;
        }
        options.faults.push_back(*rule);
    }
    if (!filesOut.empty() && !std::filesystem::is_directory(filesOut)) {
        std::cerr << "brisel-drive-sim: --files-out: not a folder: " << filesOut << "\n";
        return 2;
    }

    CDriveModel drive(options);
    RtuOptions rtu;
    rtu.address = static_cast<std::uint8_t>(address);
    rtu.paceBaud = pace;
    rtu.charBits = charBits;
    rtu.exitAfterRun = exitAfterRun;
    CRtuSlave slave(drive, rtu);
    std::string device;
    if (!slave.OpenPty(device)) {
        std::cerr << "brisel-drive-sim: cannot open a pseudo-terminal: " << std::strerror(errno) << "\n";
        return 1;
    }
    if (!link.empty()) {
        std::error_code ec;
        // Only a symlink of our own is replaced; any other file there is left alone.
        if (std::filesystem::is_symlink(link, ec))
            std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(device, link, ec);
        if (ec) {
            std::cerr << "brisel-drive-sim: --link " << link << ": " << ec.message() << "\n";
            return 1;
        }
    }

    g_slave = &slave;
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    std::cout << "ready: " << device << std::endl;
    slave.Serve();
    g_slave = nullptr;

    int status = 0;
    if (!memoryOut.empty() && !WriteFile(memoryOut, drive.Memory())) {
        std::cerr << "brisel-drive-sim: cannot write " << memoryOut << "\n";
        status = 1;
    }
    if (!filesOut.empty()) {
        for (const auto& [number, bytes] : drive.Files()) {
            const auto path = std::filesystem::path(filesOut) / (std::to_string(number) + ".bin");
            if (!WriteFile(path, bytes)) {
                std::cerr << "brisel-drive-sim: cannot write " << path.string() << "\n";
                status = 1;
            }
        }
    }
    if (!link.empty()) {
        std::error_code ec;
        if (std::filesystem::is_symlink(link, ec) && std::filesystem::read_symlink(link, ec) == device)
            std::filesystem::remove(link, ec);
    }
    return status;
}
