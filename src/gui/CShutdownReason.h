#pragma once
// While an instance lives, Windows shows why the window holds off a shutdown or a
// log-off ("A firmware download is in progress") when the window refuses to end
// the session. Linux has no such list: logind's inhibitor (CSleepInhibitor) carries
// the reason there, and this holds nothing.

class wxWindow;

class CShutdownReason
{
public:
    explicit CShutdownReason(wxWindow& window);
    ~CShutdownReason();
    CShutdownReason(const CShutdownReason&) = delete;
    CShutdownReason& operator=(const CShutdownReason&) = delete;

private:
    // The window that holds a reason; nullptr: none (Linux, or Windows refused).
    [[maybe_unused]] void* m_hHeld = nullptr;
};
