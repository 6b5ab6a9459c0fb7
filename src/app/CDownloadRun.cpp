#include "app/CDownloadRun.h"

#include "link/ILinkTrace.h"
#include "platform/StopRequest.h"
#include "platform/Text.h"
#include "serial/PortDevices.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

// The desktop of one port's thread: its events and its question go to the observer
// under the port's number, and the bar that counts bytes becomes the port's state.
// Its message queue and waits are its own, so a port never wakes or dispatches for
// another.
class CDownloadRun::CPortDesktop final : public CEventDesktop
{
public:
    CPortDesktop(IDownloadRunObserver& observer, std::size_t index) : m_observer(observer), m_nIndex(index) {}

    bool WasQuestionStopped() const { return m_bQuestionStopped; }

    void SetPhase(PortPhase phase)
    {
        m_state = PortState{};
        m_state.phase = phase;
        m_nShownPermille = -1;
        m_observer.OnPortState(m_nIndex, m_state);
    }

private:
    void Report(const DesktopEvent& event) override
    {
        m_observer.OnPortEvent(m_nIndex, event);
        if (event.kind == DesktopEvent::Bar && event.counts == BarCounts::Bytes && m_state.phase == PortPhase::Writing)
            ReportBytes(event.bar);
    }

    // Told when a thousandth more is done, not at every block.
    void ReportBytes(const ProgressBarState& bar)
    {
        const long long total = static_cast<long long>(bar.nMax) - bar.nMin;
        const long long done = std::clamp(static_cast<long long>(bar.nPos) - bar.nMin, 0LL, std::max(total, 0LL));
        const int permille = total > 0 ? static_cast<int>(done * 1000 / total) : 0;
        if (total == m_state.bytesTotal && permille == m_nShownPermille)
            return;
        m_state.bytesDone = done;
        m_state.bytesTotal = total;
        m_nShownPermille = permille;
        m_observer.OnPortState(m_nIndex, m_state);
    }

    int AnswerBox(const std::string& text, const std::string&, UINT type) override
    {
        if ((type & MB_TYPEMASK) != MB_YESNO)
            return IDOK;
        const QuestionAnswer answer = m_observer.AskPort(m_nIndex, text);
        if (answer == QuestionAnswer::Stopped)
            m_bQuestionStopped = true;
        return answer == QuestionAnswer::Yes ? IDYES : IDNO;
    }

    IDownloadRunObserver& m_observer;
    std::size_t m_nIndex;
    PortState m_state;
    int m_nShownPermille = -1;
    bool m_bQuestionStopped = false;
};

// The Download command's stages, as the port's phases.
class CDownloadRun::CPortOwner final : public ICommandOwner
{
public:
    explicit CPortOwner(CPortDesktop& desktop) : m_desktop(desktop) {}

    void OnTransferStage(bool begins) override
    {
        if (begins)
            m_desktop.SetPhase(PortPhase::Writing);
    }
    void OnConfirmationStage() override { m_desktop.SetPhase(PortPhase::Confirming); }

private:
    CPortDesktop& m_desktop;
};

namespace {
FirmwareRef FirmwareOf(const OpenResult& opened)
{
    return FirmwareRef{opened.image, opened.firmwareName, opened.imageMagic.value_or(0), opened.packageFiles};
}

DownloadReport ReportOf(const PortRunResult& run, EquipmentModel row, const OpenResult& opened,
                        const RecordedFirmwareFile& file)
{
    return DownloadReport{.port = run.label,
                          .device = run.device,
                          .label = run.operatorLabel,
                          .row = row,
                          .comm = run.comm,
                          .firmware = FirmwareOf(opened),
                          .file = file,
                          .result = run.result};
}

// A port that a stop request cut short (its download, or its question, which left
// the drive where a No leaves it) is stopped, not failed: the drive may be fine.
void MarkStopped(PortRunResult& run, bool stopRequested)
{
    DownloadResult& result = run.result;
    const bool cut = result.outcome == DownloadOutcome::Failed || run.bQuestionStopped;
    if (!stopRequested || !cut)
        return;
    result.outcome = DownloadOutcome::Stopped;
    result.status = result.bTransferReached ? "Interrupted: the drive stays in its bootloader." : "Interrupted.";
}

// "the drive on A stays in its bootloader", "the drives on A, B stay in their bootloader".
std::string DrivesOn(const std::vector<std::string>& labels, const char* one, const char* several)
{
    std::string text = labels.size() == 1 ? "the drive on " : "the drives on ";
    for (std::size_t i = 0; i < labels.size(); ++i)
        text += (i ? ", " : "") + labels[i];
    return text + " " + (labels.size() == 1 ? one : several);
}
}

bool DownloadRunResult::IsSuccess() const
{
    return !ports.empty() &&
           std::all_of(ports.begin(), ports.end(), [](const PortRunResult& port) { return port.IsSuccess(); });
}

