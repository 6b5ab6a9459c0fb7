/*
 * Turns desktop events into terminal or log output: texts become lines, and progress positions
 * become one bar line rewritten in place with a carriage return. Texts and bars share a record for
 * each window, holding when its stage began and whether it counts bytes. A window's last main text
 * can decide the latter, so that record is kept even where the text itself is not printed. EndLine
 * closes an open bar line or releases a held count before other output follows.
 */
#include "cli/CCliProgressDesktop.h"

#include "app/Resources.h"
#include "cli/CliOutput.h"

#include <cinttypes>

namespace {
constexpr int kBarWidth = 30;

// The steps are 1024, not 1000: 1536 bytes a second give "1.5 kB/s", while 1000 stay "1000 B/s".
std::string Rate(double bytesPerSecond)
{
    char text[32];
    if (bytesPerSecond >= 1024.0 * 1024.0)
        std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / (1024.0 * 1024.0));
    else if (bytesPerSecond >= 1024.0)
        std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
    return text;
}
}

CCliProgressDesktop::CCliProgressDesktop(std::FILE* out, bool terminal,
                                         std::function<int(const std::string& question)> ask)
    : m_pOut(out), m_bTerminal(terminal)
{
    SetKeepEvents(false);
    // The lambda holds this, so the desktop must outlive its use as answerer. Without an ask
    // function a Yes/No box counts as No.
    SetBoxAnswerer([this, ask](const std::string& text, const std::string&, UINT type) {
        if ((type & MB_TYPEMASK) != MB_YESNO)
            return IDOK;
        EndLine();
        return ask ? ask(text) : IDNO;
    });
}

CCliProgressDesktop::~CCliProgressDesktop()
{
    EndLine();
}

void CCliProgressDesktop::EndLine()
{
    // A count is held back only without a terminal and a bar is drawn only on one, so at most one
    // of these two steps writes.
    if (!m_pendingByteLine.empty()) {
        CliPrintf(m_pOut, "%s\n", m_pendingByteLine.c_str());
        m_pendingByteLine.clear();
    }
    if (m_bBarDrawn)
        CliPuts(m_pOut, "\n");
    m_bBarDrawn = false;
    m_lastBar.clear();
    CliFlush(m_pOut);
}

bool CCliProgressDesktop::CountsBytes(const std::string& text)
{
    return text.rfind("Downloading firmware", 0) == 0 || text.find(" bytes transferred") != std::string::npos;
}

void CCliProgressDesktop::OnEvent(const DesktopEvent& event)
{
    switch (event.kind) {
    case DesktopEvent::Box:
        EndLine();
        // A Yes/No text is left out here, so ask has to show the question itself.
        if ((event.type & MB_TYPEMASK) != MB_YESNO)
            CliPrintf(m_pOut, "%s\n", event.text.c_str());
        break;
    case DesktopEvent::Text:
        PrintText(event);
        break;
    case DesktopEvent::Bar:
        DrawBar(event);
        break;
    case DesktopEvent::Destroy:
        EndLine();
        m_bars.erase(event.window);
        m_texts.erase(event.window);
        break;
    case DesktopEvent::Create:
    case DesktopEvent::Show:
        break;
    }
}

void CCliProgressDesktop::PrintText(const DesktopEvent& event)
{
    // The byte lines of the package window (1019) and of the download window count.
    const bool byteLine = event.item == IDC_BYTE_TEXT || event.text.find(" bytes transferred") != std::string::npos;
    if (event.item == IDC_PROGRESS_TEXT) {
        m_texts[event.window] = event.text;
        // The download window's bar counts bytes from "Downloading firmware ..." on.
        Bar& bar = m_bars[event.window];
        const bool counting = CountsBytes(event.text);
        // The clock starts only on the change to counting. Restarting it with each byte text would
        // set the whole stage's bytes against a moment's time.
        if (counting && !bar.counting)
            bar.start = Clock::now();
        bar.counting = counting;
    }
    if (byteLine && m_bTerminal)
        return;  // the bar line shows the same count
    if (byteLine) {
        // Without a terminal: one line a second; the one held back comes with the next text.
        const Clock::time_point now = Clock::now();
        if (now - m_lastByteLine < std::chrono::seconds(1)) {
            m_pendingByteLine = event.text;
            return;
        }
        m_pendingByteLine.clear();
        m_lastByteLine = now;
        CliPrintf(m_pOut, "%s\n", event.text.c_str());
        CliFlush(m_pOut);
        return;
    }
    EndLine();
    CliPrintf(m_pOut, "%s\n", event.text.c_str());
    CliFlush(m_pOut);
}

void CCliProgressDesktop::DrawBar(const DesktopEvent& event)
{
    if (event.item == IDC_FILE_PROGRESS)
        return;  // the files bar: its text line says it
    Bar& bar = m_bars[event.window];
    // A new range opens a stage: its clock and counting state are set, and drawing waits for a
    // later bar event.
    if (event.type == PBM_SETRANGE32 || event.type == PBM_SETRANGE) {
        bar.start = Clock::now();
        const auto text = m_texts.find(event.window);
        bar.counting = event.item == IDC_BYTE_PROGRESS ||
                       (text != m_texts.end() && CountsBytes(text->second));
        return;
    }
    if (!m_bTerminal)
        return;
    const double fraction = event.bar.Fraction();
    // Rounds to the nearest cell: a quarter gives 7.5 + 0.5 = 8 marks and 22 blanks. The fraction
    // must stay within 0 … 1, or a length could turn negative.
    const int filled = static_cast<int>(fraction * kBarWidth + 0.5);
    std::string line = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "]";
    char tail[96];
    if (bar.counting) {
        // 307200 bytes after 2 seconds give "150.0 kB/s"; with no time passed the rate is shown as
        // 0, which avoids dividing by zero.
        const double seconds = std::chrono::duration<double>(Clock::now() - bar.start).count();
        const int done = event.bar.nPos - event.bar.nMin;
        std::snprintf(tail, sizeof tail, " %d of %d bytes  %s", done, event.bar.nMax - event.bar.nMin,
                      Rate(seconds > 0.0 ? done / seconds : 0.0).c_str());
    } else {
        std::snprintf(tail, sizeof tail, " %3d%%", static_cast<int>(fraction * 100.0 + 0.5));
    }
    line += tail;
    if (m_bBarDrawn && line == m_lastBar)
        return;  // nothing a reader could see has changed
    // Kept without the clearing sequence, so the next line is compared like with like.
    m_lastBar = line;
    line += "\033[K";  // clears what a longer line before left
    CliPuts(m_pOut, line.c_str());
    CliFlush(m_pOut);
    m_bBarDrawn = true;
}
