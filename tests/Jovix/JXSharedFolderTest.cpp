#include "Jovix/JXSharedFolder.h"

#include "Jovix/JXLog.h"
#include "support/OtherUser.h"
#include "support/PlantedEntries.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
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

// The lines logged while it lives.
struct SLogLines {
    std::vector<std::string> lines;
    SLogLines()
    {
        JXLogSetSink([this](EJXLogLevel, const std::string& line) { lines.push_back(line); });
    }
    ~SLogLines() { JXLogSetSink(nullptr); }
};

// RemoveTree of `name` on a thread of its own; the future answers 0 when it
// removed everything, else errno.
std::future<int> StartRemoval(const CJXSharedFolder& folder, const std::string& name)
{
    return std::async(std::launch::async, [&folder, name] {
        errno = 0;
        return folder.RemoveTree(name) ? 0 : errno;
    });
}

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

// Writers that keep refilling a folder of the tree (another member, say)
// cannot keep a removal going: the removal enters a refilled folder again a
// few times, then gives up with a log line, while the writers still write.
// They make again whatever the removal took (the folder, the tree), so that
// only the removal's own bound ends it (or, rarely, a moment when it wins
// the race for every name of the tree).
TEST(JXSharedFolderTest, ARemovalEndsWhileWritersKeepRefillingTheTree)
{
    SharedFixture f;
    const fs::path sub = f.shared / "tree" / "sub";
    fs::create_directories(sub);
    std::atomic<bool> stop{false};
    std::atomic<long> made{0};
    std::promise<void> writing;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            for (long n = 0; !stop; ++n) {
                const fs::path file = sub / ("f" + std::to_string(w) + "." + std::to_string(n));
                const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd < 0) {
                    ::mkdir((f.shared / "tree").c_str(), 0755);
                    ::mkdir(sub.c_str(), 0755);
                    continue;
                }
                ::close(fd);
                if (++made == 100)
                    writing.set_value();
            }
        });
    // Writing has begun before the removal does.
    ASSERT_EQ(writing.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    SLogLines log;
    const CJXSharedFolder folder = CJXSharedFolder::Open(f.shared);
    std::future<int> removal = StartRemoval(folder, "tree");
    // The removal's end is the event waited for; the deadline only keeps a
    // removal that never ends from holding the test.
    const bool ended = removal.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // It ended while files were still being made: the writers make more
    // after its end.
    const long madeAtTheEnd = made;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (made.load() <= madeAtTheEnd && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const long madeAfter = made;
    stop = true;
    for (std::thread& writer : writers)
        writer.join();
    const int error = removal.get();
    const std::vector<std::string> lines = log.lines;
    ASSERT_TRUE(ended) << "the removal went on while the writers wrote (" << made << " files made)";
    EXPECT_LT(madeAtTheEnd, madeAfter);
    if (error != 0) {
        EXPECT_EQ(error, ENOTEMPTY) << std::strerror(error);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find("refilled"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find((f.shared / "tree").string()), std::string::npos) << lines[0];
    }
}

// A removal that fails says why: the system's cause for the entry that
// could not go (a file nobody may remove: "Operation not permitted", not
// the "Not a directory" of trying it as a folder), at the top of the tree
// or deep in it.
TEST(JXSharedFolderTest, AFailedRemovalTellsTheRealCause)
{
    for (const char* blocked : {"tree/sub/stuck", "stuck"}) {
        SCOPED_TRACE(blocked);
        SharedFixture f;
        fs::create_directories(f.shared / "tree" / "sub");
        WriteFile(f.shared / "tree" / "sub" / "other", "x");
        WriteFile(f.shared / blocked, "x");
        ScopedImmutable immutable(f.shared / blocked);
        if (!immutable.Made())
            GTEST_SKIP() << "no immutable files here";
        const std::string top = fs::path(blocked).begin()->string();
        const CJXSharedFolder folder = CJXSharedFolder::Open(f.shared);
        errno = 0;
        EXPECT_FALSE(folder.RemoveTree(top));
        EXPECT_EQ(errno, EPERM) << std::strerror(errno);
        EXPECT_TRUE(fs::exists(f.shared / blocked));
        // Once the block is lifted, the removal finishes.
        immutable.Lift();
        EXPECT_TRUE(folder.RemoveTree(top));
        EXPECT_FALSE(fs::exists(fs::symlink_status(f.shared / top)));
    }
}

// A folder of the tree moved out of it while the removal works inside it
// ends the removal (it never follows the folder elsewhere), and says so: a
// log line and EAGAIN, never a failure without a cause ("Success"). The
// removal is held at the moment it opens the folder below by a permission
// watch of the kernel (fanotify), while the test moves the folder's parent.
TEST(JXSharedFolderTest, ARemovalStoppedByAFolderMovedAwayTellsWhy)
{
    SharedFixture f;
    const fs::path deeper = f.shared / "tree" / "sub" / "deeper";
    fs::create_directories(deeper);
    WriteFile(deeper / "file", "x");
    CJXDescriptor watch(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY));
    if (!watch || ::fanotify_mark(watch.Get(), FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, deeper.c_str()) != 0)
        GTEST_SKIP() << "no permission watches here: " << std::strerror(errno);
    SLogLines log;
    const CJXSharedFolder folder = CJXSharedFolder::Open(f.shared);
    std::future<int> removal = StartRemoval(folder, "tree");
    bool moved = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (removal.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready
           && std::chrono::steady_clock::now() < deadline) {
        struct pollfd ready = {watch.Get(), POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        alignas(struct fanotify_event_metadata) char buffer[4096];
        ssize_t n = ::read(watch.Get(), buffer, sizeof buffer);
        for (auto* event = reinterpret_cast<struct fanotify_event_metadata*>(buffer); n > 0 && FAN_EVENT_OK(event, n);
             event = FAN_EVENT_NEXT(event, n)) {
            // Held at the open of "deeper": its parent leaves the tree.
            if (!moved)
                moved = ::rename((f.shared / "tree" / "sub").c_str(), (f.shared / "away").c_str()) == 0;
            struct fanotify_response answer = {event->fd, FAN_ALLOW};
            (void)!::write(watch.Get(), &answer, sizeof answer);
            ::close(event->fd);
        }
    }
    watch.Close(); // lets a removal still held go on
    const int error = removal.get();
    const std::vector<std::string> lines = log.lines;
    ASSERT_TRUE(moved);
    EXPECT_EQ(error, EAGAIN) << std::strerror(error);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("moved out"), std::string::npos) << lines[0];
    // Nothing outside the tree's own folders was touched but the folders it
    // was inside of when they were moved.
    EXPECT_TRUE(fs::is_directory(f.shared / "tree"));
    EXPECT_EQ("private bytes", ReadFile(f.secret));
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

// Whatever another member made at a name a program renews gives way, never
// followed: a rename over it replaces a link, FIFO or second name and moves
// a folder aside; Clear frees the name of each. A folder holding a file
// nobody may remove (immutable) stays aside, under a hidden name of its own
// kind, with a log line, and the name is free all the same.
TEST(JXSharedFolderTest, WhatAMemberPlantsAtARenewedNameGivesWay)
{
    for (bool clear : {false, true}) {
        for (EPlant plant : {EPlant::Link, EPlant::HardLink, EPlant::Fifo, EPlant::Folder}) {
            for (bool blocked : {false, true}) {
                if (blocked && plant != EPlant::Folder)
                    continue;
                SCOPED_TRACE(std::string(clear ? "Clear" : "RenameOver") + ", plant " +
                             std::to_string(static_cast<int>(plant)) + (blocked ? ", blocked" : ""));
                SharedFixture f;
                ASSERT_TRUE(plant == EPlant::HardLink
                                ? Plant(plant, f.shared / "entry", f.secret)
                                : AsOtherUser([&] { return Plant(plant, f.shared / "entry", f.secret); }));
                std::unique_ptr<ScopedImmutable> immutable;
                if (blocked) {
                    immutable = std::make_unique<ScopedImmutable>(f.shared / "entry/inside");
                    if (!immutable->Made())
                        continue;
                }
                WriteFile(f.shared / "mine", "mine");
                const CJXSharedFolder folder = CJXSharedFolder::Open(f.shared);
                SLogLines log;
                if (clear) {
                    EXPECT_TRUE(folder.Clear("entry")) << std::strerror(errno);
                    EXPECT_FALSE(folder.Status("entry"));
                } else {
                    EXPECT_TRUE(folder.RenameOver("mine", "entry")) << std::strerror(errno);
                    const std::optional<struct stat> st = folder.Status("entry");
                    ASSERT_TRUE(st);
                    EXPECT_TRUE(S_ISREG(st->st_mode) && st->st_nlink == 1);
                    EXPECT_EQ("mine", ReadFile(f.shared / "entry"));
                }
                // What is left of the planted folder, only when it could
                // not be removed, lies aside and is told.
                std::vector<std::string> names;
                ASSERT_TRUE(folder.List(names));
                std::vector<std::string> aside;
                for (const std::string& name : names)
                    if (name != "entry" && name != "mine")
                        aside.push_back(name);
                if (blocked) {
                    ASSERT_EQ(aside.size(), 1u) << ::testing::PrintToString(names);
                    EXPECT_EQ(aside[0].rfind(".entry~aside-", 0), 0u) << aside[0];
                    EXPECT_EQ("kept", ReadFile(f.shared / aside[0] / "inside"));
                    EXPECT_FALSE(log.lines.empty());
                } else {
                    EXPECT_EQ(aside, std::vector<std::string>{});
                }
                EXPECT_EQ("private bytes", ReadFile(f.secret));
            }
        }
    }
}

// A member who puts a folder back at a renewed name as fast as he can, each
// time the one there was moved aside, does not keep a file from being
// renamed over it: every rename goes through, and each folder he made is
// moved aside and removed.
TEST(JXSharedFolderTest, AFolderPutBackAtTheNameAgainAndAgainKeepsNoRenameOverIt)
{
    SharedFixture f;
    const fs::path entry = f.shared / "entry";
    std::atomic<bool> stop{false};
    std::vector<std::thread> members;
    for (int m = 0; m < 3; ++m)
        members.emplace_back([&] {
            while (!stop)
                ::mkdir(entry.c_str(), 0755);
        });
    const CJXSharedFolder folder = CJXSharedFolder::Open(f.shared);
    SLogLines log;
    int failed = 0;
    int rounds = 0;
    for (; rounds < 300; ++rounds) {
        // A folder of the members' stands at the name.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::is_directory(fs::symlink_status(entry)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        if (!fs::is_directory(fs::symlink_status(entry)))
            break;
        const std::string bytes = "mine " + std::to_string(rounds);
        WriteFile(f.shared / "mine", bytes);
        if (!folder.RenameOver("mine", "entry")) {
            ++failed;
            ::unlink((f.shared / "mine").c_str());
            continue;
        }
        // Nothing can be made at the name while the file stands there.
        EXPECT_EQ(bytes, ReadFile(entry));
        // The name is free for the members again.
        ASSERT_EQ(0, ::unlink(entry.c_str()));
    }
    stop = true;
    for (std::thread& member : members)
        member.join();
    EXPECT_EQ(rounds, 300) << "the members made no folder at the name";
    EXPECT_EQ(failed, 0) << ::testing::PrintToString(log.lines);
    std::vector<std::string> names;
    ASSERT_TRUE(folder.List(names));
    names.erase(std::remove(names.begin(), names.end(), "entry"), names.end());
    EXPECT_EQ(names, std::vector<std::string>{});
}

// In a sticky folder only an entry's owner, the folder's owner or a process
// allowed to override ownership may rename or remove the entry; in any
// other folder whoever may write the folder. MayMove says beforehand what
// the kernel then does.
TEST(JXSharedFolderTest, WhetherAnEntryMayBeMovedIsToldBeforehandAsTheKernelDecides)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs root";
    SharedFixture f;
    WriteFile(f.shared / "roots", "root's");
    ASSERT_TRUE(AsOtherUser([&] { return Plant(EPlant::Foreign, f.shared / "theirs", f.secret); }));
    for (bool sticky : {false, true}) {
        SCOPED_TRACE(sticky ? "sticky" : "not sticky");
        ASSERT_EQ(0, ::chmod(f.shared.c_str(), sticky ? 01777 : 0777));
        const CJXSharedFolder folder = CJXSharedFolder::Open(f.shared);
        // Root may override ownership.
        for (const char* name : {"roots", "theirs"})
            EXPECT_TRUE(folder.MayMove(*folder.Status(name))) << name;
        // The other user may move his own entry, root's only where the
        // folder is not sticky: as told beforehand, so the kernel does.
        const auto asTold = [&](const std::string& name, bool expected) {
            return AsOtherUser([&] {
                const CJXSharedFolder shared = CJXSharedFolder::Open(f.shared);
                const std::optional<struct stat> st = shared.Status(name);
                if (!st || shared.MayMove(*st) != expected)
                    return false;
                const std::string moved = name + ".moved";
                const bool renamed = ::renameat(shared.Fd(), name.c_str(), shared.Fd(), moved.c_str()) == 0;
                if (renamed)
                    ::renameat(shared.Fd(), moved.c_str(), shared.Fd(), name.c_str());
                return renamed == expected;
            });
        };
        EXPECT_TRUE(asTold("theirs", true));
        EXPECT_TRUE(asTold("roots", !sticky));
    }
}
