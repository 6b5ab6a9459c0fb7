#pragma once
// What the station window's logic (CStationDlg) needs from its window.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CWnd;

enum class RowState
{
    Idle,
    Waiting,  // for a drive to answer on the port
    Identifying,
    Writing,
    Confirming,
    Passed,
    Failed,
    Stopped,
};

// "idle", "waiting for a drive", "identifying", "writing", "confirming", "passed",
// "failed", "stopped".
const char* RowStateText(RowState state);

// One port of the station, as its row shows it.
struct StationRow
{
    std::string port;    // as the user named it
    std::string device;  // what it stands for now; empty for USB
    std::string label;   // the operator's name for the drive or its place
    RowState state = RowState::Idle;
    // Writing: the bar that counts bytes.
    long long bytesDone = 0;
    long long bytesTotal = 0;
    std::string before;  // what the drive said of itself before the download
    std::string after;   // what it said once its new firmware ran
    std::optional<double> seconds;  // of the download, counting while it runs
    // How it ended and why, what it waits for; for a failed row, why it failed.
    std::string status;

    bool IsBusy() const
    {
        return state == RowState::Waiting || state == RowState::Identifying || state == RowState::Writing ||
               state == RowState::Confirming;
    }
};

// Since the window opened, for the record file in force.
struct StationCounters
{
    int passed = 0;
    int failed = 0;
};

// Which commands can be given now.
struct StationCommands
{
    bool startAll = false;
    bool startFailed = false;
    bool stop = false;
    bool addPort = false;
    bool removePort = false;
    // The firmware, the model and the record file.
    bool choose = false;
};

class IStationView
{
public:
    virtual ~IStationView() = default;

    // Every row afresh: rows came or went.
    virtual void ShowRows(const std::vector<StationRow>& rows) = 0;
    virtual void ShowRow(std::size_t index, const StationRow& row) = 0;
    virtual void ShowCounters(const StationCounters& counters) = 0;
    // The station's own line: what the Open said, a run's ending, a refused port.
    virtual void ShowStatus(const std::string& text) = 0;
    virtual void ShowCommands(const StationCommands& commands) = 0;
    // Any thread: task runs later on the window's thread, in the order posted, and
    // never within this call. The window's logic is only ever touched there.
    virtual void PostToWindow(std::function<void()> task) = 0;
    // The close that waited for the downloads to stop can go on now.
    virtual void CloseWindow() = 0;
    // Owner of the Open's Status window and boxes.
    virtual CWnd* GetOwnerWindow() = 0;
};
