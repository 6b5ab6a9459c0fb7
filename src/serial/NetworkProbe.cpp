#include "serial/NetworkProbe.h"

#include "platform/SystemError.h"
#include "serial/CNetworkLine.h"
#include "serial/NetworkSocket.h"

#include <atomic>
#include <thread>

namespace {
// How long a probe holds the connection to see that the far end keeps it.
constexpr unsigned kHoldMs = 300;

// Reads the line until told to stop, as a port's monitor thread does, so that a
// Configure on another thread gets its answers.
class CLineReader
{
public:
    explicit CLineReader(CNetworkLine& line)
        : m_thread([this, &line] {
              while (!m_bStop.load()) {
                  if (!WaitForSocket(line.Socket(), false, NoEventHandle(), 20))
                      continue;
                  BYTE dropped[256];
                  std::size_t count = 0;
                  const NetworkRead r = line.Read(dropped, sizeof dropped, count);
                  if (r == NetworkRead::Closed || r == NetworkRead::Failed)
                      return;
              }
          })
    {
    }
    ~CLineReader()
    {
        m_bStop.store(true);
        m_thread.join();
    }

private:
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

std::string WithoutFullStop(std::string text)
{
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}
}

bool ProbeNetworkPort(const std::string& name, int* pError)
{
    NetworkAddress address;
    int error = 0;
    if (!ParseNetworkAddress(name, address).empty()) {
        error = kBadNetworkAddressError;
    } else {
        CNetworkLine line(address);
        if (line.Connect(kNetworkConnectTimeoutMs, error) != NoPortHandle()) {
            for (unsigned waited = 0; waited < kHoldMs && error == 0; waited += 20) {
                if (!WaitForSocket(line.Socket(), false, NoEventHandle(), 20))
                    continue;
                BYTE dropped[256];
                std::size_t count = 0;
                const NetworkRead r = line.Read(dropped, sizeof dropped, count);
                if (r == NetworkRead::Closed || r == NetworkRead::Failed)
                    error = LastSystemError();
            }
            line.Close();
        }
    }
    if (pError)
        *pError = error;
    return error == 0;
}

LineSetting ProbeNetworkLine(const std::string& name, unsigned baud, BYTE dataBits, BYTE stopBits, BYTE parity)
{
    NetworkAddress address;
    if (!ParseNetworkAddress(name, address).empty()) {
        SetLastSystemError(kBadNetworkAddressError);
        return LineSetting::State;
    }
    CNetworkLine line(address);
    int error = 0;
    if (line.Connect(kNetworkConnectTimeoutMs, error) == NoPortHandle()) {
        SetLastSystemError(error);
        return LineSetting::State;
    }
    LineSetting refused;
    {
        CLineReader reader(line);
        refused = line.Configure(baud, dataBits, stopBits, parity, 0);
    }
    line.Close();
    return refused;
}

std::string DescribeNetworkOpenFailureShort(int error)
{
    if (error == 0)
        return {};
    if (error == kHostNotFoundError)
        return "Host name not known";
    if (error == kBadNetworkAddressError)
        return "Not a network port";
    if (error == ConnectionClosedError())
        return "The server closed the connection at once";
    std::string text = WithoutFullStop(SystemErrorText(error));
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

std::string DescribeNetworkOpenFailure(const std::string& name, int error)
{
    NetworkAddress address;
    if (const std::string why = ParseNetworkAddress(name, address); !why.empty())
        return why;
    const std::string where = NetworkEndpointText(address);
    if (error == kHostNotFoundError)
        return "the host \"" + address.host + "\" is not known (name resolution failed)";
    const std::string text = WithoutFullStop(SystemErrorText(error));
    if (error == ConnectionRefusedError())
        return text + " (nothing listens on " + where + ": is the device server or ser2net running there?)";
    if (error == ConnectionClosedError())
        return text + " (" + where +
               " took the connection and closed it at once: its serial port is missing or held by another "
               "client)";
    if (error == ConnectionTimedOutError())
        return text + " (" + where + " did not answer within " + std::to_string(kNetworkConnectTimeoutMs / 1000) +
               " s)";
    return text + " (" + where + ")";
}
