// Pictures of the program for the README, taken under Xvfb: the main window with
// the sample firmware opened, the settings dialog, a download in progress into the
// simulated drive, and the station window writing four drives. Usage: gui_screenshots OUTPUT_FOLDER

#include "GuiFixtures.h"

#include "app/CCommSettingsDlg.h"
#include "app/CDownloaderApp.h"
#include "app/Resources.h"
#include "gui/CCommSettingsView.h"
#include "gui/CMainFrame.h"
#include "gui/CStationFrame.h"
#include "gui/CWxDesktop.h"
#include "serial/PortDevices.h"
#include "sim/CDriveModel.h"
#include "sim/CRtuSlave.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/time.h>
#include <wx/timer.h>

#include <cstdio>
#include <dlfcn.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Answers the file dialog with the sample firmware and the run-mode question with Yes.
class CScriptedAnswers : public wxModalDialogHook
{
public:
    // The hook works from construction on, so this object must exist before the first dialog is
    // opened.
    explicit CScriptedAnswers(wxString file) : m_file(std::move(file)) { Register(); }

protected:
    // A result other than wxID_NONE stops the dialog from appearing and becomes the result of
    // ShowModal. The three ways out all return one, so no modal dialog can hold up the run waiting
    // for a user.
    int Enter(wxDialog* dialog) override
    {
        if (auto* file = dynamic_cast<wxFileDialog*>(dialog)) {
            file->SetPath(m_file);
            return wxID_OK;
        }
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog))
            return box->HasFlag(wxYES_NO) ? wxID_YES : wxID_OK;
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}

private:
    wxString m_file;
};

// wxScreenDC on GTK 3 keeps serving its first picture of the screen, so the
// pixels come from GDK itself, whose functions wx has already loaded.
bool Capture(const wxRect& rect, const wxString& path)
{
    using RootWindow = void* (*)();
    using FromWindow = void* (*)(void*, int, int, int, int);
    using Save = int (*)(void*, const char*, const char*, void**, ...);
    using Unref = void (*)(void*);
    // The functions are looked up by name in the libraries already loaded. If one is missing, the
    // pointer is null and the capture reports failure.
    const auto root = reinterpret_cast<RootWindow>(dlsym(RTLD_DEFAULT, "gdk_get_default_root_window"));
    const auto grab = reinterpret_cast<FromWindow>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_from_window"));
    const auto save = reinterpret_cast<Save>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_save"));
    const auto unref = reinterpret_cast<Unref>(dlsym(RTLD_DEFAULT, "g_object_unref"));
    bool ok = false;
    if (root && grab && save && unref) {
        // Pending paint events are handled first, so that the windows are up to date when the
        // pixels are copied.
        wxTheApp->Yield(true);
        if (void* pixbuf = grab(root(), rect.x, rect.y, rect.width, rect.height)) {
            // The first nullptr declines error details, the second ends the variable list of save
            // options.
            ok = save(pixbuf, path.utf8_str(), "png", nullptr, nullptr) != 0;
            unref(pixbuf);
        }
    }
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", static_cast<const char*>(path.utf8_str()));
    return ok;
}

class CScreenshotApp : public wxApp
{
public:
    bool OnInit() override
    {
        // SetActiveTarget hands back the old log target, which the caller has to delete. Messages
        // now go to stderr and not into message boxes.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        if (argc != 2) {
            std::fprintf(stderr, "usage: gui_screenshots OUTPUT_FOLDER\n");
            return false;
        }
        m_out = argv[1];
        wxInitAllImageHandlers();
        // Closing the frame must not end the main loop by itself; Download ends it once the result
        // is set.
        SetExitOnFrameDelete(false);
        SetDesktop(&m_desktop);

