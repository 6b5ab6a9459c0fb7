/*
 * Runs firmware downloads on a table of ports, one row per port, and tells the view what to show.
 * StartRows resolves the chosen rows, opens one CDownloadRun for them and maps its port indexes
 * back to rows through m_runPorts. The run's port threads report to CObserver, which posts the
 * reports to the window's thread, where OnState, OnMessage, OnBox and OnFinished change the rows.
 * When the last port has finished, EndRun drops the run. A non-null m_run means busy, and a
 * generation number ties each report to its run.
 */
#include "app/CStationDlg.h"

#include "app/CDownloaderApp.h"
#include "platform/StopRequest.h"
#include "platform/Text.h"

#include <algorithm>

namespace {
// The reason a stop request of the station gives (no signal sent it).
constexpr int kStationStop = 1;

// Empty parts are skipped before a separator is added, so callers can pass missing values as they
// are: {"", "version 3", "revision 2"} with ", " gives "version 3, revision 2".
std::string Joined(const std::vector<std::string>& parts, const char* between)
{
    std::string text;
    for (const std::string& part : parts) {
        if (part.empty())
            continue;
        if (!text.empty())
            text += between;
        text += part;
    }
    return text;
}

std::string Trimmed(std::string text)
{
    // Compared as unsigned, so that bytes from 0x80 up, such as those of UTF-8 letters, are kept;
    // as negative chars they would count as blanks. Control characters are cut along with spaces.
    const auto space = [](unsigned char c) { return c <= ' '; };
    while (!text.empty() && space(static_cast<unsigned char>(text.back())))
        text.pop_back();
    const auto first = std::find_if_not(text.begin(), text.end(), [&](char c) { return space(c); });
    return std::string(first, text.end());
}

// A box's text on one line: its line breaks and tab runs as single spaces.
std::string OneLine(const std::string& text)
{
    std::string line;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        // A blank is written only after a non-blank, so runs collapse and leading blanks vanish:
        // "a\r\n\tb" becomes "a b". At most one trailing space is left for Trimmed.
        if (!blank)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    return Trimmed(line);
}

// A declined run mode is tested first and wins over whatever the confirmation holds. A
// confirmation that is neither Answered nor NoAnswer gives an empty text.
std::string After(const PortRunResult& run)
{
    const DriveConfirmation& confirmation = run.result.confirmation;
    if (run.RunMode() == RunModeState::Declined)
        return "not started";
    if (confirmation.state == RunConfirmation::Answered)
        return Joined({Trimmed(confirmation.identification), Trimmed(confirmation.version.value_or(""))}, ", ");
    if (confirmation.state == RunConfirmation::NoAnswer)
        return "no answer after run mode";
    return {};
}
}

const char* RowStateText(RowState state)
{
    switch (state) {
    case RowState::Idle:
        return "idle";
    case RowState::Waiting:
        return "waiting for a drive";
    case RowState::Identifying:
        return "identifying";
    case RowState::Writing:
        return "writing";
    case RowState::Confirming:
        return "confirming";
    case RowState::Passed:
        return "passed";
    case RowState::Failed:
        return "failed";
    case RowState::Stopped:
        return "stopped";
    }
    // Reached by a value outside the cases. Without a default label, compilers can warn when a new
    // RowState has no text here.
    return "";
}

std::string DescribeDrive(const DriveAnswers& drive)
{
    std::vector<std::string> parts;
    parts.push_back(Trimmed(drive.identification.value_or("")));
    // The version text wins over the numeric register. With identification "X", no text, register
    // 12 and revision 3 the result is "X, version 12, revision 3".
    if (drive.firmwareVersion)
        parts.push_back(Trimmed(*drive.firmwareVersion));
    else if (drive.versionRegister)
        parts.push_back("version " + std::to_string(*drive.versionRegister));
    if (drive.revision)
        parts.push_back("revision " + std::to_string(*drive.revision));
    return Joined(parts, ", ");
}

