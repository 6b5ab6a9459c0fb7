#pragma once
// The serial face of a simulated drive: Modbus RTU frames on the master side of a
// pseudo-terminal, with the CRC checked and produced, the slave address honoured,
// and optional pacing of every character at a baud rate.

#include "sim/CDriveModel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct RtuOptions
{
    std::uint8_t address = 1;
    unsigned paceBaud = 0;   // 0: no pacing
    unsigned charBits = 11;  // start, 8 data, parity, stop (8E1)
    bool exitAfterRun = false;
};

class CRtuSlave
{
public:
    CRtuSlave(CDriveModel& model, RtuOptions options);
    ~CRtuSlave();
    CRtuSlave(const CRtuSlave&) = delete;
    CRtuSlave& operator=(const CRtuSlave&) = delete;

    // Creates the pseudo-terminal (raw line) and returns the path of its device side.
    // The slave keeps that side open itself, so the line stays up between users.
    bool OpenPty(std::string& devicePath);
    // Serves requests until Stop() (from any thread), or, when exitAfterRun is set,
    // until the line has been quiet for a second after run mode.
    void Serve();
    // Serve on a thread of its own.
    void Start();
    void Stop();
    // Drops the line as an unplugged adapter would: the device side sees a hang-up.
    void Hangup();
    bool RunModeSeen() const { return m_bRunSeen.load(); }

private:
    using Clock = std::chrono::steady_clock;
    // Length a request frame must have, from what has arrived; 0 when it cannot be told yet,
    // -1 when only a silence can end it.
    static int RequestLength(const std::vector<std::uint8_t>& buf);
    void HandleFrame(const std::uint8_t* frame, std::size_t length, Clock::time_point firstByte);
    void WriteReply(const std::vector<std::uint8_t>& frame, std::size_t count);
    Clock::duration CharTime() const;
    Clock::duration Silence() const;

    CDriveModel& m_model;
    RtuOptions m_options;
    int m_master = -1;
    int m_slave = -1;
    int m_stop = -1;  // eventfd
    std::thread m_thread;
    std::atomic<bool> m_bRunSeen{false};
};
