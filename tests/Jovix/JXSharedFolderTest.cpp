#include "Jovix/JXSharedFolder.h"

#include "support/OtherUser.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;
using namespace PackhallTest;

namespace {

// A shared folder with a private file of the test's user beside it, the
// victim of what another member plants.
struct SharedFixture {
    TempDir dir;
    fs::path shared = dir / "shared";
    fs::path secret = dir / "secret";

    SharedFixture()
    {
        fs::create_directory(shared);
        ShareFolder(shared);
        WriteFile(secret, "private bytes");
        ::chmod(secret.c_str(), 0600);
    }
};

} // namespace

TEST(JXSharedFolderTest, PlantedEntriesAreRefusedWithoutFollowingOrWaiting)
{
    struct Case {
        EPlant plant;
        int error;
        bool needsOtherUser; // a file of another owner needs a second user id
    };
    const Case cases[] = {{EPlant::Link, ELOOP, false},    {EPlant::HardLink, EMLINK, false},
                          {EPlant::Fifo, EINVAL, false},   {EPlant::Folder, EISDIR, false},
                          {EPlant::Huge, EFBIG, false},    {EPlant::Foreign, EPERM, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.plant));
        SharedFixture f;
        if (c.needsOtherUser && ::geteuid() != 0)
            continue;
        // A hard link to the victim's file is made by the victim's own id
        // here: the kernel may forbid others (protected_hardlinks), the
        // folder does not. A huge file of the user's own is refused for
        // its size alone.
        const bool planted = c.plant == EPlant::HardLink || c.plant == EPlant::Huge
                                 ? Plant(c.plant, f.shared / "entry", f.secret)
                                 : AsOtherUser([&] { return Plant(c.plant, f.shared / "entry", f.secret); });
        ASSERT_TRUE(planted);
        const CJXSharedFolder folder = CJXSharedFolder::Open(f.shared);
        ASSERT_TRUE(folder.IsOpen());
        SJXEntryRules rules;
        rules.owner = ::geteuid();
        rules.maxSize = 1 << 20;
        for (bool write : {false, true}) {
            errno = 0;
            CJXDescriptor fd = folder.OpenFile("entry", rules, nullptr, write);
            EXPECT_FALSE(fd.IsOpen());
            EXPECT_EQ(c.error, errno) << std::strerror(errno);
        }
        std::string bytes;
        EXPECT_FALSE(folder.ReadFile("entry", bytes, rules));
        EXPECT_TRUE(bytes.empty());
        // The victim's file is as it was.
        struct stat st;
        ASSERT_EQ(0, ::stat(f.secret.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        EXPECT_EQ("private bytes", ReadFile(f.secret));
    }
}

TEST(JXSharedFolderTest, OwnFilesAreReadAndNewFilesNeverTakeAPlantedName)
{
    SharedFixture f;
    WriteFile(f.shared / "own", "descriptor");
    const CJXSharedFolder folder = CJXSharedFolder::Open(f.shared);
    SJXEntryRules rules;
    rules.owner = ::geteuid();
    std::string bytes;
    ASSERT_TRUE(folder.ReadFile("own", bytes, rules));
    EXPECT_EQ("descriptor", bytes);
    rules.maxSize = 5;
    EXPECT_FALSE(folder.ReadFile("own", bytes, rules));

    ASSERT_TRUE(AsOtherUser([&] { return Plant(EPlant::Link, f.shared / "partial", f.secret); }));
    errno = 0;
    EXPECT_FALSE(folder.CreateFile("partial", 0600).IsOpen());
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ("private bytes", ReadFile(f.secret));
    // Names that are not one entry of the folder are refused.
    for (const char* name : {"", ".", "..", "a/b", "../secret"}) {
        EXPECT_FALSE(folder.OpenFile(name, SJXEntryRules()).IsOpen()) << name;
        EXPECT_FALSE(folder.CreateFile(name, 0600).IsOpen()) << name;
        EXPECT_FALSE(folder.RemoveTree(name)) << name;
    }
}

TEST(JXSharedFolderTest, FoldersAreNeverReachedThroughALink)
{
    SharedFixture f;
    fs::create_directory(f.dir / "home");
    WriteFile(f.dir / "home" / "notes.txt", "mine");
    ASSERT_EQ(0, ::symlink((f.dir / "home").c_str(), (f.shared / "Area").c_str()));
    const CJXSharedFolder folder = CJXSharedFolder::Open(f.shared);
    EXPECT_FALSE(folder.Folder("Area").IsOpen());
    EXPECT_FALSE(folder.Folder("Area", true).IsOpen());
    EXPECT_FALSE(CJXSharedFolder::Open(f.shared / "Area").IsOpen());
    EXPECT_FALSE(CJXSharedFolder::Open(f.shared / "Area/").IsOpen());
    // Removing the link removes the link, not the folder it leads to.
    EXPECT_TRUE(folder.RemoveTree("Area"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.shared / "Area")));
    EXPECT_EQ("mine", ReadFile(f.dir / "home" / "notes.txt"));
}