// Hears the port threads of one run and posts what they tell to the window's
// thread. Once closed it posts nothing more: the logic it posts to is going.
class CStationDlg::CObserver final : public IDownloadRunObserver
{
public:
    CObserver(CStationDlg& dlg, unsigned generation) : m_dlg(dlg), m_nGeneration(generation) {}

    // Takes the same lock as Post, so once it returns no post is under way and later ones are
    // dropped.
    void Close()
    {
        const std::lock_guard hold(m_lock);
        m_bClosed = true;
    }

    void OnPortState(std::size_t index, const PortState& state) override
    {
        // The state is captured by copy, because the task runs later on another thread, when the
        // caller's reference may have ended. The other handlers copy their arguments too.
        Post([this, index, state] { m_dlg.OnState(m_nGeneration, index, state); });
    }
    void OnPortMessage(std::size_t index, const std::string& text) override
    {
        Post([this, index, text] { m_dlg.OnMessage(m_nGeneration, index, text); });
    }
    void OnPortEvent(std::size_t index, const DesktopEvent& event) override
    {
        // Other kinds of event are dropped here. Box texts are collected for the row's status
        // should the download fail.
        if (event.kind == DesktopEvent::Box)
            Post([this, index, text = event.text] { m_dlg.OnBox(m_nGeneration, index, text); });
    }
    void OnPortFinished(std::size_t index, const PortRunResult& run) override
    {
        Post([this, index, run] { m_dlg.OnFinished(m_nGeneration, index, run); });
    }

private:
    void Post(std::function<void()> task)
    {
        // The lock is held across PostToWindow, so the view must queue the task and return. Run in
        // place, the last OnFinished would destroy this observer while its mutex is locked.
        const std::lock_guard hold(m_lock);
        // The posted lambda holds the dialog and the generation, not this, since the observer may
        // be gone when it runs. The inner task does use the observer, so it may be called only
        // after the check.
        if (!m_bClosed)
            m_dlg.m_view.PostToWindow([dlg = &m_dlg, generation = m_nGeneration, task = std::move(task)] {
                // A task of a run that has ended since finds its observer gone.
                if (dlg->m_pObserver && dlg->m_nGeneration == generation)
                    task();
            });
    }

    CStationDlg& m_dlg;
    const unsigned m_nGeneration;
    std::mutex m_lock;
    bool m_bClosed = false;
};

CStationDlg::CStationDlg(IStationView& view) : m_view(view) {}

CStationDlg::~CStationDlg()
{
    if (!m_run)
        return;
    // The order matters: the observer is closed first so that the ending ports post nothing more
    // to this dialog, then the ports are stopped and woken, and the run goes before the observer
    // it reports to.
    m_pObserver->Close();
    RequestStop(kStationStop);
    m_run->WakePorts();
    m_run.reset();
    m_pObserver.reset();
    ClearStopRequest();
}

// Meant for a time without a run, since m_runPorts holds indexes into the rows replaced here. A
// port that does not resolve keeps its row, with the error as its status, so Settings still saves
// it.
void CStationDlg::Load(const StationSettings& settings, EquipmentModel model)
{
    m_rows.clear();
    for (std::size_t i = 0; i < settings.ports.size(); ++i) {
        StationRow row;
        row.port = settings.ports[i];
        row.label = i < settings.labels.size() ? settings.labels[i] : std::string();
        PortChoice choice;
        std::string error;
        if (ResolvePortName(row.port, theApp().m_comm.port, choice, error))
            row.device = choice.device;
        else
            row.status = error;
        m_rows.push_back(std::move(row));
    }
    // An empty or unknown model name falls back to the caller's model.
    const EquipmentModel named = settings.model.empty() ? kNoEquipment : FindEquipmentRowNoCase(settings.model);
    m_model = named != kNoEquipment ? named : model;
    m_strFile = settings.file;
    m_strRecord = settings.record;
    m_bStartDrives = settings.bStartDrives;
    m_bStartWhenAnswers = settings.bStartWhenAnswers;
    ShowAll();
}