DownloadReport DownloadRunResult::Report(std::size_t i) const
{
    return ReportOf(ports.at(i), row, opened, firmwareFile);
}

const std::string& DownloadRunResult::Status() const
{
    if (ports.empty())
        return opened.StatusLine();
    const auto failed =
        std::find_if(ports.begin(), ports.end(), [](const PortRunResult& port) { return !port.IsSuccess(); });
    return (failed == ports.end() ? ports.front() : *failed).result.status;
}

CDownloadRun::CDownloadRun(DownloadRunSettings settings, IDownloadRunObserver& observer)
    : m_settings(std::move(settings)), m_observer(observer)
{
}

CDownloadRun::~CDownloadRun()
{
    for (std::thread& thread : m_threads)
        if (thread.joinable())
            thread.join();
}

DownloadRunResult CDownloadRun::Run()
{
    if (Open())
        Start();
    return Wait();
}

bool CDownloadRun::Open()
{
    m_opened = COpenCommand(m_settings.row, m_settings.file).Run();
    m_bLoaded = m_opened.IsLoaded() && !IsStopRequested();
    if (m_bLoaded)
        m_recordFile = DescribeFirmwareFile(m_settings.file, m_opened);
    return m_bLoaded;
}

void CDownloadRun::Start()
{
    if (!m_bLoaded || !m_threads.empty())
        return;
    m_awake.emplace();  // one for the run, whatever its ports do, until it has ended
    m_ports.assign(m_settings.ports.size(), PortRunResult{});
    m_running.assign(m_settings.ports.size(), true);
    m_threads.resize(m_settings.ports.size());
    for (std::size_t i = 0; i < m_settings.ports.size(); ++i)
        m_threads[i] = std::thread(&CDownloadRun::RunPort, this, i, false);
}

bool CDownloadRun::StartPort(std::size_t index)
{
    {
        const std::lock_guard hold(m_desktopsLock);
        if (index >= m_running.size() || m_running[index] || IsStopRequested())
            return false;
        m_running[index] = true;
    }
    // Its thread said its last word: what is left of it ends at once.
    if (m_threads[index].joinable())
        m_threads[index].join();
    m_ports[index] = PortRunResult{};
    m_threads[index] = std::thread(&CDownloadRun::RunPort, this, index, true);
    return true;
}

DownloadRunResult CDownloadRun::Wait()
{
    for (std::thread& thread : m_threads)
        if (thread.joinable())
            thread.join();
    m_awake.reset();
    DownloadRunResult result;
    result.row = m_settings.row;
    result.opened = m_opened;
    result.firmwareFile = m_recordFile;
    result.ports = m_ports;
    result.stopText = StopVerdict(result.ports, IsStopRequested());
    return result;
}

void CDownloadRun::WakePorts()
{
    const std::lock_guard hold(m_desktopsLock);
    m_bWoken = true;
    for (CPortDesktop* desktop : m_desktops)
        desktop->Wake();
}

void CDownloadRun::AddDesktop(CPortDesktop* desktop)
{
    const std::lock_guard hold(m_desktopsLock);
    m_desktops.push_back(desktop);
    if (m_bWoken)
        desktop->Wake();
}

void CDownloadRun::RemoveDesktop(CPortDesktop* desktop)
{
    const std::lock_guard hold(m_desktopsLock);
    m_desktops.erase(std::remove(m_desktops.begin(), m_desktops.end(), desktop), m_desktops.end());
}

DownloadSettings CDownloadRun::PortSettings(const DownloadPort& port, ILinkTrace* trace) const
{
    DownloadSettings settings;
    settings.row = m_settings.row;
    settings.comm = m_settings.comm;
    settings.comm.port = port.choice.port;
    settings.answer = m_settings.answer;
    settings.pOwnerWnd = m_settings.pOwnerWnd;
    settings.pTrace = trace;
    // Each link keeps its own drive: no run-wide selection stands for several.
    if (port.choice.port == kUsbPort)
        settings.usb = port.choice.usb;
    return settings;
}

void CDownloadRun::WriteRecord(PortRunResult& run) const
{
    if (m_settings.recordPath.empty())
        return;
    // A record that cannot be written is said, and changes nothing of the outcome.
    std::string error;
    const CDownloadRecord record(ReportOf(run, m_settings.row, m_opened, m_recordFile), m_settings.note);
    run.bRecordWritten = record.AppendTo(m_settings.recordPath, error);
    if (!run.bRecordWritten)
        run.recordError = RecordFailureText(m_settings.recordPath, error);
}

