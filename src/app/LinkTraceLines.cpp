/*
 * Turns link trace events into text lines and hands them to a sink. The callbacks format their
 * event and meet in Write, which puts the time and label in front and the line end behind. The
 * sink is held by reference and must outlive the trace object.
 */
#include "app/LinkTraceLines.h"

#include "link/ILinkTrace.h"
#include "platform/Text.h"

namespace {
class CLinkTraceLines final : public ILinkTrace
{
public:
    CLinkTraceLines(ITraceLineSink& sink, std::chrono::steady_clock::time_point start, std::string label)
        : m_sink(sink), m_start(start), m_label(std::move(label))
    {
    }

    void OnSend(const LinkTraceSend& frame) override { Write(FormatLinkTrace(frame)); }
    void OnReceive(const LinkTraceReply& reply) override { Write(FormatLinkTrace(reply)); }
    void OnLineErrors(const LineErrorCounts& errors) override { Write(FormatLinkTrace(errors)); }

private:
    void Write(const std::string& text)
    {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        // The steady clock keeps the times from jumping when the system time is set. 1.234 s is
        // padded to eight places, so the columns line up below 10000 s.
        std::string line = Format("[%8.3f] ", seconds);
        if (!m_label.empty())
            line += m_label + " ";
        line += text;
        line += '\n';
        m_sink.WriteTraceLine(line);
    }

    ITraceLineSink& m_sink;
    std::chrono::steady_clock::time_point m_start;
    std::string m_label;
};
}

std::unique_ptr<ILinkTrace> MakeLinkTraceLines(ITraceLineSink& sink, std::chrono::steady_clock::time_point start,
                                               std::string label)
{
    return std::make_unique<CLinkTraceLines>(sink, start, std::move(label));
}