StationSettings CStationDlg::Settings() const
{
    StationSettings settings;
    for (const StationRow& row : m_rows) {
        settings.ports.push_back(row.port);
        settings.labels.push_back(row.label);
    }
    settings.model = m_model == kNoEquipment ? std::string() : GetEquipmentName(m_model);
    settings.file = m_strFile;
    settings.record = m_strRecord;
    settings.bStartDrives = m_bStartDrives;
    settings.bStartWhenAnswers = m_bStartWhenAnswers;
    return settings;
}

bool CStationDlg::AddPort(const std::string& name, std::string& error)
{
    const std::string trimmed = Trimmed(name);
    if (m_run) {
        error = "Ports are added once the downloads have ended.";
        return false;
    }
    if (trimmed.empty()) {
        error = "Name the port: COM1 ... COM8, USB or a device path.";
        return false;
    }
    // ports[0] is the new port. Each existing row is put beside it as ports[1], compared and taken
    // off again, so a match always involves the new port and names the right row; two old rows
    // that share a port do not block the addition.
    std::vector<DownloadPort> ports(1);
    if (!ResolvePortName(trimmed, theApp().m_comm.port, ports[0].choice, error))
        return false;
    for (const StationRow& row : m_rows) {
        DownloadPort other;
        std::string ignored;
        // A row whose name does not resolve now cannot be compared, and does not stop others from
        // being added.
        if (!ResolvePortName(row.port, theApp().m_comm.port, other.choice, ignored))
            continue;
        ports.push_back(std::move(other));
        if (CDownloadRun::FindSamePort(ports)) {
            error = trimmed + " is the port of the row " + row.port + ".";
            return false;
        }
        ports.pop_back();
    }
    StationRow row;
    row.port = trimmed;
    row.device = ports[0].choice.device;
    m_rows.push_back(std::move(row));
    ShowAll();
    return true;
}

// Refused during a run, because erasing a row would shift the indexes that m_runPorts holds.
bool CStationDlg::RemovePort(std::size_t index)
{
    if (m_run || index >= m_rows.size())
        return false;
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(index));
    ShowAll();
    return true;
}

// Allowed during a run, unlike the model and the files; OnFinished therefore takes care to keep
// the newest label.
void CStationDlg::SetLabel(std::size_t index, const std::string& label)
{
    if (index < m_rows.size())
        m_rows[index].label = label;
}

void CStationDlg::SetModel(EquipmentModel row)
{
    if (!m_run)
        m_model = row;
}

void CStationDlg::SetFirmwareFile(const std::string& path)
{
    if (!m_run)
        m_strFile = path;
}

void CStationDlg::SetRecordFile(const std::string& path)
{
    if (m_run)
        return;
    m_strRecord = path;
    m_view.ShowCounters(Counters());
}

// RunSettings copies this when a run starts, so a change made during a run counts from the next
// one.
void CStationDlg::SetStartDrives(bool start)
{
    m_bStartDrives = start;
}

// OnFinished reads this afresh after each drive: switched off during a run, it keeps a port from
// going on to another drive once the present one is done.
void CStationDlg::SetStartWhenAnswers(bool start)
{
    m_bStartWhenAnswers = start;
}

StationCounters CStationDlg::Counters() const
{
    // Counters are kept per record path. find is used so that asking about a path without counts
    // adds no entry.
    const auto it = m_counters.find(m_strRecord);
    return it == m_counters.end() ? StationCounters{} : it->second;
}

StationCommands CStationDlg::Commands() const
{
    StationCommands commands;
    const bool idle = !m_run;
    commands.startAll = idle && !m_rows.empty();
    commands.startFailed = idle && std::any_of(m_rows.begin(), m_rows.end(), [](const StationRow& row) {
        return row.state == RowState::Failed || row.state == RowState::Stopped;
    });
    commands.stop = !idle && !m_bStopping;
    commands.addPort = idle;
    commands.removePort = idle && !m_rows.empty();
    commands.choose = idle;
    return commands;
}

