/*
 * Checks the USB id list from its text form to its effect on the port diagnosis. The first test
 * parses and formats lists directly. The second writes a profile below a temporary
 * XDG_CONFIG_HOME, lets CDownloaderApp load and bind it, and then reads the result from
 * LibusbDriver() and DiagnoseUsbPort. The environment variable and the driver's list are shared by
 * the whole process, so the test resets the list at its start and restores the variable at its
 * end.
 */
#include "app/CDownloaderApp.h"
#include "platform/ProgramFolders.h"
#include "usb/CLibusbDriver.h"
#include "usb/UsbDeviceIds.h"
#include "usb/UsbProbe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TEST(UsbDeviceIds, ParseTheProfileForm)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::vector<UsbDeviceId> ids;
    };
    // An empty or blank list is valid and holds no ids. Otherwise both halves need one to four hex
    // digits in either case, without a 0x prefix, and a trailing comma is an error.
    const Case cases[] = {
        {"", true, {}},
        {"  ", true, {}},
        {"1234:5678", true, {{0x1234, 0x5678}}},
        {"abcd:EF01, 0403:6001", true, {{0xABCD, 0xEF01}, {0x0403, 0x6001}}},
        {"1:2", true, {{0x0001, 0x0002}}},
        {"12345:0001", false, {}},
        {"1234-5678", false, {}},
        {"1234:", false, {}},
        {"1234:5678,", false, {}},
        {"xyz0:0001", false, {}},
        {"0x12:0001", false, {}},
    };
    for (const Case& c : cases) {
        std::string error;
        auto ids = ParseUsbDeviceIds(c.text, &error);
        EXPECT_EQ(ids.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*ids, c.ids) << c.text;
            EXPECT_TRUE(error.empty());
        } else {
            EXPECT_NE(error.find("VVVV:PPPP"), std::string::npos) << error;
        }
    }
    // Output is padded to four upper-case digits, so 0x12 becomes 0012.
    EXPECT_EQ(FormatUsbDeviceIds({{0xABCD, 0x0001}, {0x12, 0x34}}), "ABCD:0001,0012:0034");
}

// The profile's list is what the libusb backend opens; a broken list opens nothing,
// and the port's diagnosis names the bad entry instead of calling the list empty.
TEST(UsbDeviceIds, TheProfileFillsTheBackend)
{
    namespace fs = std::filesystem;
    // The process id keeps test runs at the same time out of each other's folder.
    const fs::path root = fs::temp_directory_path() / ("brisel-usb-ids-" + std::to_string(::getpid()));
    fs::create_directories(root / "brisel");
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // setenv may invalidate the pointer from getenv, so the value is copied first; old then serves
    // just to tell unset from set.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);

    auto load = [&](const char* devices) {
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the app reads it. Opening it also empties the profile of the previous call.
        std::ofstream(GetProfilePath()) << "[USB]\nDevices=" << devices << "\n";
        CDownloaderApp app;
        app.LoadProfileSettings();
        app.BindDevices();
        return app.m_strUsbDevices;
    };
    LibusbDriver().SetDeviceIds({});
    EXPECT_EQ(load("1234:5678,0403:6001"), "1234:5678,0403:6001");
    const std::vector<UsbDeviceId> expected{{0x1234, 0x5678}, {0x0403, 0x6001}};
    EXPECT_EQ(LibusbDriver().GetDeviceIds(), expected);
    EXPECT_EQ(LibusbDriver().GetDeviceIdsProblem(), "");
    const struct
    {
        // In the second list the first id is good, yet the whole list is dropped and the message
        // quotes just "zz:1".
        const char* list;
        const char* entry;
    } bads[] = {{"not an id", "not an id"}, {"1234:5678,zz:1", "zz:1"}};
    for (const auto& [bad, entry] : bads) {
        SCOPED_TRACE(bad);
        load(bad);
        EXPECT_TRUE(LibusbDriver().GetDeviceIds().empty());
        // Taken before ConfigureUsbDeviceIds runs below, so the text stems from the profile that
        // load has bound.
        const std::string said = DiagnoseUsbPort();
        EXPECT_EQ(said, ConfigureUsbDeviceIds(bad)) << "one text for the window and the CLI";
        EXPECT_NE(said.find("section [USB], key Devices"), std::string::npos) << said;
        EXPECT_NE(said.find(std::string("\"") + entry + "\" is not of the form VVVV:PPPP"), std::string::npos) << said;
        EXPECT_EQ(said.find("No USB device ids are configured"), std::string::npos) << said;
    }

    // An empty list is not a broken one: it clears the problem left by the last bad list.
    load("");
    EXPECT_EQ(LibusbDriver().GetDeviceIdsProblem(), "");
    // Without ids nothing is ever looked at, and the user is told where to put them.
    EXPECT_NE(DiagnoseUsbPort().find("No USB device ids are configured"), std::string::npos);
    EXPECT_NE(DiagnoseUsbPort().find("[USB], key Devices"), std::string::npos);
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root);
}

}  // namespace
