#pragma once
// What a simulated drive is: its identity, its mode and the faults it is to show.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

enum class DriveFault
{
    NoAnswer,     // the request is swallowed
    Partial,      // only the first half of the reply goes out (ends as a timeout)
    BadCrc,       // the reply's CRC is wrong (serial line only)
    Exception,    // exception response, code 4 (server device failure)
    RefuseBlock,  // data block answered with status 1
    RefusePage,   // page prepare answered with status 1
};

// A fault for the Nth request (from 1) and the count-1 that follow it; count 0 means
// every request from the Nth on. RefuseBlock and RefusePage count data blocks and page
// prepares only; a rule with a function filter counts requests of that function only;
// the others count every request.
struct DriveFaultRule
{
    DriveFault kind = DriveFault::NoAnswer;
    int function = -1;  // -1: any
    unsigned first = 1;
    unsigned count = 1;
};

enum class DriveMode
{
    Application,
    Bootloader,
};

// How a drive in its application reaches the bootloader when the first page prepare
// arrives.
enum class DriveEntry
{
    Immediate,  // it switches at once and accepts the prepare
    Restart,    // it refuses, restarts, and object 161 reads "01" once the bootloader runs
    Reattach,   // it answers status 32 and leaves the USB bus, to return as a bootloader;
                // object 161 reads "01" from then on (a serial drive cannot leave a bus)
};

struct DriveOptions
{
    // Identification objects; an absent value is not answered (exception 2).
    std::optional<std::string> object1;    // identification text
    std::optional<std::string> object2;    // firmware version text, e.g. "V2.10"
    std::optional<std::string> object160;  // hardware revision, two bytes low first
    std::optional<std::string> object161;  // programming-mode state, "01" when ready
    std::optional<std::uint16_t> register24;
    // Object 2 once run mode has sent the drive into its new firmware (unset: unchanged).
    std::optional<std::string> object2AfterRun;
    // How long the drive, leaving its bootloader by run mode, answers nothing while it
    // starts the new firmware.
    unsigned runRestartMs = 0;
    DriveMode mode = DriveMode::Bootloader;
    // Largest address + length a page may cover; beyond it the drive refuses.
    std::uint32_t memoryLimit = 64u << 20;
    std::vector<DriveFaultRule> faults;
    // The bootloader writes data blocks from address 0 on even when no page prepare was
    // taken (a drive whose answer to the prepare is lost or wrong, yet which programs).
    bool blocksWithoutPage = false;
    DriveEntry entry = DriveEntry::Immediate;
    // Restart: how long the bootloader takes to come up after the refused prepare.
    unsigned restartDelayMs = 0;
    // Reattach: called (drive lock held, so it must not call back into the drive) when
    // the drive is to leave the bus; the USB front end schedules the replug here.
    std::function<void()> onReattach;
};

// Parses --entry: immediate, restart or reattach.
std::optional<DriveEntry> ParseDriveEntry(const std::string& text);

// Parses a fault as given on the command line: KIND[/FUNCTION]@N[:COUNT], KIND one of
// no-answer, partial, bad-crc, exception, refuse-block, refuse-page; FUNCTION decimal
// or 0x hexadecimal. nullopt when malformed.
std::optional<DriveFaultRule> ParseDriveFault(const std::string& text);