void CStationDlg::StartAll()
{
    std::vector<std::size_t> rows(m_rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = i;
    StartRows(rows);
}

void CStationDlg::StartFailed()
{
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].state == RowState::Failed || m_rows[i].state == RowState::Stopped)
            rows.push_back(i);
    StartRows(rows);
}

// Fills ports in the order of rows, which StartRows relies on to match port indexes to rows. On
// failure it has set the status, and rows resolved so far already have their new device, so the
// caller shows them all again.
bool CStationDlg::ResolveRows(const std::vector<std::size_t>& rows, std::vector<DownloadPort>& ports)
{
    for (const std::size_t i : rows) {
        StationRow& row = m_rows[i];
        DownloadPort port;
        std::string error;
        if (!ResolvePortName(row.port, theApp().m_comm.port, port.choice, error)) {
            SetStatus(row.port + ": " + error);
            return false;
        }
        port.label = row.port;
        port.operatorLabel = row.label;
        row.device = port.choice.device;
        ports.push_back(std::move(port));
    }
    // The pair holds indexes into ports, not into m_rows.
    if (const auto same = CDownloadRun::FindSamePort(ports)) {
        SetStatus(ports[same->first].label + " and " + ports[same->second].label + " are the same port.");
        return false;
    }
    return true;
}

DownloadRunSettings CStationDlg::RunSettings(std::vector<DownloadPort> ports) const
{
    DownloadRunSettings settings;
    settings.row = m_model;
    settings.file = m_strFile;
    settings.ports = std::move(ports);
    settings.comm = theApp().m_comm;
    // Nobody stands by each drive to answer its question: the station's setting does.
    settings.answer = m_bStartDrives ? AnswerPolicy::Yes : AnswerPolicy::No;
    settings.recordPath = m_strRecord;
    settings.pOwnerWnd = m_view.GetOwnerWindow();
    settings.driveWait = m_bStartWhenAnswers ? kWaitForever : std::chrono::milliseconds(0);
    return settings;
}

void CStationDlg::StartRows(const std::vector<std::size_t>& rows)
{
    if (m_run || rows.empty())
        return;
    if (m_model == kNoEquipment) {
        SetStatus("Choose the model first.");
        return;
    }
    if (m_strFile.empty()) {
        SetStatus("Choose a firmware file first.");
        return;
    }
    std::vector<DownloadPort> ports;
    if (!ResolveRows(rows, ports)) {
        ShowAll();
        return;
    }
    // A stop request left from before would otherwise reach the new run.
    ClearStopRequest();
    // The new generation makes reports of earlier runs fall through the checks in the handlers.
    m_pObserver = std::make_unique<CObserver>(*this, ++m_nGeneration);
    m_run = std::make_unique<CDownloadRun>(RunSettings(std::move(ports)), *m_pObserver);
    SetStatus("");
    // The rows are reset only after this succeeds, so a run that cannot open leaves the earlier
    // results in the table.
    if (!m_run->Open()) {
        const std::string status = m_run->Opened().StatusLine();
        m_run.reset();
        m_pObserver.reset();
        SetStatus(status);
        ShowAll();
        return;
    }
    m_runPorts.assign(rows.size(), RunPort{});
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Port i of the run belongs to row rows[i]: when rows 1 and 3 are repeated, port 0 is row
        // 1 and port 1 is row 3.
        m_runPorts[i].row = rows[i];
        StationRow& row = m_rows[rows[i]];
        // A fresh row clears the last drive's texts, bytes and time; port, device and label are
        // carried over.
        StationRow fresh;
        fresh.port = row.port;
        fresh.device = row.device;
        fresh.label = row.label;
        fresh.state = RowState::Identifying;
        row = std::move(fresh);
    }
    // The run's counts go to the record chosen at its start.
    m_strRunRecord = m_strRecord;
    m_nRunning = rows.size();
    m_bStopping = false;
    SetStatus(m_run->Opened().StatusLine());
    m_run->Start();
    ShowAll();
}

