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
// A signal handler is given no context, so it reaches the slave through this pointer. It is null
// outside the serving phase, which makes a signal at that time a no-op.
CRtuSlave* g_slave = nullptr;

void OnSignal(int)
{
    // Stop() only writes to an eventfd: safe in a signal handler.
    if (g_slave)
        g_slave->Stop();
}

// Replaces the whole file; an empty vector leaves an empty file. A failed open puts the stream in
// a failed state that the write keeps, so the one test at the end reports it too.
bool WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// What the command line asks for, as parsed.
struct SimCommandLine
{
    std::string model;
    // An empty string stands for "not given", except for versionAfterRun, where afterRunOption
    // decides.
    std::string idText, version, oldVersion, versionAfterRun, object161, link, memoryOut, filesOut, mode = "boot";
    // -1 lies outside the range the parser accepts (0 to 0xFFFF), so here and in register24 it can
    // only mean that the option was left out.
    int revision = -1;
    int register24 = -1;
    bool noVersion = false, noRegister = false, noId = false, exitAfterRun = false;
    unsigned address = 1, pace = 0, charBits = 11, restartDelay = 0, runRestartDelay = 0;
    std::string entry = "immediate";
    std::vector<std::string> faults;
    // The option objects belong to the CLI::App. They are kept because count() tells an option
    // that was given from one left at its default, which the value alone cannot.
    CLI::Option* delayOption = nullptr;
    CLI::Option* afterRunOption = nullptr;
    CLI::Option* firmwareVersionOption = nullptr;
    CLI::Option* versionOption = nullptr;
};

constexpr const char* kProgram = "brisel-drive-sim";

// Ties each option to a field of c by reference, so c must stay in place until parsing is done.
// The checks attached here run during the parse, and later code relies on them when it narrows or
// dereferences without a test of its own.
void AddOptions(CLI::App& app, SimCommandLine& c)
{
    app.add_option("--model", c.model, "Catalogue name of the drive (any case)");
    app.add_option("--id", c.idText, "Identification text, object 1 (default: the catalogue name)");
    app.add_flag("--no-id", c.noId, "Do not answer object 1");
    c.firmwareVersionOption =
        app.add_option("--firmware-version", c.version, "Firmware version text, object 2 (default V2.10)");
    // Once the firmware version's own name: with a value it still is.
    c.versionOption = app.add_option("--version", c.oldVersion,
                                     "Print the program's version and exit (--version TEXT: the same as "
                                     "--firmware-version TEXT)")
                          ->expected(0, 1)
                          ->type_name("[TEXT]");
    app.add_flag("--no-version", c.noVersion, "Do not answer object 2");
    c.afterRunOption = app.add_option(
        "--version-after-run", c.versionAfterRun,
        "Object 2 once the new firmware has started, the version the drive then reports (default: "
        "unchanged); it starts with run mode after an image, with the closing page prepare after a package");
    app.add_option("--run-restart-delay", c.runRestartDelay,
                   "Milliseconds the drive answers nothing while its new firmware starts (default 0)")
        ->check(CLI::Range(0u, 600000u));
    app.add_option("--revision", c.revision, "Hardware revision, object 160 (default: not answered)")
        ->check(CLI::Range(0, 0xFFFF));
    app.add_option("--object161", c.object161, "Value of object 161 (default: not answered)");
    app.add_option("--register24", c.register24, "Holding register 24 (default 210)")->check(CLI::Range(0, 0xFFFF));
    app.add_flag("--no-register24", c.noRegister, "Do not answer register 24");
    app.add_option("--mode", c.mode, "Start in the bootloader (boot, the default) or the application (app)")
        ->check(CLI::IsMember({"boot", "app"}));
    app.add_option("--entry", c.entry,
                   "How a drive started with --mode app enters its bootloader at the first page prepare: immediate "
                   "(default: it takes the prepare); restart (it refuses it, restarts in --restart-delay ms, and "
                   "object 161 reads 01 once the bootloader runs); reattach (it answers status 32, as a USB drive "
                   "does before it leaves the bus; a serial line it cannot leave, so its bootloader runs at once "
                   "and object 161 reads 01: the downloader goes on only with a firmware named by a drive "
                   "identification text, any other waits for the USB drive to return and fails after 30 s)")
        ->check(CLI::IsMember({"immediate", "restart", "reattach"}));
    c.delayOption =
        app.add_option("--restart-delay", c.restartDelay, "With --entry restart: milliseconds the restart takes (default 0)")
            ->check(CLI::Range(0u, 600000u));
    // The range also guarantees that main can narrow the address to one byte without losing bits.
    app.add_option("--address", c.address, "Slave address")->check(CLI::Range(1, 247));
    app.add_option("--pace", c.pace, "Pace every character at this baud rate");
    app.add_option("--char-bits", c.charBits, "Bits per character when paced (11 for 8E1)")->check(CLI::Range(7, 12));
    app.add_option("--fault", c.faults, "KIND[/FUNCTION]@N[:COUNT]; KIND: no-answer, partial, bad-crc, exception, "
                                        "refuse-block, refuse-page");
    app.add_option("--link", c.link, "Also make a symlink to the device at this path");
    app.add_option("--memory-out", c.memoryOut, "On exit, write the image bytes by address here");
    app.add_option("--files-out", c.filesOut, "On exit, write each package file as DIR/NUMBER.bin");
    app.add_flag("--exit-after-run", c.exitAfterRun,
                 "Exit once the new firmware has started (after an image's run mode, a package's closing prepare) "
                 "and the line has then been quiet for a second");
}

