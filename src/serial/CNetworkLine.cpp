/*
 * Runs a serial line over a TCP socket, either raw or as an RFC 2217 telnet session. Configure and
 * Purge depend on Read being called by another thread or by themselves: Read feeds the session,
 * keeps the newest data bytes and signals m_changed, which is what Configure waits on. Outgoing
 * bytes pass through SendRaw under m_sendLock, while session state, flags and the problem text sit
 * under m_stateLock. No send happens with m_stateLock held, so a full socket cannot stall the
 * reader's bookkeeping.
 */
#include "serial/CNetworkLine.h"

#include "platform/SystemError.h"
#include "serial/NetworkSocket.h"

#include <chrono>

namespace {
constexpr std::size_t kTailLimit = 160;
constexpr unsigned kCloseLimitMs = 500;

// The order is shared with the arrays before, wanted and kSettings in Configure, which are matched
// by index; change all of them together.
constexpr ComPortCommand kLineCommands[4] = {ComPortCommand::SetBaudRate, ComPortCommand::SetDataSize,
                                             ComPortCommand::SetParity, ComPortCommand::SetStopSize};

// The port's stop-bit codes (0 one, 1 one and a half, 2 two) as RFC 2217 numbers them.
BYTE StopSizeValue(BYTE stopBits)
{
    return stopBits == 0 ? 1 : stopBits == 1 ? 3 : 2;
}

std::string Seconds(unsigned ms)
{
    // Tenths are cut, not rounded: 3000 gives "3 s", 3250 gives "3.2 s".
    return std::to_string(ms / 1000) + (ms % 1000 ? "." + std::to_string(ms % 1000 / 100) : "") + " s";
}
}

CNetworkLine::CNetworkLine(const NetworkAddress& address) : m_address(address)
{
}

CNetworkLine::~CNetworkLine()
{
    // Closes at once, without the wait for the far end that Close makes.
    CloseNetworkSocket(m_socket);
}

PortHandle CNetworkLine::Connect(unsigned timeoutMs, int& error)
{
    m_socket = ConnectNetworkSocket(m_address, timeoutMs, error);
    if (m_socket == NoPortHandle())
        return m_socket;
    if (IsTelnet() && !SendRaw(m_session.Greeting(), NoEventHandle())) {
        // Read before the socket is closed, since closing may replace the system's last error.
        error = LastSystemError();
        CloseNetworkSocket(m_socket);
        m_socket = NoPortHandle();
    }
    return m_socket;
}

NetworkRead CNetworkLine::Read(BYTE* data, std::size_t size, std::size_t& count)
{
    count = 0;
    BYTE raw[256];
    // The smaller of the caller's room and the local buffer; the result at the end is judged
    // against this, not against size.
    const std::size_t want = size < sizeof raw ? size : sizeof raw;
    const long n = ReceiveFromSocket(m_socket, raw, want);
    if (n == kSocketWouldBlock)
        return NetworkRead::Empty;
    if (n <= 0) {
        const int error = n == 0 ? ConnectionClosedError() : LastSystemError();
        {
            std::lock_guard lock(m_stateLock);
            // The first reason stays: a problem already recorded is not overwritten by the close
            // that follows it. FarEndText reads m_tail, so it needs this lock.
            if (!m_bClosed && m_strProblem.empty())
                m_strProblem = (n == 0 ? "the far end closed the connection" : "the connection was lost") + FarEndText();
            m_bClosed = true;
        }
        m_changed.notify_all();
        SetLastSystemError(error);
        return n == 0 ? NetworkRead::Closed : NetworkRead::Failed;
    }
    // Filled under the state lock but sent after it is released, because a send may wait seconds
    // for room.
    std::vector<BYTE> reply;
    {
        std::lock_guard lock(m_stateLock);
        if (IsTelnet()) {
            // Undoubling only shortens: what comes out fits where it went in.
            std::vector<BYTE> decoded;
            decoded.reserve(static_cast<std::size_t>(n));
            m_session.Receive(raw, static_cast<std::size_t>(n), decoded, reply);
            count = decoded.size();
            std::copy(decoded.begin(), decoded.end(), data);
        } else {
            count = static_cast<std::size_t>(n);
            std::copy(raw, raw + n, data);
        }
        m_tail.insert(m_tail.end(), data, data + count);
        // Keeps the newest bytes: 150 held plus 40 new make 190, and the oldest 30 go.
        if (m_tail.size() > kTailLimit)
            m_tail.erase(m_tail.begin(), m_tail.end() - kTailLimit);
    }
    m_changed.notify_all();
    SendReplies(reply);
    // Judged by the raw bytes, so Full can come with a count of 0 when the chunk held telnet
    // commands alone.
    return static_cast<std::size_t>(n) == want ? NetworkRead::Full : NetworkRead::Empty;
}