// Only asks for the stop and returns. The run ends later, when each port has reported through
// OnFinished; until then m_bStopping marks unsuccessful endings as stopped instead of failed.
void CStationDlg::Stop()
{
    if (!m_run || m_bStopping)
        return;
    m_bStopping = true;
    RequestStop(kStationStop);
    m_run->WakePorts();
    SetStatus("Stopping...");
    m_view.ShowCommands(Commands());
}

// True means the window may close now. With stop set, a running station is stopped and EndRun
// closes the window afterwards; without it, the run simply goes on.
bool CStationDlg::Close(bool stop)
{
    if (!m_run)
        return true;
    if (stop) {
        m_bCloseWhenIdle = true;
        Stop();
    }
    return false;
}

void CStationDlg::Tick()
{
    const auto now = std::chrono::steady_clock::now();
    for (const RunPort& port : m_runPorts) {
        StationRow& row = m_rows[port.row];
        // bStarted is false while a port waits for a drive, so the waiting time is not counted and
        // the last drive's time stays in the row.
        if (!m_run || !port.bStarted || !row.IsBusy())
            continue;
        row.seconds = std::chrono::duration<double>(now - port.started).count();
        ShowRow(port.row);
    }
}

void CStationDlg::OnState(unsigned generation, std::size_t index, const PortState& state)
{
    if (generation != m_nGeneration || index >= m_runPorts.size())
        return;
    RunPort& port = m_runPorts[index];
    StationRow& row = m_rows[port.row];
    switch (state.phase) {
    case PortPhase::Waiting:
    // Finished changes nothing here, as the ending comes with its result through OnFinished.
    case PortPhase::Finished:
        return;
    case PortPhase::AwaitingDrive:
        row.state = RowState::Waiting;
        row.status = port.bNext ? "Waiting for the next drive..." : "Waiting for a drive to answer...";
        break;
    case PortPhase::Identifying:
        row.state = RowState::Identifying;
        row.status.clear();
        // Taken when the window's thread handles the report, so the running time is approximate;
        // ShowEnding replaces it with the run's own figure.
        port.started = std::chrono::steady_clock::now();
        port.bStarted = true;
        row.seconds = 0.0;
        break;
    case PortPhase::Writing:
        row.state = RowState::Writing;
        row.bytesDone = state.bytesDone;
        row.bytesTotal = state.bytesTotal;
        break;
    case PortPhase::Confirming:
        row.state = RowState::Confirming;
        break;
    }
    ShowRow(port.row);
}

void CStationDlg::OnMessage(unsigned generation, std::size_t index, const std::string& text)
{
    if (generation != m_nGeneration || index >= m_runPorts.size())
        return;
    // What the port says while it waits; a download's own findings come with its result.
    StationRow& row = m_rows[m_runPorts[index].row];
    if (row.state != RowState::Waiting)
        return;
    row.status = "Waiting for a drive: " + text;
    ShowRow(m_runPorts[index].row);
}

void CStationDlg::OnBox(unsigned generation, std::size_t index, const std::string& text)
{
    if (generation == m_nGeneration && index < m_runPorts.size())
        m_runPorts[index].boxes.push_back(text);
}

