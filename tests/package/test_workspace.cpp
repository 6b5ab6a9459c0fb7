// The workspace around the extraction: one per instance, deleting it, listing it,
// writing the image file into it, and the rules that turn the listing into a
// transfer list.

#include "CPackageBuilder.h"
#include "CScratchFolder.h"
#include "common/FileSizeLimit.h"
#include "firmware/PackageWorkspace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Another process holding a workspace's lock, as a running instance does, until
// the object goes.
class CLockHolder
{
public:
    // The constructor returns only after the child has reported on its lock, so a test never races
    // with it. If a pipe cannot be made, the members keep their defaults and IsLocked() answers
    // false.
    explicit CLockHolder(const std::string& folder)
    {
        // ready carries one byte from the child to the parent. Nothing is ever sent through
        // release: the child waits on it until the parent's end closes.
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        m_pid = ::fork();
        // The child has to drop its copy of release[1] first: as long as it held a write end
        // itself, its read of release[0] would never see the end of the pipe.
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // flock needs no write access, so a folder opened read-only will do. The lock belongs
            // to this open descriptor, which stays open until the child exits.
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            const char locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? '1' : '0';
            (void)!::write(ready[1], &locked, 1);
            // This read blocks until the parent closes its end, then returns 0. _exit then ends
            // the child without running the exit handlers it inherited from the test program.
            char c;
            (void)!::read(release[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // The only write end left open; the child lives, and holds the lock, as long as this
        // descriptor does.
        m_nRelease = release[1];
        char locked = '0';
        // After a failed fork no writer is left on the pipe, so the read returns 0 instead of
        // blocking and m_bLocked stays false.
        m_bLocked = ::read(ready[0], &locked, 1) == 1 && locked == '1';
        ::close(ready[0]);
    }
    // The pipe is closed before the wait; the other way round both processes would wait for each
    // other. Once waitpid returns the child is gone and its lock with it, so code after the
    // holder's scope can count on a free folder.
    ~CLockHolder()
    {
        if (m_nRelease >= 0)
            ::close(m_nRelease);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    bool IsLocked() const { return m_bLocked; }

private:
    pid_t m_pid = -1;
    int m_nRelease = -1;
    bool m_bLocked = false;
};

// Tries the lock through a descriptor of its own. flock tells open descriptors apart, not
// processes, so a lock this very process holds through another open counts as well. A folder that
// cannot be opened gives false.
bool IsLockedByOthers(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    // LOCK_NB makes a held lock fail at once instead of blocking the test. If the lock is obtained
    // after all, closing fd gives it back.
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0)
        ::close(fd);
    return locked;
}

class Workspace : public ::testing::Test
{
protected:
    // Has to stay the first member: the two paths below are initialised from it, in order of
    // declaration.
    CScratchFolder m_scratch;
    // The folder operations work on any folder; the instance's own one comes from
    // ExtractPackage.
    std::string m_strWork = m_scratch.Path("work");
    std::string m_strCache = m_scratch.Path("cache/brisel");

    void SetUp() override { fs::create_directories(m_strWork); }
    // Creates the parents too, so a nested name such as "Sub/App.mot" needs no preparation.
    void Touch(const std::string& relative, const std::string& bytes = "x")
    {
        const fs::path p = fs::path(m_strWork) / relative;
        fs::create_directories(p.parent_path());
        WriteWholeFile(p.string(), bytes);
    }
};
}

TEST_F(Workspace, EachPackageGetsAFreshPrivateLockedFolderInTheCache)
{
    const std::string package = m_scratch.Path("p.fw");
    CPackageBuilder zip(package);
    zip.AddFile("a.bin", "a");
    zip.Close();

    ASSERT_TRUE(ExtractPackage(package));
    const std::string first = GetTempFolder();
    EXPECT_EQ(fs::path(first).parent_path(), m_strCache);
    EXPECT_TRUE(fs::path(first).filename().string().starts_with("TEMP-")) << first;
    struct stat info{};
    // lstat does not follow links, so a link to a folder would fail the S_ISDIR check below.
    ASSERT_EQ(::lstat(first.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask takes in the set-id and sticky bits besides the nine permission bits, so the mode
    // must be exactly 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(IsLockedByOthers(first));
    EXPECT_EQ(ReadWholeFile(first + "/a.bin"), "a");

    // The next Open takes a new name; the old folder is gone with its lock.
    ASSERT_TRUE(ExtractPackage(package));
    EXPECT_NE(GetTempFolder(), first);
    // symlink_status looks at the name itself; plain exists() follows links and would miss a
    // dangling one left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(first)));
    // One entry in the whole cache: the new workspace is there and the old one left nothing under
    // another name either.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_strCache), fs::directory_iterator()), 1);

    const std::string second = GetTempFolder();
    RemovePackageWorkspace();
    EXPECT_EQ(GetTempFolder(), "");
    EXPECT_FALSE(fs::exists(second));
    // No workspace is held any more, and the call must cope with that.
    RemovePackageWorkspace();
}

TEST_F(Workspace, StartUpRemovesWorkspacesOfDeadInstancesOnly)
{
    const std::string precious = m_scratch.Path("precious");
    fs::create_directories(precious);
    WriteWholeFile(precious + "/keep.txt", "keep");
    // The file's content is the folder's own name, so a later comparison shows that this very
    // folder was left untouched.
    const auto Folder = [&](const std::string& name) {
        fs::create_directories(m_strCache + "/" + name + "/sub");
        WriteWholeFile(m_strCache + "/" + name + "/sub/file.bin", name);
        return m_strCache + "/" + name;
    };
    const std::string stale = Folder("TEMP-dead01");
    // Without write permission on sub its file cannot be unlinked by an ordinary user, so the
    // clean-up has to deal with the mode before it can remove the tree.
    fs::permissions(stale + "/sub", fs::perms::owner_read | fs::perms::owner_exec);
    const std::string live = Folder("TEMP-live01");
    // Near misses of the workspace name: no suffix, a suffix of eight characters where dead01 has
    // six, and another word altogether. Nobody holds a lock on them, so the name alone must keep
    // them.
    const std::string notOurs[] = {Folder("TEMP"), Folder("TEMP-toolong1"), Folder("notes")};
    // The link has a fitting name and no lock. It must neither be removed nor lead the clean-up
    // into precious.
    fs::create_directory_symlink(precious, m_strCache + "/TEMP-link01");

    {
        CLockHolder instance(live);
        ASSERT_TRUE(instance.IsLocked());
        // This process has extracted nothing here, so the call's only work is the sweep through
        // the cache.
        RemovePackageWorkspace();
        EXPECT_FALSE(fs::exists(stale));
        EXPECT_EQ(ReadWholeFile(live + "/sub/file.bin"), "TEMP-live01");
        for (const std::string& folder : notOurs)
            EXPECT_TRUE(fs::exists(folder)) << folder;
        EXPECT_TRUE(fs::is_symlink(m_strCache + "/TEMP-link01"));
        EXPECT_EQ(ReadWholeFile(precious + "/keep.txt"), "keep");
    }
    // Its instance ended: now it is a dead one's.
    RemovePackageWorkspace();
    EXPECT_FALSE(fs::exists(live));
}

TEST_F(Workspace, DeleteFolderRemovesLinksNotWhatTheyPointAt)
{
    const std::string outside = m_scratch.Path("precious");
    fs::create_directories(outside + "/inner");
    WriteWholeFile(outside + "/keep.txt", "keep");
    WriteWholeFile(outside + "/inner/keep.txt", "keep");
    Touch("sub/a.bin");
    fs::create_directory_symlink(outside, m_strWork + "/sub/dir-link");
    fs::create_symlink(outside + "/keep.txt", m_strWork + "/file-link");
    // exists() reports false for this link. A deletion that relied on it would skip the link and
    // then fail on a folder that is not empty.
    fs::create_symlink(m_scratch.Path("nowhere"), m_strWork + "/dangling");

    DeleteFolder(m_strWork);
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_strWork)));
    EXPECT_EQ(ReadWholeFile(outside + "/keep.txt"), "keep");
    EXPECT_EQ(ReadWholeFile(outside + "/inner/keep.txt"), "keep");
}

