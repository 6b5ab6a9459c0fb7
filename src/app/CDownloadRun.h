#pragma once
// A download into one drive or several at once, as a production line runs it: the
// firmware opened once, then one Download per port, each on a thread of its own with
// its own desktop, COM table and link (one port is the case of one thread). What
// each port does is told to an observer as it happens; what came of each port is a
// typed result. A record line is appended per port when a record file is given.

#include "app/CDownloadCommand.h"
#include "app/CDownloadRecord.h"
#include "app/COpenCommand.h"
#include "app/DriveWait.h"
#include "app/PortChoice.h"
#include "platform/CEventDesktop.h"
#include "platform/CSleepInhibitor.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class ILinkTrace;

// A port of the run, as the user named it and as that name resolved.
struct DownloadPort
{
    std::string label;  // "COM2", "USB:00A1", a device path
    PortChoice choice;
    // What the operator calls the drive's place on the line; empty: none.
    std::string operatorLabel;
};

struct DownloadRunSettings
{
    EquipmentModel row = kNoEquipment;
    std::string file;
    std::vector<DownloadPort> ports;
    // The line of every port; the port number is each port's own.
    CommSettings comm;
    AnswerPolicy answer = AnswerPolicy::Ask;
    // The record file every port appends its line to; empty: none.
    std::string recordPath;
    // The operator's text for the whole run (a work order), in every record; empty: none.
    std::string note;
    // The trace of a port's link, made on its thread from its label; empty, or
    // nullptr for a port: none.
    std::function<std::unique_ptr<ILinkTrace>(const std::string& label)> traceFor;
    // Owner of the Status windows; nullptr without a window.
    CWnd* pOwnerWnd = nullptr;
    // How long each port waits for a drive to answer before its download begins
    // (asked every second); 0: not at all, kWaitForever: until one does or a stop.
    std::chrono::milliseconds driveWait{0};
};

enum class PortPhase
{
    Waiting,      // its thread has not begun
    AwaitingDrive,  // the port is asked every second for a drive to answer
    Identifying,  // the port is opened, the drive asked what it is
    Writing,      // the transfer stage: the drive is written
    Confirming,   // run mode sent: the new firmware is waited for
    Finished,
};

struct PortState
{
    PortPhase phase = PortPhase::Waiting;
    // Writing: what the bar that counts bytes stands at (a package: the file in hand).
    long long bytesDone = 0;
    long long bytesTotal = 0;
    // Finished: what came of it.
    DownloadOutcome outcome = DownloadOutcome::Failed;
};

struct PortRunResult
{
    std::string label;          // as the user named the port
    std::string operatorLabel;  // as the run was given it
    std::string device;         // the device the port stood for; empty for USB
    CommSettings comm;          // the port's line
    DownloadResult result;
    double seconds = 0.0;       // of its Download
    // A stop cut its question short: the drive was left where a No leaves it.
    bool bQuestionStopped = false;
    // A stop ended the wait for a drive: nothing was downloaded, no record written.
    bool bWaitStopped = false;
    bool bRecordWritten = false;  // a record was asked for and written
    // Why its record line could not be written; empty when it was, or none was asked for.
    std::string recordError;

    DownloadOutcome Outcome() const { return result.outcome; }
    RunModeState RunMode() const { return result.runMode; }
    bool IsSuccess() const { return result.IsSuccess(); }
};

struct DownloadRunResult
{
    EquipmentModel row = kNoEquipment;
    OpenResult opened;
    // The opened file and its image, once it loaded.
    RecordedFirmwareFile firmwareFile;
    // One per port, in the order given; empty when nothing was downloaded (the
    // firmware did not load, or a stop came first).
    std::vector<PortRunResult> ports;
    // How the run ends after a stop request; unset when none came or it changed nothing.
    std::optional<std::string> stopText;

    // Every port's download succeeded, and there was one.
    bool IsSuccess() const;
    // Port i's Download as its record line and the --json answer write it.
    DownloadReport Report(std::size_t i) const;
    // The status line: the Open's when nothing was downloaded, else the first failed
    // port's, else the first port's.
    const std::string& Status() const;
};

