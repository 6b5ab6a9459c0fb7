#pragma once
// SIGTERM and SIGINT as close requests of the main window. GLib's signal sources
// do only async-signal-safe work in the handler and run the close from the main
// context, so the request takes the same path as the window manager's close:
// during a transfer it asks first, otherwise the profile is written as usual.

#include <functional>

class CSignalCloser
{
public:
    // close runs on the user-interface thread, once per signal received.
    explicit CSignalCloser(std::function<void()> close);
    ~CSignalCloser();
    CSignalCloser(const CSignalCloser&) = delete;
    CSignalCloser& operator=(const CSignalCloser&) = delete;

private:
    static int OnSignal(void* self);

    std::function<void()> m_close;
    unsigned m_nSources[2] = {};
};
