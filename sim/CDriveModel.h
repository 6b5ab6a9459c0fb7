#pragma once
// The simulated drive behind every transport: it takes one request PDU (function
// code and data, no address, no CRC) and gives the reply PDU, or nothing when the
// drive does not answer. The RTU front end of brisel-drive-sim and the in-process
// simulated USB driver both answer with it. Thread-safe: every call holds one lock.

#include "sim/DriveOptions.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What the drive did with one request, for the front ends.
struct DriveReply
{
    std::vector<std::uint8_t> pdu;  // empty: no answer
    bool partial = false;
    bool badCrc = false;
    // The request started the new firmware: run mode, but not one that only ends a
    // package file (the next file follows), or the closing prepare of a package.
    bool firmwareStarted = false;
};

class CDriveModel
{
public:
    explicit CDriveModel(DriveOptions options = {});

    // Request PDU in, reply PDU out (empty when the drive does not answer).
    std::vector<std::uint8_t> HandlePdu(const std::uint8_t* pdu, std::size_t length);
    // The same with the transport-level faults told apart.
    DriveReply HandleRequest(const std::uint8_t* pdu, std::size_t length);
    // A broadcast request: carried out, never answered; true when it sent the drive
    // into its firmware.
    bool HandleBroadcast(const std::uint8_t* pdu, std::size_t length);

    // What the drive received.
    std::vector<std::uint8_t> Memory() const;            // image bytes by address (0xFF where none was written)
    std::map<int, std::vector<std::uint8_t>> Files() const;  // package files by number
    DriveMode Mode() const;
    unsigned RequestCount() const;
    unsigned RunModeCount() const;
    // One line per request served, as "FUNCTION hex bytes" (for tests and --trace).
    std::vector<std::string> Trace() const;

    void SetMode(DriveMode mode);
    void SetOptions(const DriveOptions& options);
    DriveOptions Options() const;

private:
    DriveReply Serve(const std::uint8_t* pdu, std::size_t length, bool broadcast);
    std::optional<DriveFault> TakeFault(std::uint8_t function);
    std::vector<std::uint8_t> ReadDeviceId(const std::uint8_t* pdu, std::size_t length);
    std::vector<std::uint8_t> ReadRegisters(const std::uint8_t* pdu, std::size_t length);
    std::vector<std::uint8_t> PreparePage(const std::uint8_t* pdu, std::size_t length);
    std::vector<std::uint8_t> WriteBlock(const std::uint8_t* pdu, std::size_t length);
    std::vector<std::uint8_t> RunMode();
    // The new firmware starts: after run mode, or the closing prepare of a package.
    void StartFirmware();
    const std::optional<std::string>* Object(int id) const;

    // Restart entry: the bootloader comes up at m_restartDone.
    void FinishRestart();
    // A page prepare reached the application: the reply of the entry, or empty when
    // the bootloader took over at once and serves the prepare itself.
    std::vector<std::uint8_t> EnterBootloader();

    mutable std::mutex m_lock;
    bool m_bRestarting = false;
    std::chrono::steady_clock::time_point m_restartDone;
    DriveOptions m_options;
    DriveMode m_mode;
    unsigned m_nRequests = 0;
    std::map<int, unsigned> m_perFunction;  // requests seen per function code
    unsigned m_nRunModes = 0;
    bool m_bRan = false;          // the new firmware started at least once
    bool m_bStartedNow = false;   // ... with the request being served
    std::chrono::steady_clock::time_point m_silentUntil{};
    // Where the next data block lands: the image, or a package file when the last
    // page prepare named target 11.
    bool m_bPageOpen = false;
    int m_nFile = -1;
    std::uint32_t m_nWriteAddress = 0;
    std::vector<std::uint8_t> m_memory;
    std::map<int, std::vector<std::uint8_t>> m_files;
    std::vector<std::string> m_trace;
};
