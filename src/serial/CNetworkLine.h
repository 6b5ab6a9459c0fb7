#pragma once
// The network side of a port that is a network address (tcp://, rfc2217://): the
// connected socket, the telnet session of an RFC 2217 line, and the far end's
// answers to the line settings. CSerialPort keeps it in place of a terminal
// device: its monitor thread reads the socket, the requests go out through it, and
// ConfigurePort sets the far line through it.
//
// Reading (Read, Drain) is serialised by the port's lock; sending has a lock of its
// own, so a negotiation answer never splits a request; the session's state has a
// third, under which Configure waits for the answers the reading thread delivers.

#include "platform/Win32Defs.h"
#include "serial/LineSettings.h"
#include "serial/NetworkAddress.h"
#include "serial/Rfc2217Session.h"
#include "serial/SerialHandles.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// How long a connection may take, and how long the far end has to answer the telnet
// negotiation and each line setting.
constexpr unsigned kNetworkConnectTimeoutMs = 5000;
constexpr unsigned kNetworkAnswerTimeoutMs = 3000;

enum class NetworkRead
{
    Empty,   // nothing more now
    Full,    // the buffer filled: read again
    Closed,  // the far end closed the connection
    Failed,  // the socket failed (LastSystemError says why)
};

class CNetworkLine
{
public:
    explicit CNetworkLine(const NetworkAddress& address);
    ~CNetworkLine();
    CNetworkLine(const CNetworkLine&) = delete;
    CNetworkLine& operator=(const CNetworkLine&) = delete;

    // Connects and, for RFC 2217, opens the telnet negotiation. NoPortHandle() with
    // the system's reason in error.
    PortHandle Connect(unsigned timeoutMs, int& error);
    PortHandle Socket() const { return m_socket; }
    bool IsTelnet() const { return m_address.mode == NetworkMode::Rfc2217; }
    const NetworkAddress& Address() const { return m_address; }

    // Takes what the socket holds: data bytes (telnet commands taken out) into data,
    // at most size of them. Under the port's lock.
    NetworkRead Read(BYTE* data, std::size_t size, std::size_t& count);
    // Sends request bytes, IAC doubled on a telnet line, within the answer time limit
    // for room in the socket; false when it failed or stop came first.
    bool SendData(const BYTE* bytes, std::size_t count, EventHandle stop);
    // What the PURGE_* flags ask of a port: what the socket holds is read and
    // dropped (under the port's lock) and, on an RFC 2217 line, the far end is told
    // to drop what its device sent and we have not got, once per request.
    void Purge(DWORD flags);

    // RFC 2217: the far line set to these settings (the port's numbering: stopBits 0
    // one, 1 one and a half, 2 two; parity 0 none … 4 space) and the answers
    // compared. None when all took; the setting the far end did not take; State
    // when the negotiation failed, Problem() saying why. A raw TCP line has no
    // settings and takes any.
    LineSetting Configure(unsigned baud, BYTE dataBits, BYTE stopBits, BYTE parity, unsigned extraMs);
    // Why the last Configure failed, or the connection ended, in the user's words;
    // empty when nothing failed.
    std::string Problem() const;

    // Lets what was sent reach the far end (ours ended, theirs read to its end within
    // a bound), then closes the socket.
    void Close();

private:
    void SendReplies(const std::vector<BYTE>& reply);
    bool SendRaw(const std::vector<BYTE>& bytes, EventHandle stop);
    bool WaitForAnswers(const unsigned (&before)[4], unsigned timeoutMs);
    std::string FarEndText() const;

    NetworkAddress m_address;
    PortHandle m_socket = NoPortHandle();
    std::mutex m_sendLock;
    mutable std::mutex m_stateLock;
    std::condition_variable m_changed;
    CRfc2217Session m_session;
    bool m_bClosed = false;        // the far end closed (or the socket failed)
    bool m_bFarPurged = false;     // a purge went to the far end since the last request
    std::string m_strProblem;
    std::vector<BYTE> m_tail;      // the last data bytes that came, for the far end's own words
};
