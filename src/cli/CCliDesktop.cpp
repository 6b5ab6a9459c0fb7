#include "cli/CCliDesktop.h"

#include "cli/CliOutput.h"

#include <string>
#include <unistd.h>

CCliDesktop::CCliDesktop(std::FILE* out) : m_pOut(out), m_bTerminal(::isatty(::fileno(out)) != 0)
{
    SetKeepEvents(false);
    SetBoxAnswerer([this](const std::string&, const std::string&, UINT type) {
        return (type & MB_TYPEMASK) == MB_YESNO ? m_nYesNo : IDOK;
    });
}

CCliDesktop::~CCliDesktop()
{
    EndBar();
}

void CCliDesktop::EndBar()
{
    if (m_nShownPercent >= 0)
        CliPuts(m_pOut, "\n");
    m_nShownPercent = -1;
}

void CCliDesktop::OnEvent(const DesktopEvent& event)
{
    switch (event.kind) {
    case DesktopEvent::Box:
        EndBar();
        CliPrintf(m_pOut, "%s\n", event.text.c_str());
        break;
    case DesktopEvent::Text:
        EndBar();
        CliPrintf(m_pOut, "%s\n", event.text.c_str());
        break;
    case DesktopEvent::Bar: {
        const int percent = static_cast<int>(event.bar.Fraction() * 100.0 + 0.5);
        if (m_bTerminal) {
            if (percent == m_nShownPercent)
                break;
            const int filled = percent * 40 / 100;
            CliPrintf(m_pOut, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                         std::string(static_cast<std::size_t>(40 - filled), ' ').c_str(), percent);
            CliFlush(m_pOut);
            m_nShownPercent = percent;
        }
        // Without a terminal the texts say enough; a log gets no line per step.
        break;
    }
    case DesktopEvent::Destroy:
        EndBar();
        break;
    case DesktopEvent::Create:
    case DesktopEvent::Show:
        break;
    }
}
