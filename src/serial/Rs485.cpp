/*
 * Reads RS-485 settings from text, keeps them per COM port, and switches a port into and out of
 * that mode. Parsed settings go into a table guarded by one mutex, and readers take a copy, so a
 * later change does not reach a mode already entered. Both the probe and the open port call
 * EnterPortRs485, which reports the state found, and hand that state back to LeavePortRs485. The
 * state is put back before the handle is closed.
 */
#include "serial/Rs485.h"

#include "platform/SystemError.h"
#include "serial/CSerialPort.h"
#include "serial/PortDevices.h"

#include <array>
#include <mutex>

namespace {
std::mutex g_rs485Lock;
// Indexed by the COM number itself, so slot 0 stays unused; the accessors check IsComPort before
// they index.
std::array<Rs485Settings, kLastComPort + 1> g_rs485;

bool ParseDelay(const std::string& text, unsigned& ms)
{
    // Three digits at most keep stoul within range, and digits only shut out signs and blanks.
    // "100" passes, "101" fails the limit below, and "0100" fails on length.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    ms = static_cast<unsigned>(std::stoul(text));
    return ms <= kMaxRs485DelayMs;
}

// "0" or "1"; empty is def.
bool ParseSwitch(const std::string& text, bool def, bool& value)
{
    if (text.empty()) {
        value = def;
        return true;
    }
    if (text != "0" && text != "1")
        return false;
    value = text == "1";
    return true;
}
}

std::string Rs485Settings::Problem() const
{
    return !badSwitch.empty() ? badSwitch : !badDelay.empty() ? badDelay : badPolarity;
}

Rs485Settings ParseRs485Settings(const std::string& comName, const Rs485ProfileTexts& texts)
{
    Rs485Settings settings;
    const std::string key = comName + ".RS485";
    const auto said = [](const std::string& name, const std::string& value, const char* want) {
        return name + "=" + value + " in the profile " + want;
    };
    if (!ParseSwitch(texts.enabled.value_or(""), false, settings.bEnabled)) {
        // ParseSwitch fails only on text that is not empty, so the optional holds a value here and
        // may be dereferenced.
        settings.badSwitch = said(key, *texts.enabled, "is neither 1 (RS-485 on) nor 0 (off)");
        settings.bEnabled = true;
    }
    const struct
    {
        const char* suffix;
        const std::optional<std::string>& text;
        unsigned& ms;
    } delays[] = {{".DelayBefore", texts.delayBefore, settings.delayBeforeMs},
                  {".DelayAfter", texts.delayAfter, settings.delayAfterMs}};
    for (const auto& d : delays)
        if (d.text && !d.text->empty() && !ParseDelay(*d.text, d.ms)) {
            // ParseDelay stores the number before it checks the limit, so "250" would otherwise
            // leave 250 in the settings.
            d.ms = 0;
            if (settings.badDelay.empty())
                settings.badDelay = said(key + d.suffix, *d.text, "is no delay the port takes; give 0 to 100 ms");
        }
    bool rtsOnSend = true;
    if (!ParseSwitch(texts.rtsOnSend.value_or(""), true, rtsOnSend))
        settings.badPolarity = said(key + ".RtsOnSend", *texts.rtsOnSend,
                                    "is neither 1 (RTS high while sending) nor 0 (low)");
    settings.bRtsLowOnSend = !rtsOnSend;
    return settings;
}

bool ParseRs485Delays(const std::string& text, unsigned& before, unsigned& after)
{
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos)
        return false;
    // Parsed into locals so that the caller's values stay untouched unless both halves are good.
    // "5,200" fails on the second half, and "5,6,7" fails because "6,7" is not all digits.
    unsigned b = 0, a = 0;
    if (!ParseDelay(text.substr(0, comma), b) || !ParseDelay(text.substr(comma + 1), a))
        return false;
    before = b;
    after = a;
    return true;
}

void SetPortRs485(int port, const Rs485Settings& settings)
{
    if (!IsComPort(port))
        return;
    std::lock_guard lock(g_rs485Lock);
    g_rs485[static_cast<std::size_t>(port)] = settings;
}

Rs485Settings GetPortRs485(int port)
{
    if (!IsComPort(port))
        return {};
    std::lock_guard lock(g_rs485Lock);
    return g_rs485[static_cast<std::size_t>(port)];
}

bool ProbeSerialRs485(int port, int* pError)
{
    const Rs485Settings settings = GetPortRs485(port);
    int error = 0;
    if (settings.bEnabled) {
        const PortHandle handle = OpenSerialDevice(GetPortDevice(port));
        if (handle == NoPortHandle()) {
            // Fetched straight after the failed open, before another system call can replace the
            // code.
            error = LastSystemError();
        } else {
            PortRs485State found{};
            bool saved = false;
            error = EnterPortRs485(handle, settings, found, saved);
            // Depends on saved rather than on error: if entering fails after the state was
            // recorded, it is still put back.
            if (saved)
                LeavePortRs485(handle, found);
            CloseSerialDevice(handle);
        }
    }
    if (pError)
        *pError = error;
    return error == 0;
}

bool CSerialPort::EnterRs485Mode()
{
    // Cleared first, so an error or saved state from an earlier open does not outlive a return
    // with RS-485 off.
    m_nRs485Error = 0;
    m_bRs485Saved = false;
    const Rs485Settings settings = GetPortRs485(m_nPort);
    if (!settings.bEnabled || !IsPortOpen())
        return true;
    m_nRs485Error = EnterPortRs485(m_hPort, settings, m_rs485AtOpen, m_bRs485Saved);
    return m_nRs485Error == 0;
}

void CSerialPort::LeaveRs485Mode()
{
    if (m_bRs485Saved && IsPortOpen())
        LeavePortRs485(m_hPort, m_rs485AtOpen);
    // Cleared even when nothing was put back, so a second call does nothing and an old state is
    // not written to a port opened later.
    m_bRs485Saved = false;
}
