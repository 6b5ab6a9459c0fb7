// The main window driven through the X server as a user drives it: Escape in an
// open menu or list closes that alone; on the window itself it closes the window.

#include "GuiFixtures.h"
#include "GuiTest.h"

#include "app/CDownloaderApp.h"
#include "app/Resources.h"
#include "gui/CMainFrame.h"
#include "gui/CWxDesktop.h"

#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

namespace {

struct MainWindowInput : testing::Test
{
    CGuiScratch scratch;
    CWxDesktop desktop;
    wxWeakRef<CMainFrame> frame;
    int menusOpened = 0;
    int menusClosed = 0;

    void SetUp() override
    {
        SetDesktop(&desktop);
        theApp() = CDownloaderApp{};
        frame = new CMainFrame(desktop);
        frame->Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& e) {
            ++menusOpened;
            e.Skip();
        });
        frame->Bind(wxEVT_MENU_CLOSE, [this](wxMenuEvent& e) {
            ++menusClosed;
            e.Skip();
        });
        frame->Show();
        frame->Raise();
        ASSERT_TRUE(PumpUntil([this] { return frame->IsShownOnScreen(); }));
        FlushEvents();
    }

    void TearDown() override
    {
        if (frame)
            frame->Close(true);
        FlushEvents();
        SetDesktop(nullptr);
    }

    // Clicks the "&File" title of the menu bar with the pointer.
    void ClickFileMenu(wxUIActionSimulator& sim)
    {
        const wxRect bar = frame->GetMenuBar()->GetScreenRect();
        ASSERT_GT(bar.height, 0);
        sim.MouseMove(bar.x + 14, bar.y + bar.height / 2);
        FlushEvents();
        sim.MouseClick();
    }

    void PressEscape(wxUIActionSimulator& sim)
    {
        sim.Char(WXK_ESCAPE);
        // Time for the toolkit to act on it, whatever it does.
        PumpUntil([] { return false; }, 300);
    }
};

TEST_F(MainWindowInput, EscapeInAMenuOpenedWithTheMouseClosesOnlyTheMenu)
{
    wxUIActionSimulator sim;
    ClickFileMenu(sim);
    ASSERT_TRUE(PumpUntil([this] { return menusOpened > 0; })) << "the menu never opened";
    PressEscape(sim);
    ASSERT_TRUE(frame) << "Escape in the menu closed the program";
    EXPECT_TRUE(frame->IsShown());
    EXPECT_TRUE(PumpUntil([this] { return menusClosed > 0; })) << "the menu stayed open";

    // Escape on the window itself, no menu open: the window closes, as a dialog does.
    frame->SetFocus();
    PressEscape(sim);
    EXPECT_TRUE(PumpUntil([this] { return !frame; })) << "Escape left the main window open";
}

TEST_F(MainWindowInput, EscapeInTheOpenEquipmentListClosesOnlyTheList)
{
    wxUIActionSimulator sim;
    wxWindow* list = frame->GetItem(IDC_EQUIPMENT);
    const wxString before = dynamic_cast<wxChoice*>(list)->GetStringSelection();
    const wxRect rect = list->GetScreenRect();
    sim.MouseMove(rect.x + rect.width / 2, rect.y + rect.height / 2);
    FlushEvents();
    sim.MouseClick();
    PumpUntil([] { return false; }, 300);  // the list's popup opens
    PressEscape(sim);
    ASSERT_TRUE(frame) << "Escape in the open list closed the program";
    EXPECT_EQ(dynamic_cast<wxChoice*>(list)->GetStringSelection(), before);

    // The popup is gone: the next Escape is the window's.
    PressEscape(sim);
    EXPECT_TRUE(PumpUntil([this] { return !frame; })) << "Escape left the main window open";
}

} // namespace