// Turns a port's result into the row's final state, texts and counts. Parts that may be empty are
// added freely, since Joined leaves them out.
void CStationDlg::ShowEnding(RunPort& port, const PortRunResult& run)
{
    StationRow& row = m_rows[port.row];
    const DownloadResult& result = run.result;
    row.before = DescribeDrive(result.drive);
    row.after = After(run);
    row.seconds = run.seconds;
    std::vector<std::string> said;
    if (run.bWaitStopped) {
        row.state = RowState::Stopped;
        said = {"Stopped while waiting for a drive."};
    } else if (run.IsSuccess()) {
        row.state = RowState::Passed;
        said = {result.status};
        if (run.RunMode() == RunModeState::Declined)
            said.push_back("The drive was not started: it stays in its bootloader.");
    } else {
        // A stop that cut the download short is the stop's, not the drive's fault.
        row.state = m_bStopping ? RowState::Stopped : RowState::Failed;
        said = {m_bStopping ? "Stopped." : std::string(), result.status};
        // What its boxes said, each once, and why its port failed.
        for (const std::string& box : port.boxes)
            if (std::find(said.begin(), said.end(), OneLine(box)) == said.end())
                said.push_back(OneLine(box));
        said.push_back(result.portDiagnosis);
        if (result.bTransferReached)
            said.push_back("The drive stays in its bootloader.");
    }
    said.push_back(run.recordError);
    row.status = Joined(said, " ");
    // Counts drives, not rows: a port that loops through three good drives and a bad one adds 3
    // passed and 1 failed. Stopped rows are not counted.
    if (row.state == RowState::Passed)
        ++m_counters[m_strRunRecord].passed;
    else if (row.state == RowState::Failed)
        ++m_counters[m_strRunRecord].failed;
}

void CStationDlg::OnFinished(unsigned generation, std::size_t index, const PortRunResult& run)
{
    if (generation != m_nGeneration || index >= m_runPorts.size())
        return;
    RunPort& port = m_runPorts[index];
    StationRow& row = m_rows[port.row];
    // Stops Tick from overwriting the final time.
    port.bStarted = false;
    if (run.bWaitStopped && port.bNext) {
        // No next drive came: the last one's ending stands, with the label as it is now.
        std::string label = std::move(row.label);
        row = port.last;
        row.label = std::move(label);
    } else {
        ShowEnding(port, run);
    }
    // Emptied so that the next drive on this port does not inherit these texts.
    port.boxes.clear();
    ShowRow(port.row);
    m_view.ShowCounters(Counters());
    // The station's loop: the same socket, the next drive.
    if (m_bStartWhenAnswers && !m_bStopping && !run.bWaitStopped && m_run->StartPort(index)) {
        port.bNext = true;
        // Kept to be put back if the wait for the next drive is stopped, since the waiting
        // overwrites the row's state and status.
        port.last = row;
        return;
    }
    // EndRun clears m_runPorts, to which port refers, so nothing may use port after this.
    if (--m_nRunning == 0)
        EndRun();
}

void CStationDlg::EndRun()
{
    // The run goes first because it was given a reference to the observer.
    m_run.reset();
    m_pObserver.reset();
    m_runPorts.clear();
    const bool stopped = m_bStopping;
    if (stopped)
        ClearStopRequest();
    m_bStopping = false;
    int passed = 0, failed = 0;
    // Goes over the whole table, not just the rows of this run: if one of four rows failed and its
    // repeat passes, the line reads "4 passed, 0 failed." Stopped rows, left from an earlier run,
    // count as failed here.
    for (const StationRow& row : m_rows) {
        passed += row.state == RowState::Passed;
        failed += row.state == RowState::Failed || row.state == RowState::Stopped;
    }
    SetStatus(stopped ? "Stopped." : Format("%d passed, %d failed.", passed, failed));
    m_view.ShowCommands(Commands());
    // Done last, with m_run already empty, so a call to Close that results from it returns true.
    if (m_bCloseWhenIdle)
        m_view.CloseWindow();
}

// The text is also stored, so that ShowAll can show it again.
void CStationDlg::SetStatus(const std::string& text)
{
    m_strStatus = text;
    m_view.ShowStatus(text);
}

void CStationDlg::ShowAll()
{
    m_view.ShowRows(m_rows);
    m_view.ShowCounters(Counters());
    m_view.ShowStatus(m_strStatus);
    m_view.ShowCommands(Commands());
}

void CStationDlg::ShowRow(std::size_t index)
{
    m_view.ShowRow(index, m_rows[index]);
}