// The drive the command line describes; false, with the reason on stderr, for a
// request that cannot be met or would change nothing.
bool MakeDriveOptions(const SimCommandLine& c, DriveOptions& options)
{
    // Object 1 is settled in three steps, each overriding the one before: catalogue name or
    // default, then --id, then --no-id. With --model and --id both given, the text of --id is
    // answered, but the model must still exist.
    if (!c.model.empty()) {
        const EquipmentModel row = FindEquipmentRowNoCase(c.model);
        if (row == kNoEquipment) {
            std::cerr << "brisel-drive-sim: unknown model \"" << c.model << "\"\n";
            return false;
        }
        // The name is taken from the row, so a model typed in another case is answered in the
        // catalogue's spelling.
        options.object1 = GetEquipmentName(row);
    } else {
        options.object1 = "RVK40";
    }
    if (!c.idText.empty())
        options.object1 = c.idText;
    // Last in the order, so --no-id wins over both other options; an unset object is answered with
    // exception 2.
    if (c.noId)
        options.object1.reset();
    if (!c.noVersion)
        options.object2 = c.version.empty() ? std::string("V2.10") : c.version;
    // When the option was not given, object2AfterRun stays unset and object 2 keeps its text after
    // run mode.
    if (c.afterRunOption->count())
        options.object2AfterRun = c.versionAfterRun;
    options.runRestartMs = c.runRestartDelay;
    // Low byte first: revision 258 (0x0102) becomes the bytes 02 01. The parser's limit of 0xFFFF
    // keeps the high part within one byte.
    if (c.revision >= 0) {
        std::string bytes;
        bytes += static_cast<char>(c.revision & 0xFF);
        bytes += static_cast<char>(c.revision >> 8);
        options.object160 = bytes;
    }
    if (!c.object161.empty())
        options.object161 = c.object161;
    // The test is >= 0 because 0 is a valid register value; only the -1 of an absent option gives
    // 210.
    if (!c.noRegister)
        options.register24 = static_cast<std::uint16_t>(c.register24 >= 0 ? c.register24 : 210);
    options.mode = c.mode == "app" ? DriveMode::Application : DriveMode::Bootloader;
    // Dereferenced without a test: the IsMember check on --entry has let through only names that
    // ParseDriveEntry knows. A name added to one must be added to the other.
    options.entry = *ParseDriveEntry(c.entry);
    options.restartDelayMs = c.restartDelay;
    // Options that would change nothing are refused rather than ignored.
    if (options.entry != DriveEntry::Immediate && options.mode != DriveMode::Application) {
        std::cerr << "brisel-drive-sim: --entry " << c.entry << " needs --mode app (a drive in its bootloader has "
                  << "nothing to enter)\n";
        return false;
    }
    // count() is used rather than the value, so an explicit --restart-delay 0 is refused as well.
    if (c.delayOption->count() && options.entry != DriveEntry::Restart) {
        std::cerr << "brisel-drive-sim: --restart-delay needs --entry restart\n";
        return false;
    }
    for (const std::string& f : c.faults) {
        const std::optional<DriveFaultRule> rule = ParseDriveFault(f);
        if (!rule) {
            std::cerr << "brisel-drive-sim: bad --fault \"" << f << "\"\n";
            return false;
        }
        options.faults.push_back(*rule);
    }
    // Tested before the drive starts, so a wrong folder shows at once and not after a whole
    // download. The folder is not created.
    if (!c.filesOut.empty() && !std::filesystem::is_directory(c.filesOut)) {
        std::cerr << "brisel-drive-sim: --files-out: not a folder: " << c.filesOut << "\n";
        return false;
    }
    return true;
}

// Makes the --link symlink. is_symlink looks at the link itself, so a dangling one left by an
// earlier run is recognised and replaced.
bool MakeLink(const std::string& link, const std::string& device)
{
    std::error_code ec;
    // Only a symlink of our own is replaced; any other file there is left alone.
    if (std::filesystem::is_symlink(link, ec))
        std::filesystem::remove(link, ec);
    // This call sets or clears ec anew, so only its own outcome is judged below. It fails when a
    // name is still there, which is how an ordinary file at that path ends in an error message.
    std::filesystem::create_symlink(device, link, ec);
    if (ec) {
        std::cerr << "brisel-drive-sim: --link " << link << ": " << ec.message() << "\n";
        return false;
    }
    return true;
}

