// Runs every GUI case inside one wx main loop: wx is initialised once, windows of
// one case are gone before the next, and the loop stays alive in between.

#include "GuiTest.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/statbmp.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <dlfcn.h>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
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

// The screen's pixels in r, read from the X server through GDK, whose functions wx
// has loaded (wxScreenDC on GTK 3 keeps serving its first picture). Each pixel is
// handed to look (red, green, blue, x, y); false when the screen cannot be read.
static bool LookAtScreen(const wxRect& r, const std::function<void(const unsigned char*, int, int)>& look)
{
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
    if (!root || !grab || !pixels || !stride || !channels || !unref || r.width <= 0 || r.height <= 0)
        return false;
    void* picture = grab(root(), r.x, r.y, r.width, r.height);
    if (!picture)
        return false;
    const unsigned char* p = pixels(picture);
    const int rowBytes = stride(picture), n = channels(picture);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            look(p + y * rowBytes + x * n, x, y);
    unref(picture);
    return true;
}

// Blue well above red: a bar's highlight, not its trough.
static bool IsHighlight(const unsigned char* px)
{
    return px[2] > px[0] + 60;
}

double DrawnBarFill(wxWindow* gauge)
{
    const wxRect r = gauge->GetScreenRect();
    std::vector<int> lit(static_cast<std::size_t>(std::max(0, r.height)));
    if (!LookAtScreen(r, [&](const unsigned char* px, int, int y) { lit[static_cast<std::size_t>(y)] += IsHighlight(px); }))
        return -1.0;
    const int best = lit.empty() ? 0 : *std::max_element(lit.begin(), lit.end());
    return static_cast<double>(best) / r.width;
}

int DrawnBarHeight(wxWindow* gauge)
{
    const wxRect r = gauge->GetScreenRect();
    std::vector<int> lit(static_cast<std::size_t>(std::max(0, r.height)));
    if (!LookAtScreen(r, [&](const unsigned char* px, int, int y) { lit[static_cast<std::size_t>(y)] += IsHighlight(px); }))
        return -1;
    // Rows lit for most of the bar's width.
    return static_cast<int>(std::count_if(lit.begin(), lit.end(), [&](int n) { return n > r.width / 2; }));
}

double LightShare(const wxRect& rect)
{
    long light = 0;
    if (!LookAtScreen(rect, [&](const unsigned char* px, int, int) { light += px[0] > 160 && px[1] > 160 && px[2] > 160; }))
        return -1.0;
    return static_cast<double>(light) / (static_cast<double>(rect.width) * rect.height);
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
    setenv("NO_AT_BRIDGE", "1", 1);
    // GLib works out the user's folders once, at their first use, which may fall in a
    // case whose scratch folder is the profile's: GTK would then write its settings
    // there after the case removed it. They are fixed to a folder of the run first.
    char folder[] = "/tmp/brisel-gui-toolkit-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string toolkit = folder;
    setenv("XDG_CONFIG_HOME", (toolkit + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (toolkit + "/cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (toolkit + "/data").c_str(), 1);
    g_get_user_config_dir();
    g_get_user_cache_dir();
    g_get_user_data_dir();
    wxApp::SetInstance(new CGuiTestApp);
    const int rc = wxEntry(argc, argv);
    std::error_code ec;
    std::filesystem::remove_all(toolkit, ec);
    return rc != 0 ? rc : g_result;
}