void CNetworkLine::SendReplies(const std::vector<BYTE>& reply)
{
    if (!reply.empty())
        SendRaw(reply, NoEventHandle());
}

bool CNetworkLine::SendRaw(const std::vector<BYTE>& bytes, EventHandle stop)
{
    // Held for the whole buffer, waits included, so two senders' bytes never mix.
    std::lock_guard lock(m_sendLock);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const long n = SendToSocket(m_socket, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == kSocketFailed)
            return false;
        // The socket's buffer is full: the far end is not reading. A close comes first.
        if (!WaitForSocket(m_socket, true, stop, kNetworkAnswerTimeoutMs)) {
            // No room in time and a stop request both end here and look like a closed connection
            // to the caller.
            SetLastSystemError(ConnectionClosedError());
            return false;
        }
    }
    return true;
}

bool CNetworkLine::SendData(const BYTE* bytes, std::size_t count, EventHandle stop)
{
    std::vector<BYTE> out;
    out.reserve(count + 8);
    if (IsTelnet())
        CRfc2217Session::EncodeData(bytes, count, out);
    else
        out.assign(bytes, bytes + count);
    {
        // A new request is starting, so the next purge may tell the far end again.
        std::lock_guard lock(m_stateLock);
        m_bFarPurged = false;
    }
    return SendRaw(out, stop);
}

void CNetworkLine::Purge(DWORD flags)
{
    if (!(flags & (PURGE_RXABORT | PURGE_RXCLEAR)))
        return;
    // What arrived before the request is no answer to it.
    BYTE dropped[256];
    std::size_t count = 0;
    // Read still runs the session on what is dropped, so negotiation answers among the bytes are
    // not lost.
    while (Read(dropped, sizeof dropped, count) == NetworkRead::Full) {
    }
    bool tell = false;
    {
        std::lock_guard lock(m_stateLock);
        tell = IsTelnet() && !m_bClosed && m_session.Agreement() == ComPortAgreement::Agreed && !m_bFarPurged;
        m_bFarPurged = m_bFarPurged || tell;
    }
    // The purges before one request are one purge at the far end: its answer costs a
    // round trip's worth of bytes, not a wait.
    if (tell)
        SendRaw(CRfc2217Session::ComPortRequest(ComPortCommand::PurgeData, {kPurgeFromDevice}), NoEventHandle());
}

bool CNetworkLine::WaitForAnswers(const unsigned (&before)[4], unsigned timeoutMs)
{
    std::unique_lock lock(m_stateLock);
    // The wait releases the lock, letting Read deliver. Each count must have moved from its
    // snapshot, so an answer to an earlier Configure does not pass for a new one; a close ends the
    // wait too.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        if (m_bClosed)
            return true;
        for (int i = 0; i < 4; ++i)
            if (m_session.AnswerCount(kLineCommands[i]) == before[i])
                return false;
        return true;
    });
}