bool CDownloadRun::AwaitDrive(std::size_t index, CPortDesktop& desktop, const DownloadSettings& settings,
                              bool nextDrive)
{
    if (m_settings.driveWait.count() <= 0)
        return true;
    desktop.SetPhase(PortPhase::AwaitingDrive);
    DriveWaitSettings wait;
    wait.identify.comm = settings.comm;
    wait.identify.usb = settings.usb;
    wait.identify.pTrace = settings.pTrace;
    wait.limit = m_settings.driveWait;
    wait.bNextDrive = nextDrive;
    const DriveWaitEnding ending = WaitForDrive(wait, desktop, [&](const std::string& reason) {
        if (!reason.empty())
            m_observer.OnPortMessage(index, reason);
    });
    if (ending == DriveWaitEnding::TimedOut) {
        char text[80];
        std::snprintf(text, sizeof text, "No drive answered within %g s.", m_settings.driveWait.count() / 1000.0);
        m_observer.OnPortMessage(index, text);
    }
    return ending != DriveWaitEnding::Stopped;
}

void CDownloadRun::EndPort(std::size_t index, CPortDesktop& desktop)
{
    PortRunResult& run = m_ports[index];
    PortState finished;
    finished.phase = PortPhase::Finished;
    finished.outcome = run.result.outcome;
    m_observer.OnPortState(index, finished);
    m_observer.OnPortFinished(index, run);
    RemoveDesktop(&desktop);
    const std::lock_guard hold(m_desktopsLock);
    m_running[index] = false;
}

void CDownloadRun::RunPort(std::size_t index, bool nextDrive)
{
    const DownloadPort& port = m_settings.ports[index];
    PortRunResult& run = m_ports[index];
    CPortDesktop desktop(m_observer, index);
    const CThreadDesktopScope desktopScope(&desktop);
    AddDesktop(&desktop);
    // The port's device path binds its COM number in this thread's table only.
    const CThreadPortTable table;
    BindPortChoice(port.choice);
    run.label = port.label;
    run.operatorLabel = port.operatorLabel;
    run.device = port.choice.port == kUsbPort ? std::string() : GetPortDevice(port.choice.port);
    const std::unique_ptr<ILinkTrace> trace = m_settings.traceFor ? m_settings.traceFor(port.label) : nullptr;
    const DownloadSettings settings = PortSettings(port, trace.get());
    run.comm = settings.comm;

    if (!AwaitDrive(index, desktop, settings, nextDrive)) {
        run.bWaitStopped = true;
        run.result.outcome = DownloadOutcome::Stopped;
        run.result.status = "Interrupted while waiting for a drive.";
        EndPort(index, desktop);
        return;
    }
    desktop.SetPhase(PortPhase::Identifying);
    CPortOwner owner(desktop);
    const auto start = std::chrono::steady_clock::now();
    run.result = CDownloadCommand(settings, FirmwareOf(m_opened), &owner).Run();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.bQuestionStopped = desktop.WasQuestionStopped();
    MarkStopped(run, IsStopRequested());
    WriteRecord(run);

    for (const std::string& message :
         {run.result.portDiagnosis, ResentBlocksWarning(run.result), run.recordError})
        if (!message.empty())
            m_observer.OnPortMessage(index, message);
    EndPort(index, desktop);
}

std::optional<std::pair<std::size_t, std::size_t>> CDownloadRun::FindSamePort(const std::vector<DownloadPort>& ports)
{
    std::map<std::string, std::size_t> seen;  // port identity → the first port that named it
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (const auto [at, added] = seen.emplace(PortIdentity(ports[i].choice), i); !added)
            return std::make_pair(at->second, i);
    }
    return std::nullopt;
}

std::optional<std::string> CDownloadRun::StopVerdict(const std::vector<PortRunResult>& ports, bool stopRequested)
{
    if (!stopRequested)
        return std::nullopt;
    if (ports.empty())
        return "Interrupted.";
    // A stop that came when all was done changed nothing; one that cut the question
    // short left the drive where a No leaves it.
    const auto cut = [](const PortRunResult& port) { return !port.IsSuccess() || port.bQuestionStopped; };
    if (std::none_of(ports.begin(), ports.end(), cut))
        return std::nullopt;
    std::vector<std::string> inBootloader, started;
    for (const PortRunResult& port : ports) {
        if (port.RunMode() == RunModeState::Sent)
            started.push_back(port.label);
        else if (port.result.bTransferReached && (cut(port) || port.RunMode() == RunModeState::Declined))
            inBootloader.push_back(port.label);
    }
    if (ports.size() == 1)
        return inBootloader.empty() ? "Interrupted." : "Interrupted: the drive stays in its bootloader.";
    std::vector<std::string> parts;
    if (!inBootloader.empty())
        parts.push_back(DrivesOn(inBootloader, "stays in its bootloader", "stay in their bootloader"));
    if (!started.empty())
        parts.push_back(DrivesOn(started, "was already switched to run mode", "were already switched to run mode"));
    if (parts.empty())
        return "Interrupted.";
    std::string text = "Interrupted: " + parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i)
        text += "; " + parts[i];
    return text + ".";
}
