// Each case touches one dependency far enough that a missing symbol, a wrong thread
// model or a library built for the wrong platform shows.
// libusb.h includes the old <winsock.h>, which wx's <winsock2.h> warns about unless it
// came first.
#include <winsock2.h>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>
#include <libusb.h>
#include <unzip.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/mstream.h>
#include <wx/string.h>
#include <zip.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

TEST(Runtime, JthreadMutexAndFilesystem)
{
    std::atomic<int> count{0};
    std::mutex m;
    {
        // The vector's destructor joins all four threads at the closing brace, so the count is
        // final when it is compared with 4.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] { std::scoped_lock lock(m); ++count; });
    }
    EXPECT_EQ(count, 4);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::temp_directory_path()));
}

TEST(WxWidgets, PngRoundTripThroughZlibAndLibpng)
{
    wxInitializer init;
    ASSERT_TRUE(init.IsOk());
    // wxImage takes ownership of the handler; without one for PNG, both the save and the load
    // below would fail.
    wxImage::AddHandler(new wxPNGHandler);
    wxImage image(3, 2);
    // The last pixel of the 3 by 2 image, so a wrong row or column order shows.
    image.SetRGB(2, 1, 10, 20, 30);
    wxMemoryOutputStream out;
    ASSERT_TRUE(image.SaveFile(out, wxBITMAP_TYPE_PNG));
    wxMemoryInputStream in(out);
    wxImage back(in, wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(back.IsOk());
    EXPECT_EQ(back.GetGreen(2, 1), 20);
    // Two UTF-8 bytes decode to one character.
    EXPECT_EQ(wxString::FromUTF8("\xc3\xa9").Length(), 1u);
}

TEST(Libusb, InitialisesWithTheWindowsBackend)
{
    libusb_context* ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), 0);
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    EXPECT_GE(n, 0);
    // A negative count is an error code and leaves no list to free. The 1 also drops the reference
    // held on each device, which has to happen before libusb_exit.
    if (n >= 0)
        libusb_free_device_list(list, 1);
    EXPECT_FALSE(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG));
    libusb_exit(ctx);
}

TEST(Minizip, WritesAndReadsBackAnArchive)
{
    const auto path = (std::filesystem::temp_directory_path() / "brisel-deps-smoke.zip").string();
    // Creates the archive afresh, so a file left by a run that stopped early does no harm.
    zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    const std::string text = "S00600004844521B\n";
    ASSERT_EQ(zipOpenNewFileInZip(zf, "a.s19", nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9), ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, text.data(), static_cast<unsigned>(text.size())), ZIP_OK);
    zipCloseFileInZip(zf);
    // Closing writes the central directory, without which unzOpen could not read the archive.
    zipClose(zf, nullptr);

    unzFile uf = unzOpen(path.c_str());
    ASSERT_NE(uf, nullptr);
    ASSERT_EQ(unzLocateFile(uf, "a.s19", 0), UNZ_OK);
    ASSERT_EQ(unzOpenCurrentFile(uf), UNZ_OK);
    // Zeroed and longer than the 17 bytes of text, so what is read ends in a null for the string
    // comparison.
    char buf[64] = {};
    EXPECT_EQ(unzReadCurrentFile(uf, buf, sizeof buf), static_cast<int>(text.size()));
    unzCloseCurrentFile(uf);
    unzClose(uf);
    EXPECT_EQ(std::string(buf), text);
    // Windows refuses to delete an open file, so this follows unzClose.
    std::filesystem::remove(path);
}

TEST(HeaderOnly, Cli11)
{
    CLI::App app{"smoke"};
    int baud = 0;
    app.add_option("--baud", baud);
    const char* argv[] = {"smoke", "--baud", "19200"};
    // The count includes the program name; a parse error throws, which fails the test.
    app.parse(3, argv);
    EXPECT_EQ(baud, 19200);
}

TEST(Win32, RunsAsAWindowsProcess)
{
    // Windows gives id 0 to the idle process, never to a program.
    EXPECT_NE(GetCurrentProcessId(), 0u);
}