TEST_F(Workspace, DeleteFolderOnALinkedWorkspaceRemovesOnlyTheLink)
{
    // Clears away the folder SetUp made, so that the link can take its name.
    DeleteFolder(m_strWork);
    const std::string outside = m_scratch.Path("precious");
    fs::create_directories(outside);
    WriteWholeFile(outside + "/keep.txt", "keep");
    fs::create_directory_symlink(outside, m_strWork);

    DeleteFolder(m_strWork);
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_strWork)));
    EXPECT_EQ(ReadWholeFile(outside + "/keep.txt"), "keep");
}

TEST_F(Workspace, ReadOnlyMembersDoNotBlockTheNextPackage)
{
    const std::string first = m_scratch.Path("first.fw");
    CPackageBuilder(first).AddFile("RO/locked/file.bin", "x").AddFile("top.bin", "x").Close();
    ASSERT_TRUE(ExtractPackage(first));
    const std::string old = GetTempFolder();
    // The modes are set from the inside out: once RO has none, nothing below it can be reached by
    // an ordinary user.
    fs::permissions(old + "/top.bin", fs::perms::owner_read);
    fs::permissions(old + "/RO/locked/file.bin", fs::perms::owner_read);
    fs::permissions(old + "/RO/locked", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(old + "/RO", fs::perms::none);

    const std::string package = m_scratch.Path("next.fw");
    CPackageBuilder zip(package);
    zip.AddFile("next.bin", "next");
    zip.Close();
    EXPECT_TRUE(RunWithFilePermissions([&] {
        // The order of the terms matters: the second and third look at what the extraction has
        // left, and GetTempFolder() names the new workspace only after it.
        return ExtractPackage(package) == TRUE && !fs::exists(fs::symlink_status(old)) &&
               ReadWholeFile(GetTempFolder() + "/next.bin") == "next";
    }));
}

TEST_F(Workspace, DeleteFolderOfNothingIsHarmless)
{
    DeleteFolder(m_strWork);
    // The second call meets a path that no longer exists. The parent folder must survive both.
    DeleteFolder(m_strWork);
    EXPECT_FALSE(fs::exists(m_strWork));
    EXPECT_TRUE(fs::exists(m_scratch.Root()));
}

TEST_F(Workspace, ListFilesSortsByUpperCasedNameAndExpandsFoldersInPlace)
{
    for (const char* f : {"zeta.bin", "ab.bin", "a_b.bin", "Alpha.bin", "beta/two.txt", "beta/One.txt",
                          "BETA.TXT", "Gamma/Deep/x.MOT", "Gamma/a.txt", "Empty/"}) {
        // "Empty/" becomes a folder without files, which must appear among the folders though it
        // adds nothing to the files.
        if (std::string(f).ends_with('/'))
            fs::create_directories(m_strWork + "/" + f);
        else
            Touch(f);
    }
    fs::create_symlink(m_strWork + "/zeta.bin", m_strWork + "/link.bin");
    // Points back at the listed folder, so a listing that followed links would descend for ever.
    // Neither link may appear in the results.
    fs::create_directory_symlink(m_strWork, m_strWork + "/loop");

    std::vector<std::string> files, folders;
    ListFiles(m_strWork, files, &folders);
    const std::string w = m_strWork + "/";
    // '_' sorts after the upper-case letters (a_b.bin would come first by the
    // lower-case names); a folder sorts by its own name, so BETA before BETA.TXT.
    const std::vector<std::string> expected = {
        w + "ab.bin",       w + "Alpha.bin",        w + "a_b.bin",   w + "beta/One.txt", w + "beta/two.txt",
        w + "BETA.TXT",     w + "Gamma/a.txt",      w + "Gamma/Deep/x.MOT", w + "zeta.bin",
    };
    // By upper-cased name, AB.BIN comes before ALPHA.BIN because 'B' is less than 'L', and A_B.BIN
    // follows because '_' is 0x5F and 'L' 0x4C. BETA is a prefix of BETA.TXT, so the folder's
    // files come first.
    EXPECT_EQ(files, expected);
    // The listed folder itself leads, and a parent stands before its sub-folders.
    const std::vector<std::string> expectedFolders = {m_strWork, w + "beta", w + "Empty", w + "Gamma",
                                                      w + "Gamma/Deep"};
    EXPECT_EQ(folders, expectedFolders);
}

TEST_F(Workspace, WriteImageFileWritesBesideTheGivenFile)
{
    // The zero byte and the line-end bytes would be cut off or changed if the image were written
    // as text.
    const std::vector<BYTE> image = {0x00, 0xFF, 0x10, 0x0A, 0x0D, 0x1A};
    Touch("Sub/App.mot");
    const std::string written = WriteImageFile(image, m_strWork + "/Sub/App.mot", kPackageImageName);
    // Only the folder of the given path is used; its file name gives way to the image name.
    EXPECT_EQ(written, m_strWork + "/Sub/$FILE125.BIN");
    EXPECT_EQ(ReadWholeFile(written), std::string(image.begin(), image.end()));

    // A longer file of the same name is truncated to the image.
    Touch("Sub/$FILE125.BIN", std::string(100, 'z'));
    EXPECT_EQ(WriteImageFile(image, m_strWork + "/Sub/App.mot", kPackageImageName), written);
    EXPECT_EQ(ReadWholeFile(written).size(), image.size());
}

TEST_F(Workspace, WriteImageFileRefusesWhatItCannotWrite)
{
    const std::vector<BYTE> image = {1, 2, 3};
    // An empty image is refused before a file is created, as the next check shows.
    EXPECT_EQ(WriteImageFile({}, m_strWork + "/App.mot", kPackageImageName), "");
    EXPECT_FALSE(fs::exists(m_strWork + "/$FILE125.BIN"));
    EXPECT_EQ(WriteImageFile(image, m_strWork + "/missing/App.mot", kPackageImageName), "");
}

// A name that stands for something else is neither written through nor removed.
TEST_F(Workspace, WriteImageFileLeavesWhatIsNoRegularFileAsItWas)
{
    const std::vector<BYTE> image = {1, 2, 3};
    const std::string outside = m_scratch.Path("outside.bin");
    WriteWholeFile(outside, "keep");
    const std::string target = m_strWork + "/" + kPackageImageName;
    // Each row pairs a way to occupy the target name with a check that the occupant is still as it
    // was. The lambdas capture nothing, which lets them convert to plain function pointers.
    const struct
    {
        const char* what;
        void (*make)(const std::string& target, const std::string& outside);
        bool (*unchanged)(const std::string& target, const std::string& outside);
    } cases[] = {
        {"a link to a regular file", [](const std::string& t, const std::string& o) { fs::create_symlink(o, t); },
         [](const std::string& t, const std::string& o) {
             return fs::is_symlink(t) && fs::read_symlink(t) == o && ReadWholeFile(o) == "keep";
         }},
        {"a link to nothing", [](const std::string& t, const std::string& o) { fs::create_symlink(o + ".none", t); },
         [](const std::string& t, const std::string& o) { return fs::is_symlink(t) && !fs::exists(o + ".none"); }},
        {"a FIFO", [](const std::string& t, const std::string&) { ::mkfifo(t.c_str(), 0600); },
         [](const std::string& t, const std::string&) { return fs::is_fifo(fs::symlink_status(t)); }},
        {"a folder", [](const std::string& t, const std::string&) { fs::create_directory(t); },
         [](const std::string& t, const std::string&) { return fs::is_directory(fs::symlink_status(t)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(target, outside);
        // A reader on the FIFO, so that a writer which opens it does not wait for one.
        const int reader = fs::is_fifo(fs::symlink_status(target)) ? ::open(target.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        std::string why;
        EXPECT_EQ(WriteImageFile(image, m_strWork + "/App.mot", kPackageImageName, &why), "");
        EXPECT_EQ(why, target + " is not a regular file");
        EXPECT_TRUE(c.unchanged(target, outside));
        if (reader >= 0) {
            char got[8];
            // With no data in the pipe, read gives 0 if no writer is open and -1 if one is. A
            // positive count would mean that image bytes arrived.
            EXPECT_LE(::read(reader, got, sizeof got), 0) << "the image went into the FIFO";
            ::close(reader);
        }
        // Removes the link itself, the FIFO or the empty folder, so the next row finds the name
        // free.
        fs::remove(target);
    }
}

// A full disk: the file the writer made goes, a file that was there stays.
TEST_F(Workspace, WriteImageFileRemovesOnlyTheFileItMadeWhenTheDiskIsFull)
{
    // 65536 bytes against a limit of 1000, so the write has to fail on the way.
    const std::vector<BYTE> image(64 * 1024, 0x5A);
    const std::string target = m_strWork + "/" + kPackageImageName;
    const std::string mot = m_strWork + "/App.mot";
    // Yields 0, the usual exit status for success, only if the write was refused and a reason was
    // given.
    const auto Write = [&] {
        std::string why;
        const bool refused = WriteImageFile(image, mot, kPackageImageName, &why).empty();
        return refused && !why.empty() ? 0 : 1;
    };
    EXPECT_EQ(ExitStatusWithFileSizeLimit(1000, Write), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));

    WriteWholeFile(target, "old");
    EXPECT_EQ(ExitStatusWithFileSizeLimit(1000, Write), 0);
    // Only the file's presence is checked, not that it still holds "old".
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
}

TEST(PackageListRules, MotAnywhereAsListedMarksTheSRecordFile)
{
    // The path itself contains ".mot", in the name of the home folder. If the rule looked at the
    // whole path, the rows expecting false would come out true.
    const std::string w = "/home/j.motta/.cache/brisel/TEMP";
    const struct
    {
        const char* relative;
        bool bSRecord;
    } cases[] = {
        {"app.mot", true},
        {"APP.MOT", true},
        {"x.motor.txt", true},      // anywhere, not only as the extension
        {"sub.mot.d/readme.txt", false},  // sub-folders are compared as they are on disk
        {"SUB.MOT.D/readme.txt", true},
        {"app.mo", false},
        {"param.bin", false},       // the workspace's own path never counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPackageSRecordEntry(w + "/" + c.relative, w), c.bSRecord) << c.relative;
}

TEST(PackageListRules, SisterModelFilesAreDroppedWhateverTheirCase)
{
    // The workspace path contains rvk201 as well, so matching on full paths would drop every file,
    // the two survivors included.
    const std::string w = "/home/rvk201/.cache/brisel/TEMP";
    std::vector<std::string> files = {
        w + "/Rvk201/app.mot", w + "/RVK200/app.mot", w + "/common.bin", w + "/x_rvk201_param.bin",
        w + "/RVK201.mot",    w + "/RVK2010.bin",
    };
    // The model is looked for anywhere below the workspace: as a folder name, in the middle of a
    // file name, and as the start of a longer number, so RVK2010.bin goes too. The remaining files
    // keep their order.
    DropSisterModelFiles(files, w, "RVK201");
    EXPECT_EQ(files, (std::vector<std::string>{w + "/RVK200/app.mot", w + "/common.bin"}));
}
