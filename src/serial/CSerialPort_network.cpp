// A port that is a network address: the connected socket takes the terminal's
// place. The monitor thread waits on it as on a device (stop, then the socket,
// then send), the bytes of the far end's device reach the receive callback as they
// come, and the line is set through RFC 2217 instead of termios or a DCB. A lost
// connection is a vanished port: one box, and the waiting side ends by its time-out.

#include "serial/CSerialPort.h"

#include "platform/SystemError.h"
#include "serial/NetworkSocket.h"

#include <chrono>
#include <thread>

PortHandle CSerialPort::OpenNetworkPort(const std::string& name)
{
    NetworkAddress address;
    if (!ParseNetworkAddress(name, address).empty()) {
        SetLastSystemError(kBadNetworkAddressError);
        return NoPortHandle();
    }
    auto line = std::make_unique<CNetworkLine>(address);
    int error = 0;
    const PortHandle socket = line->Connect(kNetworkConnectTimeoutMs, error);
    if (socket == NoPortHandle()) {
        SetLastSystemError(error);
        return socket;
    }
    m_pNetwork = std::move(line);
    return socket;
}

void CSerialPort::CloseNetworkPort()
{
    // The monitor thread has ended: nothing reads the socket but this.
    m_pNetwork->Close();
    m_pNetwork.reset();
    m_hPort = NoPortHandle();
}

std::string CSerialPort::GetNetworkProblem() const
{
    return m_pNetwork ? m_pNetwork->Problem() : std::string();
}

BOOL CSerialPort::ConfigureNetworkPort(unsigned baud, BYTE byteSize, BYTE stopBits, BYTE parity)
{
    // Not under the port's lock: the answers come through the monitor thread, which
    // takes it to read them.
    m_refusedSetting = m_pNetwork->Configure(baud, byteSize, stopBits, parity, m_nExtraTimeout);
    m_nLineErrno = m_refusedSetting == LineSetting::State ? LastSystemError() : 0;
    if (baud != 0) {
        std::lock_guard lock(m_lock);
        m_nCharGap = 256000 / baud + 1;
    }
    return m_refusedSetting == LineSetting::None;
}

void CSerialPort::NetworkMonitorThread()
{
    m_bMonitorRunning.store(1);
    if (!WatchNetworkSocket(m_hPort, m_waitHandles)) {
        OnPortFailure("SetCommMask()");
        m_bPortGone = true;
    }
    for (;;) {
        switch (WaitForNetworkEvent(m_hPort, m_waitHandles, !m_bPortGone)) {
        case NetworkWake::Stop:
            m_bMonitorRunning.store(0);
            return;
        case NetworkWake::Socket:
            ReadNetworkBytes();
            break;
        case NetworkWake::Send:
            SendWriteBuffer();
            break;
        case NetworkWake::Failed:
            OnPortFailure("WaitCommEvent()");
            // Nothing to wait on works: look again now and then for the stop.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            break;
        }
    }
}

unsigned CSerialPort::ReadNetworkBytes()
{
    unsigned count = 0;
    bool woken = false;
    for (;;) {
        BYTE chunk[256];
        std::size_t n = 0;
        NetworkRead result;
        {
            std::lock_guard lock(m_lock);
            result = m_pNetwork->Read(chunk, sizeof chunk, n);
        }
        if (n > 0) {
            count += static_cast<unsigned>(n);
            HandOver(chunk, static_cast<unsigned>(n), woken);
        }
        if (result == NetworkRead::Full)
            continue;
        if (result == NetworkRead::Closed || result == NetworkRead::Failed) {
            // The far end went away, or the network between: like an adapter pulled
            // out, the socket is not waited on again.
            OnPortGone("ReadFile()");
        }
        break;
    }
    if (count && !m_bPortGone)
        m_bFailureShown.store(0);
    return count;
}

bool CSerialPort::WriteNetworkRequest()
{
    if (m_pNetwork->SendData(m_pSendBuf.get(), m_nSendLen, m_hStopEvent))
        return true;
    OnPortFailure("WriteFile()");
    m_bConnectionLost.store(1, std::memory_order_release);
    Desktop().Wake();
    return false;
}
