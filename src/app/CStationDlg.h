#pragma once
// The station window's logic: one row per port, each downloading the one firmware
// into its own drive (CDownloadRun, one thread per port), with its state, the
// drive's answers, the time and how it ended; start all, start the failed ones,
// stop; counters of passed and failed drives per record file; rows that wait for
// their drives and, ticked, take the next drive plugged in. What the port threads
// tell is posted to the window's thread; the window's thread never waits for them.

#include "app/CDownloadRun.h"
#include "app/IStationView.h"
#include "app/StationSettings.h"
#include "catalogue/Catalogue.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the drive said of itself, as a row shows it: "RVK40, V2.10, revision 4".
std::string DescribeDrive(const DriveAnswers& drive);

class CStationDlg
{
public:
    explicit CStationDlg(IStationView& view);
    // Stops what still runs and waits for it.
    ~CStationDlg();
    CStationDlg(const CStationDlg&) = delete;
    CStationDlg& operator=(const CStationDlg&) = delete;

    // The rows and settings as kept; model is the one to use when they name none.
    // Ports that are no port stay as rows and say why.
    void Load(const StationSettings& settings, EquipmentModel model);
    StationSettings Settings() const;

    // False, with the reason in error, when the name is no port or a row has it.
    bool AddPort(const std::string& name, std::string& error);
    bool RemovePort(std::size_t index);
    // Used from the row's next start on.
    void SetLabel(std::size_t index, const std::string& label);

    void SetModel(EquipmentModel row);
    EquipmentModel GetModel() const { return m_model; }
    void SetFirmwareFile(const std::string& path);
    const std::string& GetFirmwareFile() const { return m_strFile; }
    void SetRecordFile(const std::string& path);
    const std::string& GetRecordFile() const { return m_strRecord; }
    // "Start each drive after its download": the answer to "Start Drive Operation?".
    void SetStartDrives(bool start);
    bool GetStartDrives() const { return m_bStartDrives; }
    // "Start when a drive answers": rows wait for their drives, and after each
    // download for the next one.
    void SetStartWhenAnswers(bool start);
    bool GetStartWhenAnswers() const { return m_bStartWhenAnswers; }

    // The Open runs here, on the window's thread, with its Status window and boxes;
    // the downloads then run on threads of their own.
    void StartAll();
    // The rows that failed or were stopped, and no others.
    void StartFailed();
    void Stop();
    // A close: true when nothing runs. Otherwise, with stop, the downloads are
    // stopped and the view is told to close once they have.
    bool Close(bool stop);

    // The window's timer: the seconds of the rows at work.
    void Tick();

    bool IsRunning() const { return m_run != nullptr; }
    const std::vector<StationRow>& Rows() const { return m_rows; }
    StationCounters Counters() const;
    StationCommands Commands() const;
    const std::string& Status() const { return m_strStatus; }

private:
    class CObserver;
    struct RunPort
    {
        std::size_t row = 0;
        bool bNext = false;  // started again: waits for the next drive
        std::chrono::steady_clock::time_point started;
        bool bStarted = false;  // its download has begun
        // Started again: the row as its last download left it, shown again when a
        // stop ends the wait for the next drive.
        StationRow last;
        // The boxes of its download: a refusal says there why.
        std::vector<std::string> boxes;
    };

    void StartRows(const std::vector<std::size_t>& rows);
    bool ResolveRows(const std::vector<std::size_t>& rows, std::vector<DownloadPort>& ports);
    DownloadRunSettings RunSettings(std::vector<DownloadPort> ports) const;
    // What a port thread told, on the window's thread; generation names the run.
    void OnState(unsigned generation, std::size_t index, const PortState& state);
    void OnMessage(unsigned generation, std::size_t index, const std::string& text);
    void OnBox(unsigned generation, std::size_t index, const std::string& text);
    void OnFinished(unsigned generation, std::size_t index, const PortRunResult& run);
    void ShowEnding(RunPort& port, const PortRunResult& run);
    void EndRun();
    void SetStatus(const std::string& text);
    void ShowAll();
    void ShowRow(std::size_t index);

    IStationView& m_view;
    std::vector<StationRow> m_rows;
    EquipmentModel m_model = kNoEquipment;
    std::string m_strFile;
    std::string m_strRecord;
    bool m_bStartDrives = true;
    bool m_bStartWhenAnswers = false;
    std::string m_strStatus;
    std::map<std::string, StationCounters> m_counters;  // by record file

    std::unique_ptr<CObserver> m_pObserver;
    std::unique_ptr<CDownloadRun> m_run;
    std::vector<RunPort> m_runPorts;  // by the run's port index
    std::string m_strRunRecord;       // the record file of the run
    std::size_t m_nRunning = 0;       // ports of the run not finished
    unsigned m_nGeneration = 0;
    bool m_bStopping = false;
    bool m_bCloseWhenIdle = false;
};