LineSetting CNetworkLine::Configure(unsigned baud, BYTE dataBits, BYTE stopBits, BYTE parity, unsigned extraMs)
{
    // Applies to the negotiation and to the settings separately, so a call can take about twice
    // this long.
    const unsigned limit = kNetworkAnswerTimeoutMs + extraMs;
    unsigned before[4] = {};
    {
        std::unique_lock lock(m_stateLock);
        m_strProblem.clear();
        // A raw line has nothing to set, but a closed one goes on to be reported.
        if (!IsTelnet() && !m_bClosed)
            return LineSetting::None;
        const bool answered = m_changed.wait_for(lock, std::chrono::milliseconds(limit), [&] {
            return m_bClosed || m_session.Agreement() != ComPortAgreement::Pending;
        });
        if (m_bClosed) {
            m_strProblem = "the far end closed the connection" + FarEndText();
        } else if (!answered) {
            m_strProblem = "the far end did not answer the telnet negotiation within " + Seconds(limit) +
                           " (a raw TCP port is named tcp://HOST:PORT)";
        } else if (m_session.Agreement() == ComPortAgreement::Refused) {
            m_strProblem = "the far end refuses RFC 2217's COM port option, so the line cannot be set from here "
                           "(a raw TCP port is named tcp://HOST:PORT)";
        }
        if (!m_strProblem.empty()) {
            SetLastSystemError(ConnectionClosedError());
            return LineSetting::State;
        }
        // Taken before the request goes out; a quick answer would otherwise already be in the
        // snapshot and be waited for in vain.
        for (int i = 0; i < 4; ++i)
            before[i] = m_session.AnswerCount(kLineCommands[i]);
    }
    if (parity > 4)
        return LineSetting::Parity;
    if (stopBits > 2)
        return LineSetting::StopBits;
    // RFC 2217 counts parity from 1, so the port's 0 (none) goes out as 1 and 4 (space) as 5.
    const std::vector<BYTE> wanted[4] = {CRfc2217Session::BaudRateValue(baud), {dataBits},
                                         {static_cast<BYTE>(parity + 1)}, {StopSizeValue(stopBits)}};
    // All four at once: one round trip, not four.
    std::vector<BYTE> request;
    for (int i = 0; i < 4; ++i) {
        const std::vector<BYTE> one = CRfc2217Session::ComPortRequest(kLineCommands[i], wanted[i]);
        request.insert(request.end(), one.begin(), one.end());
    }
    if (!SendRaw(request, NoEventHandle())) {
        std::lock_guard lock(m_stateLock);
        m_strProblem = "the line settings could not be sent to the far end";
        return LineSetting::State;
    }
    const bool answered = WaitForAnswers(before, limit);
    std::lock_guard lock(m_stateLock);
    if (m_bClosed || !answered) {
        m_strProblem = m_bClosed ? "the far end closed the connection" + FarEndText()
                                 : "the far end did not answer the line settings within " + Seconds(limit);
        SetLastSystemError(ConnectionClosedError());
        return LineSetting::State;
    }
    constexpr LineSetting kSettings[4] = {LineSetting::BaudRate, LineSetting::DataBits, LineSetting::Parity,
                                          LineSetting::StopBits};
    // The far end answers with the value it now uses; the first that differs from the one asked
    // for names the refused setting.
    for (int i = 0; i < 4; ++i)
        if (m_session.LastAnswer(kLineCommands[i]) != wanted[i])
            return kSettings[i];
    return LineSetting::None;
}

std::string CNetworkLine::Problem() const
{
    std::lock_guard lock(m_stateLock);
    return m_strProblem;
}

// The caller holds m_stateLock. One byte outside printable ASCII, CR, LF and tab discards the
// whole text, as it is then device data rather than a message.
std::string CNetworkLine::FarEndText() const
{
    // A device server that cannot open its serial port often says so before it
    // closes ("Device open failure: ..."): its words, when they are words.
    std::string text;
    for (const BYTE b : m_tail) {
        if (b == '\r' || b == '\n' || b == '\t')
            text += ' ';
        else if (b >= 0x20 && b < 0x7F)
            text += static_cast<char>(b);
        else
            return {};
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    while (!text.empty() && text.front() == ' ')
        text.erase(text.begin());
    return text.empty() ? std::string() : " (it said: \"" + text + "\")";
}

void CNetworkLine::Close()
{
    if (m_socket == NoPortHandle())
        return;
    // The last request (a broadcast run mode) may still be in the socket: our side
    // ends, and the far end's end is awaited, within a bound, before the close.
    ShutdownNetworkSend(m_socket);
    // At most ten passes of 50 ms. A pass that finds data counts in full though it ends sooner, so
    // a talkative far end shortens the wait.
    for (unsigned waited = 0; waited < kCloseLimitMs; waited += 50) {
        if (!WaitForSocket(m_socket, false, NoEventHandle(), 50))
            continue;
        BYTE dropped[256];
        std::size_t count = 0;
        const NetworkRead r = Read(dropped, sizeof dropped, count);
        if (r == NetworkRead::Closed || r == NetworkRead::Failed)
            break;
    }
    CloseNetworkSocket(m_socket);
    // Makes a second Close return at once.
    m_socket = NoPortHandle();
}
