// How a path is fitted into the File Name box's lines: the folders give way in
// their middle, the file name last; lines are broken where they are full.

#include "GuiTest.h"

#include "gui/PathFitting.h"

#include <string>
#include <vector>

namespace {

const wxString kEllipsis = wxString::FromUTF8("\xE2\x80\xA6");

TEST(PathFitting, TheFoldersGiveWayBeforeTheName)
{
    const struct
    {
        const char* path;
        std::size_t room;  // characters that fit
        const char* ends;  // what the shown text ends with
        bool cut;
    } cases[] = {
        {"/a/b/c.mot", 20, "/a/b/c.mot", false},
        {"/home/user/Projects/Line3/Drives/RVK40/V3.00/RV40D.mot", 30, "/RV40D.mot", true},
        {"/home/user/Projects/Line3/Drives/RVK40/V3.00/RV40D.mot", 11, "/RV40D.mot", true},
        // Not even "…/NAME" fits: the name too gives way in its middle.
        {"/x/a-name-much-longer-than-the-room-it-gets.mot", 20, "gets.mot", true},
        {"a-name-without-any-folder-at-all.mot", 10, ".mot", true},
        {"C:\\Firmware\\Line 3\\Drives\\RV40D.mot", 20, "\\RV40D.mot", true},
        {"/srv/fw/RV40D.mot", 0, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const wxString path = wxString::FromUTF8(c.path);
        const wxString shown = ShortenPathToFit(path, [&](const wxString& s) { return s.length() <= c.room; });
        EXPECT_TRUE(shown.EndsWith(wxString::FromUTF8(c.ends))) << shown.utf8_string();
        EXPECT_EQ(shown.Contains(kEllipsis), c.cut) << shown.utf8_string();
        if (c.room == 0) {
            EXPECT_EQ(shown, kEllipsis);
        } else {
            // The longest form that fits: nothing was given up for nothing.
            EXPECT_EQ(shown.length(), std::min(path.length(), c.room)) << shown.utf8_string();
        }
        if (c.cut && c.room > 0) {  // what is kept is the path's own start and end
            EXPECT_TRUE(path.StartsWith(shown.BeforeFirst(kEllipsis[0]))) << shown.utf8_string();
        }
    }
}

TEST(PathFitting, LinesBreakWhereTheyAreFull)
{
    const struct
    {
        std::vector<int> widths;  // of the first 1, 2, … characters
        int width;
        std::vector<std::size_t> starts;
    } cases[] = {
        {{}, 100, {0}},
        {{10, 20, 30, 40, 50, 60}, 25, {0, 2, 4}},
        {{10, 20, 30, 40, 50, 60}, 30, {0, 3}},
        {{10, 20, 30, 40, 50, 60}, 60, {0}},
        // A character wider than a line stands on one of its own.
        {{30, 40, 75}, 20, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WrapLineStarts(c.widths, c.width), c.starts) << c.width;
    }
    EXPECT_EQ(BreakLines("abcdef", {0, 2, 4}), "ab\ncd\nef");
    EXPECT_EQ(BreakLines("abcdef", {0}), "abcdef");
}

} // namespace
