// Runs every GUI case inside one wx main loop: wx is initialised once, windows of
// one case are gone before the next, and the loop stays alive in between.

#include "GuiTest.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/statbmp.h>

#include <algorithm>
#include <chrono>
#include <dlfcn.h>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Runs the googletest cases from inside a live wx main loop and gives them helpers to pump events
// and read what is drawn. main hands control to wxEntry, whose OnInit queues the test run; the
// queued call stores its result here and ends the loop, and main turns that into the exit code.
// The initial 1 makes a run that ends before the tests finish count as failed. FlushEvents and
// PumpUntil use the active loop, so they work only from code running inside it.
int g_result = 1;

// A wx assertion becomes a non-fatal failure at the wx source position, so the case carries on
// after it.
void OnWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "wx assertion in " << func.utf8_string() << ": " << cond.utf8_string() << " " << msg.utf8_string();
}

class CGuiTestApp : public wxApp
{
public:
    bool OnInit() override
    {
        // A log window would wait for a click nobody gives.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        wxSetAssertHandler(OnWxAssert);
        // Cases destroy their last frame; that must not end the loop the next case needs.
        SetExitOnFrameDelete(false);
        // OnInit runs before the main loop does, so the tests are queued until a loop is active.
        CallAfter([this] {
            g_result = RUN_ALL_TESTS();
            ExitMainLoop();
        });
        return true;
    }
};

} // namespace

// With 120 lit pixels of 200 in the fullest row the result is 0.6. A missing GDK function or a
// failed grab gives -1.0, outside the valid range.
double DrawnBarFill(wxWindow* gauge)
{
    // wxScreenDC on GTK 3 keeps serving its first picture: read the X server
    // through GDK, whose functions wx has loaded.
    using RootWindow = void* (*)();
    using FromWindow = void* (*)(void*, int, int, int, int);
    using Pixels = unsigned char* (*)(void*);
    using Int = int (*)(void*);
    using Unref = void (*)(void*);
    const auto root = reinterpret_cast<RootWindow>(dlsym(RTLD_DEFAULT, "gdk_get_default_root_window"));
    const auto grab = reinterpret_cast<FromWindow>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_from_window"));
    const auto pixels = reinterpret_cast<Pixels>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_pixels"));
    const auto stride = reinterpret_cast<Int>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_rowstride"));
    const auto channels = reinterpret_cast<Int>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_n_channels"));
    const auto unref = reinterpret_cast<Unref>(dlsym(RTLD_DEFAULT, "g_object_unref"));
    if (!root || !grab || !pixels || !stride || !channels || !unref)
        return -1.0;
    const wxRect r = gauge->GetScreenRect();
    void* picture = grab(root(), r.x, r.y, r.width, r.height);
    if (!picture)
        return -1.0;
    const unsigned char* p = pixels(picture);
    const int rowBytes = stride(picture), n = channels(picture);
    int best = 0;
    for (int y = 0; y < r.height; ++y) {
        int lit = 0;
        for (int x = 0; x < r.width; ++x) {
            // Rows may be padded, so they are stepped by the stride and not by width times
            // channels.
            const unsigned char* px = p + y * rowBytes + x * n;
            if (px[2] > px[0] + 60)  // blue well above red: the highlight, not the trough
                ++lit;
        }
        best = std::max(best, lit);
    }
    // The pixels belong to the picture, so it is released only after the scan.
    unref(picture);
    return static_cast<double>(best) / r.width;
}

wxBitmap BoxIcon(wxDialog* box)
{
    std::vector<wxWindow*> pending{box};
    while (!pending.empty()) {
        wxWindow* w = pending.back();
        pending.pop_back();
        if (auto* icon = dynamic_cast<wxStaticBitmap*>(w))
            return icon->GetBitmap();
        for (wxWindow* child : w->GetChildren())
            pending.push_back(child);
    }
    return wxBitmap();
}

// Handling one kind of work can create another, so rounds repeat until a quiet one. The cap of
// 1000 stops handlers that keep asking for more.
void FlushEvents()
{
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    for (int round = 0; round < 1000; ++round) {
        bool any = false;
        while (loop->Pending()) {
            loop->Dispatch();
            any = true;
        }
        if (wxTheApp->HasPendingEvents()) {
            wxTheApp->ProcessPendingEvents();
            any = true;
        }
        if (loop->ProcessIdle())
            any = true;
        if (!any)
            break;
    }
}

// The deadline is checked between flushes, so a slow handler can overrun it.
bool PumpUntil(const std::function<bool()>& done, unsigned timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        FlushEvents();
        if (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return RUN_ALL_TESTS();  // discovery needs no display
    // Keeps GTK from loading the accessibility bridge; it has to be set before wxEntry starts GTK.
    setenv("NO_AT_BRIDGE", "1", 1);
    wxApp::SetInstance(new CGuiTestApp);
    const int rc = wxEntry(argc, argv);
    return rc != 0 ? rc : g_result;
}