        DriveOptions drive;
        drive.object1 = "RVK40";
        m_drive = std::make_unique<CDriveModel>(drive);
        RtuOptions line;
        line.paceBaud = 19200;  // slow enough to be seen working
        m_slave = std::make_unique<CRtuSlave>(*m_drive, line);
        std::string pty;
        if (!m_slave->OpenPty(pty))
            return false;
        m_slave->Start();
        // The profile needs the terminal's name, so it is written after OpenPty, and before Run
        // creates the frame. Port=3 leads to the COM3 entry, which names the simulated line.
        m_scratch.WriteProfile("[Settings]\nEquipament=0\nPort=3\nBaudrate=19200\n[Ports]\nCOM3=" + pty + "\n");

        // Run is put off until the main loop handles events, after OnInit has returned.
        CallAfter([this] { Run(); });
        return true;
    }

    int OnExit() override
    {
        SetDesktop(nullptr);
        return m_nResult;
    }

private:
    // One step per tick of a timer of the main loop: the toolkit maps and paints
    // new windows between the steps.
    void Run()
    {
        // The answers must be in place before the open command below brings up the file dialog.
        m_answers = std::make_unique<CScriptedAnswers>(
            wxString::FromUTF8(BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot"));
        m_pFrame = new CMainFrame(m_desktop);
        m_pFrame->Move(40, 40);
        m_pFrame->Show();
        wxCommandEvent open(wxEVT_MENU, CMainFrame::CommandId(ID_FILE_OPEN));
        m_pFrame->ProcessWindowEvent(open);
        m_step.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Step(); });
        // The 700 ms between steps give a window opened in one step time to be painted before the
        // next takes its picture.
        m_step.Start(700);
    }

    void Step()
    {
        switch (m_nStep++) {
        case 0:
            m_bOk = Capture(m_pFrame->GetScreenRect(), m_out + "/main-window.png");
            m_pLogic = std::make_unique<CCommSettingsDlg>(theApp().m_comm);
            m_pSettings = new CCommSettingsView(m_pFrame, *m_pLogic);
            // Show returns at once, so the next tick can photograph the dialog.
            m_pSettings->Show();
            m_pSettings->Raise();
            break;
        case 1:
            // Capture stands before the &&, so this picture is taken even if the first one failed.
            m_bOk = Capture(m_pSettings->GetScreenRect(), m_out + "/settings-dialog.png") && m_bOk;
            m_pSettings->Destroy();
            break;
        case 2:
            m_step.Stop();
            Download();
            break;
        }
    }

    // The picture is taken from inside the download's own waits, a moment after
    // its Status window shows a good part of the bytes.
    void Download()
    {
        bool taken = false;
        unsigned seenAt = 0;
        wxTimer watch;
        watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (taken)
                return;
            for (wxWindow* top : wxTopLevelWindows) {
                if (top == m_pFrame || !top->IsShown())
                    continue;
                auto* text = dynamic_cast<wxStaticText*>(top->FindWindow(IDC_PROGRESS_TEXT));
                int done = 0, total = 0;
                if (!text || std::sscanf(text->GetLabel().utf8_str(), "%d of %d bytes", &done, &total) != 2 ||
                    total <= 0 || done * 4 < total)
                    continue;
                const unsigned now = static_cast<unsigned>(wxGetLocalTimeMillis().GetValue());
                if (seenAt == 0)
                    seenAt = now;
                else if (now - seenAt > 400)
                    taken = Capture(m_pFrame->GetScreenRect().Union(top->GetScreenRect()).Inflate(10),
                                    m_out + "/download-in-progress.png");
            }
        });
        watch.Start(20);
        auto* button = m_pFrame->GetItem(IDC_DOWNLOAD);
        wxCommandEvent download(wxEVT_BUTTON, IDC_DOWNLOAD);
        download.SetEventObject(button);
        button->ProcessWindowEvent(download);
        watch.Stop();
        std::fprintf(stderr, "download: %s\n", m_pFrame->GetItemText(IDC_STATUS).c_str());
        m_bOk = taken && m_bOk;
        m_pFrame->Close(true);
        CallAfter([this] { Station(); });
    }

    // A drive on a pseudo-terminal of its own, paced at baud, under name.
    std::string StationDrive(const std::string& name, DriveOptions drive, unsigned baud)
    {
        m_stationDrives.push_back(std::make_unique<CDriveModel>(std::move(drive)));
        RtuOptions line;
        line.paceBaud = baud;
        m_stationSlaves.push_back(std::make_unique<CRtuSlave>(*m_stationDrives.back(), line));
        std::string pty;
        if (!m_stationSlaves.back()->OpenPty(pty))
            return {};
        m_stationSlaves.back()->Start();
        const std::string link = m_scratch.Path(name);
        std::remove(link.c_str());
        return symlink(pty.c_str(), link.c_str()) == 0 ? link : std::string();
    }

    // The station window with four drives at work: two passed or passing, one
    // refusing a block, one of another model; the picture once the failures show
    // while a slow drive is still being written.
    void Station()
    {
        DriveOptions good;
        good.object1 = "RVK40";
        good.object2AfterRun = "V3.00";
        DriveOptions refusing = good;
        refusing.faults.push_back({DriveFault::RefuseBlock, -1, 3, 0});
        DriveOptions other;
        other.object1 = "RVK200";
        StationSettings& station = theApp().m_station;
        // The sockets as COM1 ... COM4, each pointed at its drive as the profile would.
        const std::string links[] = {StationDrive("socket1", good, 115200), StationDrive("socket2", refusing, 38400),
                                     StationDrive("socket3", other, 38400), StationDrive("socket4", good, 9600)};
        station.ports.clear();
        for (int port = 1; port <= 4; ++port) {
            SetPortDevice(port, links[port - 1]);
            station.ports.push_back("COM" + std::to_string(port));
        }
        station.labels = {"SN-24-0117", "SN-24-0118", "SN-24-0119", "SN-24-0120"};
        station.model = "RVK40";
        station.file = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";
        station.record = m_scratch.Path("records.jsonl");
        theApp().m_comm.baudRate = 115200;
        m_pStation = new CStationFrame(m_desktop);
        m_pStation->Move(40, 40);
        m_pStation->Show();
        m_pStation->Logic().StartAll();
        m_watch.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            const std::vector<StationRow>& rows = m_pStation->Logic().Rows();
            const bool ready = rows[0].state == RowState::Passed && rows[1].state == RowState::Failed &&
                               rows[2].state == RowState::Failed && rows[3].state == RowState::Writing &&
                               rows[3].bytesDone * 2 > rows[3].bytesTotal;
            if (!ready && ++m_nWatched < 1500)
                return;
            m_watch.Stop();
            m_bOk = ready && Capture(m_pStation->GetScreenRect(), m_out + "/station-window.png") && m_bOk;
            m_pStation->Close(true);
            m_nResult = m_bOk ? 0 : 1;
            ExitMainLoop();
        });
        m_watch.Start(20);
    }

    CStationFrame* m_pStation = nullptr;
    std::vector<std::unique_ptr<CDriveModel>> m_stationDrives;
    std::vector<std::unique_ptr<CRtuSlave>> m_stationSlaves;
    wxTimer m_watch;
    int m_nWatched = 0;
    std::unique_ptr<CScriptedAnswers> m_answers;
    CMainFrame* m_pFrame = nullptr;
    std::unique_ptr<CCommSettingsDlg> m_pLogic;
    CCommSettingsView* m_pSettings = nullptr;
    wxTimer m_step;
    int m_nStep = 0;
    bool m_bOk = false;
    CGuiScratch m_scratch;
    CWxDesktop m_desktop;
    // The slave works on this drive by reference. Members are destroyed in reverse order, so the
    // slave declared after it goes first.
    std::unique_ptr<CDriveModel> m_drive;
    std::unique_ptr<CRtuSlave> m_slave;
    wxString m_out;
    // Failure is the starting value; it turns to 0 at the end of Download, if the three pictures
    // were written.
    int m_nResult = 1;
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(CScreenshotApp);

int main(int argc, char** argv)
{
    // This must be set before GTK starts, which is why the program has its own main; it keeps the
    // accessibility bridge from loading.
    setenv("NO_AT_BRIDGE", "1", 1);
    return wxEntry(argc, argv);
}
