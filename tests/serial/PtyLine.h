#pragma once
// Test helpers: a pseudo-terminal whose device side is bound to COM1, with the test
// playing the drive on the master side, byte by byte where it must.

#include "link/frame/ModbusFrame.h"
#include "serial/PortDevices.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline Bytes WithCrc(Bytes frame)
{
    frame.resize(frame.size() + 2);
    AppendCrc16(frame.data(), static_cast<int>(frame.size() - 2));
    return frame;
}

class CPtyLine
{
public:
    explicit CPtyLine(int comPort = 1) : m_nPort(comPort)
    {
        char name[256] = {};
        termios tio{};
        cfmakeraw(&tio);
        if (::openpty(&m_master, &m_slave, name, &tio, nullptr) == 0) {
            m_path = name;
            SetPortDevice(m_nPort, m_path);
        }
    }
    ~CPtyLine()
    {
        Stop();
        SetPortDevice(m_nPort, "");
        Hangup();
    }
    const std::string& Path() const { return m_path; }
    int Master() const { return m_master; }

    void Write(const Bytes& bytes) const
    {
        [[maybe_unused]] ssize_t n = ::write(m_master, bytes.data(), bytes.size());
    }

    // Everything that arrives until the line has been quiet for quietMs.
    Bytes Read(int quietMs = 30, int firstMs = 2000) const
    {
        Bytes got;
        int wait = firstMs;
        for (;;) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN))
                return got;
            std::uint8_t buf[512];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                return got;
            got.insert(got.end(), buf, buf + n);
            wait = quietMs;
        }
    }

    // A drive that answers each request with the reply the function gives for it.
    void Answer(std::function<Bytes(const Bytes& request)> reply)
    {
        Stop();
        m_bRun = true;
        m_thread = std::thread([this, reply] {
            while (m_bRun) {
                const Bytes request = Read(5, 20);
                if (!request.empty()) {
                    m_requests.push_back(request);
                    Write(reply(request));
                }
            }
        });
    }
    void Stop()
    {
        m_bRun = false;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Requests seen by Answer (read after Stop).
    const std::vector<Bytes>& Requests() const { return m_requests; }

    // The adapter is pulled out: the device side sees a hang-up.
    void Hangup()
    {
        for (int* fd : {&m_slave, &m_master})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

private:
    int m_nPort;
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    std::thread m_thread;
    std::atomic<bool> m_bRun{false};
    std::vector<Bytes> m_requests;
};