enum class QuestionAnswer
{
    Yes,
    No,
    Stopped,  // a stop request cut the question short: taken as No
};

// Calls about a port come on that port's thread; several ports' come at once.
class IDownloadRunObserver
{
public:
    virtual ~IDownloadRunObserver() = default;

    virtual void OnPortState(std::size_t, const PortState&) {}
    // Every box, window, text and bar of the port's Status windows, as it happens,
    // for a front end that draws them its own way.
    virtual void OnPortEvent(std::size_t, const DesktopEvent&) {}
    // What the run says of the port besides its windows: why its port failed, that
    // its record could not be written.
    virtual void OnPortMessage(std::size_t, const std::string&) {}
    // The port's Yes/No question ("Start Drive Operation?") when the run was given no
    // answer; an observer that cannot ask answers No.
    virtual QuestionAnswer AskPort(std::size_t, const std::string&) { return QuestionAnswer::No; }
    // The port's download and its record are done: its result is final.
    virtual void OnPortFinished(std::size_t, const PortRunResult&) {}
};

class CDownloadRun
{
public:
    CDownloadRun(DownloadRunSettings settings, IDownloadRunObserver& observer);
    // Waits for the ports still running.
    ~CDownloadRun();
    CDownloadRun(const CDownloadRun&) = delete;
    CDownloadRun& operator=(const CDownloadRun&) = delete;

    // Open, Start and Wait.
    DownloadRunResult Run();
    // The Open command on the calling thread and its desktop. False when the
    // firmware did not load or a stop came: no port is then started.
    bool Open();
    // What the Open came to.
    const OpenResult& Opened() const { return m_opened; }
    // After an Open that loaded: one thread per port begins its Download.
    void Start();
    // Once port index has finished (OnPortFinished was heard), it begins again with
    // the firmware of the same Open, waiting first for the drive it served to go and
    // the next one to answer when the run waits for drives. False while it still
    // runs, before Start, and after a stop request. Not while Wait runs.
    bool StartPort(std::size_t index);
    // Until every port has finished: the run's results.
    DownloadRunResult Wait();
    // Any thread: the waits of every port's Download end now, so a stop request is
    // seen at once rather than at a time limit.
    void WakePorts();

    // The first two ports that stand for the same device or the same USB selection;
    // unset when each is named once.
    static std::optional<std::pair<std::size_t, std::size_t>> FindSamePort(const std::vector<DownloadPort>& ports);
    // How a run ends after a stop request (stopRequested), from what came of its ports:
    // which drives stay in their bootloader and which were already switched to run
    // mode. Unset when the stop changed nothing.
    static std::optional<std::string> StopVerdict(const std::vector<PortRunResult>& ports, bool stopRequested);

private:
    class CPortDesktop;
    class CPortOwner;

    void RunPort(std::size_t index, bool nextDrive);
    // The wait for the port's drive, when the run waits; false when a stop ended it.
    bool AwaitDrive(std::size_t index, CPortDesktop& desktop, const DownloadSettings& settings, bool nextDrive);
    void EndPort(std::size_t index, CPortDesktop& desktop);
    DownloadSettings PortSettings(const DownloadPort& port, ILinkTrace* trace) const;
    void WriteRecord(PortRunResult& run) const;
    void AddDesktop(CPortDesktop* desktop);
    void RemoveDesktop(CPortDesktop* desktop);

    DownloadRunSettings m_settings;
    IDownloadRunObserver& m_observer;
    OpenResult m_opened;
    bool m_bLoaded = false;
    RecordedFirmwareFile m_recordFile;
    // Slot i is written by port i's thread alone, and read once it is joined.
    std::vector<PortRunResult> m_ports;
    std::vector<std::thread> m_threads;  // slot i: port i's latest thread
    std::mutex m_desktopsLock;
    std::vector<bool> m_running;  // by port, under m_desktopsLock
    std::vector<CPortDesktop*> m_desktops;  // of the ports running now
    bool m_bWoken = false;                  // a desktop that comes later is woken at once
    // No sleep or shutdown from Start to the end of the run (Wait, or the end of the
    // object), both on the thread that started it: Windows keeps the state per thread.
    std::optional<CSleepInhibitor> m_awake;
};