// Only the link we made goes: one that now points elsewhere is someone else's.
void RemoveLink(const std::string& link, const std::string& device)
{
    // Errors are not reported here: if the link cannot be read, the path comes back empty, differs
    // from the device, and nothing is removed.
    std::error_code ec;
    if (std::filesystem::is_symlink(link, ec) && std::filesystem::read_symlink(link, ec) == device)
        std::filesystem::remove(link, ec);
}

// What the drive received, as --memory-out and --files-out ask; false when any of
// it could not be written.
bool WriteReceived(const CDriveModel& drive, const SimCommandLine& c)
{
    // Failures are collected instead of returned at once, so one file that cannot be written does
    // not cost the user the others.
    bool ok = true;
    if (!c.memoryOut.empty() && !WriteFile(c.memoryOut, drive.Memory())) {
        std::cerr << "brisel-drive-sim: cannot write " << c.memoryOut << "\n";
        ok = false;
    }
    if (!c.filesOut.empty()) {
        for (const auto& [number, bytes] : drive.Files()) {
            // Package file 3 goes to DIR/3.bin.
            const auto path = std::filesystem::path(c.filesOut) / (std::to_string(number) + ".bin");
            if (!WriteFile(path, bytes)) {
                std::cerr << "brisel-drive-sim: cannot write " << path.string() << "\n";
                ok = false;
            }
        }
    }
    return ok;
}

// The command line parsed into c: 0 to go on, else the exit status, after the
// program's version, its help or the usage error was printed.
int ParseCommandLine(CLI::App& app, SimCommandLine& c, int argc, char** argv)
{
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string(kProgram) + ": " + e.what() + "\nRun with --help for more information.\n";
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help or the error and returns 0 for help. Since 0 means "go on" to
        // the caller, help becomes -1, which main turns into exit status 0; each usage error
        // becomes 2.
        return app.exit(e) == 0 ? -1 : 2;
    }
    // --version takes zero or one value: given without text it asks for the program's own version,
    // and the run ends here.
    if (c.versionOption->count() && c.oldVersion.empty()) {
        std::cout << kProgram << " " << BRISEL_VERSION << std::endl;
        return -1;
    }
    if (c.versionOption->count()) {
        // Both names set the same text, so giving both is refused rather than letting one silently
        // override the other.
        if (c.firmwareVersionOption->count()) {
            std::cerr << kProgram << ": --version TEXT is --firmware-version TEXT: give one of them\n";
            return 2;
        }
        c.version = c.oldVersion;
    }
    return 0;
}
} // namespace

// Runs in a fixed order: parse, build the drive, open the line, make the link, install the
// handlers, announce, serve, then write the results. Exit status is 2 for a bad request and 1 for
// a failure to open, link or write.
int main(int argc, char** argv)
{
    CLI::App app{"A simulated drive speaking Modbus RTU on a pseudo-terminal.", kProgram};
    SimCommandLine cl;
    AddOptions(app, cl);
    if (const int status = ParseCommandLine(app, cl, argc, argv))
        return status < 0 ? 0 : status;

    DriveOptions options;
    if (!MakeDriveOptions(cl, options))
        return 2;

    // Declared before the slave, which keeps a reference to it; destruction in reverse order ends
    // the slave first.
    CDriveModel drive(options);
    RtuOptions rtu;
    rtu.address = static_cast<std::uint8_t>(cl.address);
    rtu.paceBaud = cl.pace;
    rtu.charBits = cl.charBits;
    rtu.exitAfterRun = cl.exitAfterRun;
    CRtuSlave slave(drive, rtu);
    std::string device;
    if (!slave.OpenPty(device)) {
        std::cerr << "brisel-drive-sim: cannot open a pseudo-terminal: " << std::strerror(errno) << "\n";
        return 1;
    }
    if (!cl.link.empty() && !MakeLink(cl.link, device))
        return 1;

    // Set before the handlers are installed, so the first signal already finds the slave.
    g_slave = &slave;
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    // Printed last, with a flush: whoever waits for this line can rely on the device, the link and
    // the signal handling being in place.
    std::cout << "ready: " << device << std::endl;
    // Blocks until a signal calls Stop() or, with --exit-after-run, until the line has gone quiet.
    slave.Serve();
    g_slave = nullptr;

    // Serving has ended, so the memory and files have their final content. The link is removed
    // even if writing failed.
    const int status = WriteReceived(drive, cl) ? 0 : 1;
    if (!cl.link.empty())
        RemoveLink(cl.link, device);
    return status;
}