TEST(JXSharedFolderTest, ATreeIsRemovedAtAnyDepthWithoutLeavingIt)
{
    SharedFixture f;
    fs::create_directory(f.dir / "home");
    WriteFile(f.dir / "home" / "notes.txt", "mine");
    // Deeper than any path the kernel takes by name, with links inside.
    const CJXSharedFolder folder = CJXSharedFolder::Open(f.shared);
    CJXSharedFolder level = folder.Folder("tree", true);
    for (int depth = 0; depth < 1500 && level.IsOpen(); ++depth) {
        const CJXDescriptor file = level.CreateFile("f", 0644);
        ASSERT_TRUE(file.IsOpen());
        if (depth % 500 == 0) {
            ASSERT_EQ(0, ::symlinkat((f.dir / "home").c_str(), level.Fd(), "link"));
        }
        level = level.Folder("d" + std::to_string(depth % 10), true);
    }
    ASSERT_TRUE(level.IsOpen());
    EXPECT_TRUE(folder.RemoveTree("tree"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.shared / "tree")));
    EXPECT_EQ("mine", ReadFile(f.dir / "home" / "notes.txt"));
}

TEST(JXSharedFolderTest, AWideTreeIsRemovedListingEachFolderOnce)
{
    // A folder of many subfolders (some empty, some with a file, one with a
    // link out): its listings are counted by the reads of the folder that
    // the kernel reports. A removal that listed the folder again after each
    // subfolder it emptied would take time in the square of the width.
    SharedFixture f;
    fs::create_directory(f.dir / "home");
    WriteFile(f.dir / "home" / "notes.txt", "mine");
    const fs::path wide = f.shared / "wide";
    const int width = 2000;
    fs::create_directory(wide);
    for (int i = 0; i < width; ++i) {
        const fs::path sub = wide / ("d" + std::to_string(i));
        fs::create_directory(sub);
        if (i % 3 == 0)
            WriteFile(sub / "f", "x");
    }
    ASSERT_EQ(0, ::symlink((f.dir / "home").c_str(), (wide / "d7" / "link").c_str()));
    WriteFile(wide / "file", "x");

    // Reads and removals alternate in the watch's queue, so each listing
    // between two removals stands as one event of its own.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, wide.c_str(), IN_ACCESS | IN_DELETE), 0);
    const CJXSharedFolder folder = CJXSharedFolder::Open(f.shared);
    EXPECT_TRUE(folder.RemoveTree("wide"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(wide)));
    EXPECT_EQ("mine", ReadFile(f.dir / "home" / "notes.txt"));

    int listings = 0, removals = 0;
    alignas(struct inotify_event) char buffer[65536];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            if (event->mask & IN_Q_OVERFLOW)
                ADD_FAILURE() << "the watch's queue overflowed";
            // A read of the folder itself (an entry read in it has a name).
            if ((event->mask & IN_ACCESS) && event->len == 0)
                ++listings;
            if (event->mask & IN_DELETE)
                ++removals;
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
    ::close(watch);
    EXPECT_EQ(width + 1, removals);
    EXPECT_LE(listings, 2) << "the folder was listed again and again";
}

TEST(JXSharedFolderTest, RenamesKeepTheirTargetUnlessAskedToReplace)
{
    SharedFixture f;
    WriteFile(f.shared / "a", "a");
    WriteFile(f.shared / "b", "b");
    const CJXSharedFolder folder = CJXSharedFolder::Open(f.shared);
    EXPECT_FALSE(folder.Rename("a", folder, "b", false));
    EXPECT_EQ("b", ReadFile(f.shared / "b"));
    EXPECT_TRUE(folder.Rename("a", folder, "b", true));
    EXPECT_EQ("a", ReadFile(f.shared / "b"));
    std::vector<std::string> names;
    ASSERT_TRUE(folder.List(names));
    EXPECT_EQ(std::vector<std::string>{"b"}, names);
}
