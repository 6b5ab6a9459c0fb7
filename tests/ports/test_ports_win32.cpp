// What the port table, the port list and the advice around them say on Windows: in
// Windows' own words, with nothing of Linux's (lsusb, udev, /dev, the kernel).

#include "platform/ShownPath.h"
#include "serial/LineSettings.h"
#include "serial/Rs485.h"
#include "usb/UsbStatus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
const char* const kLinuxWords[] = {"lsusb", "udev", "/dev/", "kernel", "Linux", "dialout", "ttyS"};

void ExpectWindowsWords(const std::string& text)
{
    for (const char* word : kLinuxWords)
        EXPECT_EQ(text.find(word), std::string::npos) << "\"" << word << "\" in: " << text;
}

TEST(WindowsWordingTest, AdviceNamesWindowsThingsOnly)
{
    struct Case
    {
        std::string text;
        const char* needs;  // what a Windows user is pointed at
    };
    const Case cases[] = {
        {UsbStatusText(USB_ERR_ACCESS_DENIED), "WinUSB"},
        {UsbStatusText(USB_ERR_NOT_SUPPORTED), "WinUSB"},
        {UsbIdsSource(), "Device Manager"},
        {Rs485ModeName(), "RTS toggle"},
        {StopBitsLimitText(), "5 data bits"},
        {UsbStatusText(USB_ERR_TIMEOUT), "timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ExpectWindowsWords(c.text);
        EXPECT_NE(c.text.find(c.needs), std::string::npos);
    }
    // A USB drive has no device node to show.
    EXPECT_EQ(UsbDeviceNode(1, 4), "");
}

TEST(WindowsWordingTest, PathsAreShownWithBackslashes)
{
    const struct
    {
        const char* path;
        const char* shown;
    } cases[] = {
        {"C:/Users/J\xc3\xb6rg/AppData/Roaming/Brisel/Brisel.INI",
         "C:\\Users\\J\xc3\xb6rg\\AppData\\Roaming\\Brisel\\Brisel.INI"},
        {"C:\\Users/x\\Brisel/Brisel.INI", "C:\\Users\\x\\Brisel\\Brisel.INI"},
        {"\\\\server/share/Brisel.INI", "\\\\server\\share\\Brisel.INI"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShownPath(c.path), c.shown);
}
}
