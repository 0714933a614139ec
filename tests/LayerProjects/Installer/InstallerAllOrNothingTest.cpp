// An install either happens whole or not at all: a volume that fills during
// the copy, the agent killed at any point of an update, and hostile packages
// (sizes that the archive understates) leave the item as it was, tell the
// user, and write nothing outside the agent's own folder; an entry outside
// the item's folder is never written, not even through a planted link.
#include "InstallerFixture.h"

#include "LayerProjects/Installer/PHInstallItem.h"
#include "LayerProjects/Installer/PHInstallerApp.h"
#include "Jovix/JXLog.h"
#include "support/PlantedEntries.h"
#include "support/SmallVolume.h"

#include <algorithm>

#include <linux/capability.h>
#include <sys/syscall.h>

#include <functional>
#include <map>
#include <random>
#include <sstream>

namespace InstallerTest {
namespace {

using Packhall::EStep_t;

// Every file below a folder by its relative path, with its content; folders
// end in "/". Entries whose names begin with "." are the volume's or the
// agent's own and are left out.
std::map<std::string, std::string> Tree(const fs::path& folder)
{
    std::map<std::string, std::string> tree;
    boost::system::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string relative = it->path().lexically_relative(folder).string();
        if (relative.front() == '.')
            continue;
        if (fs::is_directory(it->symlink_status()))
            tree[relative + "/"];
        else
            tree[relative] = PackhallTest::ReadFile(it->path());
    }
    return tree;
}

// Bytes held by the files below a folder.
std::uintmax_t BytesBelow(const fs::path& folder)
{
    std::uintmax_t total = 0;
    boost::system::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (fs::is_regular_file(it->symlink_status()))
            total += fs::file_size(it->path(), ec);
    return total;
}

// One version of the solution X: its descriptor (the installed record) and
// the files of its folder.
struct SVersion {
    std::string descriptor;
    std::map<std::string, std::string> files;
};

SVersion Version(int number, int fileCount, std::size_t fileSize = 64)
{
    SVersion v;
    v.descriptor = ItemDocument("X", "AREA1");
    v.descriptor.insert(v.descriptor.find(" type="), " version=\"" + std::to_string(number) + "\"");
    v.files["X.phdx"] = v.descriptor;
    for (int i = 0; i < fileCount; ++i) {
        const std::string name = (i % 3 ? "sub/" : "") + std::string("v") + std::to_string(number % 2 ? i : i + 1)
            + ".txt";
        v.files[name] = std::string(fileSize, static_cast<char>('a' + (i + number) % 26));
    }
    return v;
}

std::map<std::string, std::string> ExpectedTree(const SVersion& v)
{
    std::map<std::string, std::string> tree = v.files;
    for (const auto& [name, bytes] : v.files)
        if (name.find('/') != std::string::npos)
            tree[name.substr(0, name.find('/') + 1)];
    return tree;
}

class InstallerAllOrNothingTest : public InstallerFixture {
protected:
    void TearDown() override
    {
        Packhall::SetInstallerStepHook(nullptr);
        InstallerFixture::TearDown();
    }

    // Queues a version of X: Downloaded/X.phdx and Downloaded/X.zip.
    void Queue(const SVersion& v)
    {
        PackhallTest::WriteFile(downloaded / "X.phdx", v.descriptor);
        std::vector<SZipEntry> entries{{"X/", ""}};
        for (const auto& [name, bytes] : v.files)
            entries.push_back({"X/" + name, bytes});
        MakeZip(downloaded / "X.zip", entries);
    }

    // Puts a version in place as an earlier install would have left it.
    void Place(const SVersion& v)
    {
        for (const auto& [name, bytes] : v.files) {
            fs::create_directories((content / "AREA1/X" / name).parent_path());
            PackhallTest::WriteFile(content / "AREA1/X" / name, bytes);
        }
        PackhallTest::WriteFile(installed / "X.phdx", v.descriptor);
    }

    // Which of the versions X is now, its folder and its record agreeing;
    // -1 for anything else.
    int WholeVersion(const std::vector<SVersion>& versions) const
    {
        const std::map<std::string, std::string> tree = Tree(content / "AREA1/X");
        const std::string record = PackhallTest::ReadFile(installed / "X.phdx");
        for (size_t i = 0; i < versions.size(); ++i)
            if (tree == ExpectedTree(versions[i]) && record == versions[i].descriptor)
                return static_cast<int>(i);
        return -1;
    }

    // The agent's run over the queues in a child process of this one; the
    // child kills itself at the given step of the install (0: never).
    // Answers how many steps the run passed, or -1 when it was killed.
    int RunKilledAt(int step)
    {
        int steps = 0;
        return RunKilledWhen([&] { return ++steps == step; });
    }

    // The same, the child killing itself at the first step after which
    // `when` answers true. With `asMember`, the child (root here) may not
    // override who owns an entry (CAP_FOWNER), as a member of the group may
    // not: another user's entry in a sticky folder stays where it is.
    int RunKilledWhen(const std::function<bool()>& when, bool asMember = false)
    {
        int counter[2];
        if (::pipe(counter) != 0)
            return -2;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(counter[0]);
            if (asMember) {
                __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
                __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
                if (::syscall(SYS_capget, &header, data) != 0)
                    ::_exit(1);
                data[CAP_TO_INDEX(CAP_FOWNER)].effective &= ~CAP_TO_MASK(CAP_FOWNER);
                if (::syscall(SYS_capset, &header, data) != 0)
                    ::_exit(1);
            }
            int steps = 0;
            Packhall::SetInstallerStepHook([&] {
                ++steps;
                if (when())
                    ::raise(SIGKILL);
            });
            Packhall::CPHInstallerApp app;
            app.Run();
            (void)!::write(counter[1], &steps, sizeof steps);
            ::_exit(0);
        }
        ::close(counter[1]);
        int steps = -1;
        if (::read(counter[0], &steps, sizeof steps) != sizeof steps)
            steps = -1;
        ::close(counter[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return steps;
    }

    std::string Notice() const { return PackhallTest::LastNotice(news); }

    // Empties the folders, so that a case of a table starts from nothing.
    static void Empty(std::initializer_list<fs::path> folders)
    {
        for (const fs::path& folder : folders)
            for (const std::string& name : Listing(folder))
                fs::remove_all(folder / name);
    }
};

TEST_F(InstallerAllOrNothingTest, AVolumeThatFillsDuringTheCopyFailsTheInstallAndKeepsThePackage)
{
    const SVersion old = Version(1, 3);
    // Fits the free space the check sees; the volume then fills while the
    // files are written.
    const SVersion update = Version(2, 4, 48 * 1024);
    PackhallTest::SmallVolume volume(content, 1024 * 1024);
    SCOPED_TRACE(volume.Describe());
    fs::create_directories(content / "AREA1");
    Place(old);
    Queue(update);
    bool filled = false;
    Packhall::SetInstallerStepHook([&] {
        if (!filled)
            volume.FillLeaving(16 * 1024);
        filled = true;
    });

    EXPECT_EQ(Packhall::InstallItem(downloaded / "X.phdx", false), EStep_t::Handled);
    EXPECT_TRUE(filled);
    volume.Empty();
    // The old version whole, its record, nothing half-copied anywhere.
    EXPECT_EQ(WholeVersion({old}), 0);
    EXPECT_EQ(Listing(content / "AREA1"), std::vector<std::string>{"X"});
    EXPECT_TRUE(Listing(temp).empty());
    // The user is told why; the package waits for the next try, without
    // markers that would make it a resumed attempt.
    const std::string notice = Notice();
    EXPECT_NE(notice.find("Installation failed."), std::string::npos) << notice;
    EXPECT_NE(notice.find(volume.Mounted() ? "No space left on device" : "File too large"), std::string::npos)
        << notice;
    EXPECT_EQ(Listing(downloaded), (std::vector<std::string>{"X.phdx", "X.zip"}));
    EXPECT_EQ(Listing(installed), std::vector<std::string>{"X.phdx"});

    // The rounds of this run leave the item alone; the next run installs it.
    EXPECT_EQ(Packhall::RunRound(), EStep_t::NoWork);
    EXPECT_EQ(Listing(downloaded), (std::vector<std::string>{"X.phdx", "X.zip"}));
    Packhall::SetInstallerStepHook(nullptr);
    EXPECT_GT(RunKilledAt(0), 0);
    EXPECT_EQ(WholeVersion({old, update}), 1);
    EXPECT_TRUE(Listing(downloaded).empty());
    EXPECT_TRUE(Listing(temp).empty());
}

TEST_F(InstallerAllOrNothingTest, KilledTwiceAtRandomPointsOfAnUpdateTheItemIsOneVersionWhole)
{
    const SVersion old = Version(1, 12);
    const SVersion update = Version(2, 12);
    // The steps of a whole update, counted on a run that is not stopped.
    Place(old);
    Queue(update);
    const int steps = RunKilledAt(0);
    ASSERT_GT(steps, 2);
    ASSERT_EQ(WholeVersion({old, update}), 1);

    std::mt19937 random(31);
    std::uniform_int_distribution<int> point(1, steps);
    int ended[2] = {0, 0};
    for (int trial = 0; trial < 20; ++trial) {
        Empty({downloaded, installed, temp, content / "AREA1"});
        Place(old);
        Queue(update);
        // Killed during the first attempt and again during the resumed one,
        // then started once more and left to finish.
        const int first = point(random);
        const int second = point(random);
        SCOPED_TRACE("trial " + std::to_string(trial) + ": killed at steps " + std::to_string(first) + " and "
                     + std::to_string(second) + " of " + std::to_string(steps));
        EXPECT_EQ(RunKilledAt(first), -1);
        RunKilledAt(second);
        EXPECT_GE(RunKilledAt(0), 0);
        const int version = WholeVersion({old, update});
        ASSERT_NE(version, -1);
        ++ended[version];
        // Nothing of the attempts is left beside the item.
        EXPECT_EQ(Listing(content / "AREA1"), std::vector<std::string>{"X"});
        EXPECT_TRUE(Listing(temp).empty());
        EXPECT_EQ(Listing(installed), std::vector<std::string>{"X.phdx"});
    }
    std::cout << "old version " << ended[0] << " times, new version " << ended[1] << " times" << std::endl;
}

TEST_F(InstallerAllOrNothingTest, AnUninstallKilledAnywhereEndsWithTheSolutionWholeOrGoneWhole)
{
    const SVersion v = Version(1, 12);
    // The window's uninstall: the installed record moved into Uninstall.
    auto queueUninstall = [&] {
        Empty({installed, uninstall, temp, content / "AREA1"});
        Place(v);
        fs::rename(installed / "X.phdx", uninstall / "X.phdx");
    };
    auto goneWhole = [&] {
        return Listing(content / "AREA1").empty() && Listing(installed).empty() && Listing(uninstall).empty();
    };
    queueUninstall();
    const int steps = RunKilledAt(0);
    ASSERT_GT(steps, 2);
    ASSERT_TRUE(goneWhole());

    std::mt19937 random(42);
    std::uniform_int_distribution<int> point(1, steps);
    for (int trial = 0; trial < 20; ++trial) {
        queueUninstall();
        const int at = point(random);
        SCOPED_TRACE("trial " + std::to_string(trial) + ": killed at step " + std::to_string(at) + " of "
                     + std::to_string(steps));
        EXPECT_EQ(RunKilledAt(at), -1);
        EXPECT_GE(RunKilledAt(0), 0);
        EXPECT_TRUE(goneWhole() || WholeVersion({v}) == 0)
            << "left: " << ::testing::PrintToString(Listing(content / "AREA1")) << " "
            << ::testing::PrintToString(Listing(installed)) << " " << ::testing::PrintToString(Listing(uninstall));
    }
}

// One file of an installed solution that nobody may remove (immutable): the
// uninstall commits all the same (the record and the queued uninstall go),
// logs the real cause and tells the user once which files were left and
// where; a later run says nothing more while the block lasts, and removes
// what is left once it is lifted.
TEST_F(InstallerAllOrNothingTest, AnUninstallBlockedByOneFileTellsTheRealCauseOnceAndIsFinishedLater)
{
    const SVersion v = Version(1, 6);
    Place(v);
    fs::rename(installed / "X.phdx", uninstall / "X.phdx");
    PackhallTest::ScopedImmutable immutable(content / "AREA1/X/sub/v1.txt");
    if (!immutable.Made())
        GTEST_SKIP() << "no immutable files here";
    std::vector<std::string> lines;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) { lines.push_back(line); });
    const auto logged = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };

    Packhall::CPHInstallerApp().Run();
    EXPECT_TRUE(Listing(installed).empty());
    EXPECT_TRUE(Listing(uninstall).empty());
    const std::vector<std::string> left = Listing(content / "AREA1");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".X~gone-", 0), 0u) << left[0];
    EXPECT_TRUE(logged("Operation not permitted")) << ::testing::PrintToString(lines);
    EXPECT_FALSE(logged("Not a directory")) << ::testing::PrintToString(lines);
    const std::string notice = Notice();
    EXPECT_NE(notice.find("Uninstallation incomplete."), std::string::npos) << notice;
    EXPECT_NE(notice.find((content / "AREA1" / left[0]).string()), std::string::npos) << notice;

    // (The menu-bar agent has shown and removed it.)
    PackhallTest::RemoveNotices(news);
    lines.clear();
    Packhall::CPHInstallerApp().Run();
    EXPECT_TRUE(PackhallTest::Notices(news).empty());
    EXPECT_TRUE(logged("Operation not permitted")) << ::testing::PrintToString(lines);
    EXPECT_EQ(Listing(content / "AREA1"), left);

    immutable.Lift();
    Packhall::CPHInstallerApp().Run();
    JXLogSetSink(nullptr);
    EXPECT_TRUE(Listing(content / "AREA1").empty());
    EXPECT_TRUE(PackhallTest::Notices(news).empty());
}

// A folder at the installed record's name that nobody may move or remove
// (immutable, as an administrator's `chattr +i` leaves it): the install
// commits and places the content, and the user is told once that it could
// not be finished; the item leaves the queue, later runs say nothing more
// while the block lasts, and the first run after it is lifted puts the
// record in place and leaves nothing of the attempt behind.
TEST_F(InstallerAllOrNothingTest, ARecordNameThatCannotBeFreedIsToldOnceAndTheInstallFinishedLater)
{
    const SVersion v = Version(1, 6);
    Queue(v);
    fs::create_directories(installed / "X.phdx");
    PackhallTest::WriteFile(installed / "X.phdx/planted.txt", "planted");
    PackhallTest::ScopedImmutable immutable(installed / "X.phdx");
    if (!immutable.Made())
        GTEST_SKIP() << "no immutable files here";

    Packhall::CPHInstallerApp().Run();
    EXPECT_EQ(Tree(content / "AREA1/X"), ExpectedTree(v));
    const std::vector<std::string> told = PackhallTest::Notices(news);
    ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
    EXPECT_NE(told[0].find("X could not be installed completely"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find((installed / "X.phdx").string()), std::string::npos) << told[0];
    // Nothing of the item waits in the queues: the page shows no install
    // under way.
    EXPECT_TRUE(Listing(downloaded).empty()) << ::testing::PrintToString(Listing(downloaded));
    EXPECT_FALSE(Exists(installed / "~X.phdx"));

    // (The menu-bar agent has shown and removed it.)
    PackhallTest::RemoveNotices(news);
    for (int run = 0; run < 2; ++run) {
        Packhall::CPHInstallerApp().Run();
        EXPECT_EQ(PackhallTest::Notices(news), std::vector<std::string>{});
        EXPECT_EQ(Tree(content / "AREA1/X"), ExpectedTree(v));
    }

    immutable.Lift();
    Packhall::CPHInstallerApp().Run();
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(installed / "X.phdx")));
    EXPECT_EQ(WholeVersion({v}), 0);
    EXPECT_EQ(Listing(installed), std::vector<std::string>{"X.phdx"});
    EXPECT_EQ(Listing(content / "AREA1"), std::vector<std::string>{"X"});
    EXPECT_TRUE(Listing(temp).empty());
    EXPECT_EQ(PackhallTest::Notices(news), std::vector<std::string>{});
}

// After the commit another member takes the user's journal away, and puts
// a folder of his at its name or not. The user is told that the install is
// incomplete only while a later run has its journal to finish it:
// - the record goes in place: the journal's name is freed, the install is
//   done and nothing is told, and a later run finds nothing to do or say;
// - the record's name cannot be freed (an immutable folder): the journal is
//   written again, the user told once, and the first run after the block
//   is lifted finishes the install;
// - neither the record's nor the journal's name can be freed: nothing can
//   finish it, and the user is told that it failed, not that it completes.
TEST_F(InstallerAllOrNothingTest, AnInstallIsToldIncompleteOnlyWhileItsJournalIsThereToFinishIt)
{
    enum class EOutcome { Done, Incomplete, Failed };
    struct Case {
        const char* name;
        bool folderAtJournal;
        bool recordBlocked;
        bool journalBlocked;
        EOutcome outcome;
    };
    const Case cases[] = {
        {"a folder at the journal's name", true, false, false, EOutcome::Done},
        {"the journal taken, the record's name blocked", false, true, false, EOutcome::Incomplete},
        {"a blocked folder at the journal's name, the record's name blocked", true, true, true, EOutcome::Failed},
    };
    const SVersion v = Version(1, 3);
    PackhallTest::ShareFolder(installed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Empty({downloaded, installed, content / "AREA1"});
        PackhallTest::RemoveNotices(news);
        Queue(v);
        std::unique_ptr<PackhallTest::ScopedImmutable> recordBlock, journalBlock;
        if (c.recordBlocked) {
            fs::create_directories(installed / "X.phdx");
            PackhallTest::WriteFile(installed / "X.phdx/planted.txt", "planted");
            recordBlock = std::make_unique<PackhallTest::ScopedImmutable>(installed / "X.phdx");
            if (!recordBlock->Made())
                GTEST_SKIP() << "no immutable files here";
        }
        bool swapped = false;
        Packhall::SetInstallerStepHook([&] {
            if (swapped || !Exists(installed / ".X.commit"))
                return;
            swapped = PackhallTest::AsOtherUser([&] {
                return std::rename((installed / ".X.commit").c_str(), (installed / "taken").c_str()) == 0
                    && (!c.folderAtJournal || PlantAt(EPlant::Folder, installed / ".X.commit", fs::path()));
            });
            if (c.journalBlocked)
                journalBlock = std::make_unique<PackhallTest::ScopedImmutable>(installed / ".X.commit");
        });

        EXPECT_EQ(Packhall::InstallItem(downloaded / "X.phdx", false), EStep_t::Handled);
        Packhall::SetInstallerStepHook(nullptr);
        EXPECT_TRUE(swapped);
        EXPECT_TRUE(Listing(downloaded).empty());
        EXPECT_EQ(Tree(content / "AREA1/X"), ExpectedTree(v));
        const std::vector<std::string> told = PackhallTest::Notices(news);
        switch (c.outcome) {
        case EOutcome::Done:
            EXPECT_EQ(WholeVersion({v}), 0);
            EXPECT_EQ(told, std::vector<std::string>{});
            EXPECT_EQ(Listing(installed), (std::vector<std::string>{"X.phdx", "taken"}));
            break;
        case EOutcome::Incomplete:
            ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
            EXPECT_NE(told[0].find("Installation incomplete."), std::string::npos) << told[0];
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(installed / ".X.commit")));
            break;
        case EOutcome::Failed:
            ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
            EXPECT_NE(told[0].find("Installation failed."), std::string::npos) << told[0];
            EXPECT_NE(told[0].find("not wholly installed"), std::string::npos) << told[0];
            EXPECT_EQ(told[0].find("completes"), std::string::npos) << told[0];
            break;
        }

        // The blocks are lifted; a later run finishes what its journal
        // names, and says nothing.
        PackhallTest::RemoveNotices(news);
        if (journalBlock)
            journalBlock->Lift();
        if (recordBlock)
            recordBlock->Lift();
        fs::remove(installed / "taken");
        Packhall::CPHInstallerApp().Run();
        EXPECT_EQ(PackhallTest::Notices(news), std::vector<std::string>{});
        const bool recorded = fs::is_regular_file(fs::symlink_status(installed / "X.phdx"));
        if (c.outcome == EOutcome::Failed)
            EXPECT_FALSE(recorded);
        else
            EXPECT_TRUE(recorded && WholeVersion({v}) == 0);
    }
}

// The name of the entry of the folder that begins with `prefix`; empty when
// there is none.
std::string EntryBeginning(const fs::path& folder, const std::string& prefix)
{
    for (const std::string& name : Listing(folder))
        if (name.rfind(prefix, 0) == 0)
            return name;
    return std::string();
}

// An update is cut off after its commit, between putting the old version
// aside and the new one in place (an administrator's immutable flag on the
// area folder), and left with its journal, as its user is told. The machine
// is restarted, and the next run finishes it once the flag is lifted: the
// journal's entries are recognised although the volume's device number is
// another now (btrfs subvolumes, device-mapper volumes and NFS mounts may
// get another one at each boot). Where nothing the journal names can be
// recognised any more (every inode number another), the commit is given
// up, but the version installed before is put back: the item is never left
// without its content.
TEST_F(InstallerAllOrNothingTest, ACommitFinishedAfterARebootNeverCostsTheItemItsContent)
{
    struct Case {
        const char* name;
        std::size_t field; // of "device:inode:birth time", changed by a million
        int version;       // the one X is afterwards: 0 old, 1 new
    };
    const Case cases[] = {
        {"another device number", 0, 1},
        {"other inode numbers", 1, 0},
    };
    const SVersion old = Version(1, 3);
    const SVersion update = Version(2, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Empty({downloaded, installed, temp, content / "AREA1"});
        PackhallTest::RemoveNotices(news);
        Place(old);
        Queue(update);
        std::unique_ptr<PackhallTest::ScopedImmutable> block;
        Packhall::SetInstallerStepHook([&] {
            if (!block && !EntryBeginning(content / "AREA1", ".X~old-").empty() && !Exists(content / "AREA1/X"))
                block = std::make_unique<PackhallTest::ScopedImmutable>(content / "AREA1");
        });
        EXPECT_EQ(Packhall::InstallItem(downloaded / "X.phdx", false), EStep_t::Handled);
        Packhall::SetInstallerStepHook(nullptr);
        ASSERT_TRUE(block);
        if (!block->Made())
            GTEST_SKIP() << "no immutable files here";
        const std::vector<std::string> told = PackhallTest::Notices(news);
        ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
        EXPECT_NE(told[0].find("Installation incomplete."), std::string::npos) << told[0];
        ASSERT_TRUE(Exists(installed / ".X.commit"));
        EXPECT_TRUE(Listing(downloaded).empty());

        // What the journal names, as the volume gives it after the restart.
        std::vector<std::string> lines;
        {
            std::istringstream journal(PackhallTest::ReadFile(installed / ".X.commit"));
            for (std::string line; std::getline(journal, line);)
                lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 6u);
        std::string renumbered;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string line = lines[i];
            if (i >= 3 && line != "-") {
                std::size_t begin = 0;
                for (std::size_t field = 0; field < c.field; ++field)
                    begin = line.find(':', begin) + 1;
                const std::size_t end = line.find(':', begin);
                line.replace(begin, end - begin, std::to_string(std::stoull(line.substr(begin, end - begin)) + 1000000));
            }
            renumbered += line + "\n";
        }
        PackhallTest::WriteFile(installed / ".X.commit", renumbered);
        block->Lift();

        PackhallTest::RemoveNotices(news);
        Packhall::CPHInstallerApp().Run();
        EXPECT_EQ(WholeVersion({old, update}), c.version)
            << ::testing::PrintToString(Listing(content / "AREA1")) << " " << ::testing::PrintToString(Listing(installed));
        EXPECT_EQ(Listing(content / "AREA1"), std::vector<std::string>{"X"});
        EXPECT_EQ(Listing(installed), std::vector<std::string>{"X.phdx"});
        EXPECT_EQ(PackhallTest::Notices(news), std::vector<std::string>{});
    }
}

// Between the commit and its roll forward another member takes the staged
// content (the area folder is not sticky) or the staged record away. The
// user is told that the install failed, and why, never that it is done; the
// commit is undone (no record goes in place without its content, no
// content without its record), and nothing of it is left for a later run.
TEST_F(InstallerAllOrNothingTest, AStagedPartTakenAwayAfterTheCommitIsToldAsAFailedInstall)
{
    struct Case {
        const char* name;
        bool content;       // the staged content taken, else the staged record
        const char* why;    // in the notice
    };
    const Case cases[] = {
        {"the staged content taken", true, "the content staged at "},
        {"the staged record taken", false, "the installed record staged at "},
    };
    const SVersion old = Version(1, 3);
    const SVersion update = Version(2, 3);
    PackhallTest::ShareFolder(installed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Empty({downloaded, installed, temp, content / "AREA1"});
        PackhallTest::RemoveNotices(news);
        Place(old);
        PackhallTest::ShareFolder(content / "AREA1");
        Queue(update);
        bool taken = false;
        Packhall::SetInstallerStepHook([&] {
            if (taken || !Exists(installed / ".X.commit"))
                return;
            const fs::path folder = c.content ? content / "AREA1" : installed;
            const std::string name = c.content ? EntryBeginning(folder, ".X~new-") : ".X.record";
            taken = PackhallTest::AsOtherUser(
                [&] { return std::rename((folder / name).c_str(), (folder / "taken").c_str()) == 0; });
        });

        EXPECT_EQ(Packhall::InstallItem(downloaded / "X.phdx", false), EStep_t::Handled);
        Packhall::SetInstallerStepHook(nullptr);
        ASSERT_TRUE(taken);
        const std::vector<std::string> told = PackhallTest::Notices(news);
        ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
        EXPECT_NE(told[0].find("Installation failed."), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(c.why), std::string::npos) << told[0];
        EXPECT_NE(told[0].find("went before it was put in place"), std::string::npos) << told[0];
        // The commit is undone: the old version is whole again.
        EXPECT_EQ(WholeVersion({old}), 0);
        // What he took stays where he put it; nothing else of the attempt
        // is left.
        std::vector<std::string> area{"X"}, records{"X.phdx"};
        (c.content ? area : records).push_back("taken");
        EXPECT_EQ(Listing(content / "AREA1"), area);
        EXPECT_EQ(Listing(installed), records);
        EXPECT_TRUE(Listing(downloaded).empty());

        // A later run has nothing to finish or to tell.
        PackhallTest::RemoveNotices(news);
        const std::map<std::string, std::string> before = Tree(content / "AREA1/X");
        Packhall::CPHInstallerApp().Run();
        EXPECT_EQ(PackhallTest::Notices(news), std::vector<std::string>{});
        EXPECT_EQ(Tree(content / "AREA1/X"), before);
    }
}

// The same after a run killed just after the commit, the item out of the
// queue (as after an install told incomplete): the run that finds the
// commit undoes it and tells the user, once, why it was not finished. The
// record taken leaves the content to be put in place first, and taken back.
TEST_F(InstallerAllOrNothingTest, AStagedPartTakenAwayBeforeALaterRunFinishesTheCommitIsToldOnce)
{
    const SVersion old = Version(1, 3);
    const SVersion update = Version(2, 3);
    PackhallTest::ShareFolder(installed);
    for (const bool contentTaken : {true, false}) {
        SCOPED_TRACE(contentTaken ? "the staged content taken" : "the staged record taken");
        Empty({downloaded, installed, temp, content / "AREA1"});
        PackhallTest::RemoveNotices(news);
        Place(old);
        PackhallTest::ShareFolder(content / "AREA1");
        Queue(update);
        EXPECT_EQ(RunKilledWhen([&] { return Exists(installed / ".X.commit"); }), -1);
        for (const fs::path& file : {downloaded / "X.phdx", downloaded / "X.zip", installed / "~X.phdx"})
            fs::remove(file);
        const fs::path folder = contentTaken ? content / "AREA1" : installed;
        const std::string name = contentTaken ? EntryBeginning(folder, ".X~new-") : ".X.record";
        ASSERT_FALSE(name.empty());
        ASSERT_TRUE(PackhallTest::AsOtherUser(
            [&] { return std::rename((folder / name).c_str(), (folder / "taken").c_str()) == 0; }));

        Packhall::CPHInstallerApp().Run();
        const std::vector<std::string> told = PackhallTest::Notices(news);
        ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
        EXPECT_NE(told[0].find("Installation failed."), std::string::npos) << told[0];
        EXPECT_NE(told[0].find("went before it was put in place"), std::string::npos) << told[0];
        EXPECT_EQ(WholeVersion({old}), 0);
        std::vector<std::string> area{"X"}, records{"X.phdx"};
        (contentTaken ? area : records).push_back("taken");
        EXPECT_EQ(Listing(content / "AREA1"), area);
        EXPECT_EQ(Listing(installed), records);

        PackhallTest::RemoveNotices(news);
        Packhall::CPHInstallerApp().Run();
        EXPECT_EQ(PackhallTest::Notices(news), std::vector<std::string>{});
        EXPECT_EQ(WholeVersion({old}), 0);
    }
}

// The installer is killed just after the commit of an item without an area,
// whose content goes into the content folder itself, sticky as the install
// makes it; another member then puts a link of his at the item's name, which
// the user's next run may not move. Nothing of the item is in place, so
// that run undoes the commit and the user is told once what stands there
// and whose it is: by the queued install that tries again, or, where the
// item left the queue already, by the undoing itself.
TEST_F(InstallerAllOrNothingTest, ACommitAnotherUsersEntryKeepsOutIsUndoneAndToldOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs a second user id";
    const fs::path elsewhere = root.Path() / "elsewhere";
    fs::create_directories(elsewhere);
    // Root's in a real install, where the users are members of the group.
    PackhallTest::ShareFolder(content);
    ASSERT_EQ(0, ::chown(content.c_str(), PackhallTest::kOtherUserId + 1, PackhallTest::kOtherUserId + 1));
    ASSERT_EQ(0, ::chmod(content.c_str(), 01777));
    for (const bool queued : {true, false}) {
        SCOPED_TRACE(queued ? "still queued" : "out of the queue");
        Empty({downloaded, installed, temp});
        fs::remove(content / "X");
        PackhallTest::RemoveNotices(news);
        PackhallTest::WriteFile(downloaded / "X.phdx", ItemDocument("X", ""));
        MakeZip(downloaded / "X.zip", {{"X/", ""}, {"X/X.phdx", ItemDocument("X", "")}, {"X/shape.txt", "shape"}});
        EXPECT_EQ(RunKilledWhen([&] { return Exists(installed / ".X.commit"); }), -1);
        ASSERT_TRUE(Plant(EPlant::Link, content / "X", elsewhere));
        if (!queued)
            for (const fs::path& file : {downloaded / "X.phdx", downloaded / "X.zip", installed / "~X.phdx"})
                fs::remove(file);

        EXPECT_GE(RunKilledWhen([] { return false; }, true), 0);
        const std::vector<std::string> told = PackhallTest::Notices(news);
        ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
        EXPECT_NE(told[0].find("Installation failed."), std::string::npos) << told[0];
        EXPECT_NE(told[0].find((content / "X").string() + " is a symbolic link of user "), std::string::npos)
            << told[0];
        EXPECT_NE(told[0].find("install the solution again once that entry is gone"), std::string::npos) << told[0];
        EXPECT_EQ(fs::read_symlink(content / "X"), elsewhere);
        EXPECT_EQ(Listing(content), (std::vector<std::string>{"AREA1", "X"}));
        EXPECT_TRUE(Listing(installed).empty()) << ::testing::PrintToString(Listing(installed));
        EXPECT_TRUE(Listing(downloaded).empty());

        PackhallTest::RemoveNotices(news);
        EXPECT_GE(RunKilledWhen([] { return false; }, true), 0);
        EXPECT_EQ(PackhallTest::Notices(news), std::vector<std::string>{});
    }
}

// A commit that an earlier version of the installer left unfinished (its
// journal holds the area and the suffixes alone) is finished by the next
// run, as it was then, unless the content it had put in place went since
// (uninstalled): then no record is put in place without its content.
TEST_F(InstallerAllOrNothingTest, ACommitAnEarlierVersionLeftIsFinishedUnlessItsContentWentSince)
{
    const SVersion v = Version(1, 3);
    for (bool contentWent : {false, true}) {
        SCOPED_TRACE(contentWent ? "its content placed, then uninstalled" : "its content staged");
        Empty({installed, content / "AREA1"});
        PackhallTest::WriteFile(installed / ".X.commit", "AREA1\na1b2c3\nd4e5f6\n");
        PackhallTest::WriteFile(installed / ".X.record", v.descriptor);
        if (!contentWent)
            for (const auto& [name, bytes] : v.files) {
                fs::create_directories((content / "AREA1/.X~new-a1b2c3" / name).parent_path());
                PackhallTest::WriteFile(content / "AREA1/.X~new-a1b2c3" / name, bytes);
            }

        Packhall::CPHInstallerApp().Run();
        if (contentWent) {
            EXPECT_EQ(Listing(installed), std::vector<std::string>{});
            EXPECT_EQ(Listing(content / "AREA1"), std::vector<std::string>{});
        } else {
            EXPECT_EQ(WholeVersion({v}), 0);
            EXPECT_EQ(Listing(installed), std::vector<std::string>{"X.phdx"});
            EXPECT_EQ(Listing(content / "AREA1"), std::vector<std::string>{"X"});
        }
        EXPECT_EQ(PackhallTest::Notices(news), std::vector<std::string>{});
    }
}

TEST_F(InstallerAllOrNothingTest, StagedFilesAKilledRunLeftAreRemovedByTheNextOfTheirUser)
{
    // What a kill while the staged record, the journal or a marker was
    // written leaves in Installed: hidden temporary files beside them.
    const std::vector<std::string> own = {"..X.record.a1B2c3", "..X.commit.Zz09aQ", ".~X.phdx.q1w2e3", ".X.phdx.QWERTY"};
    for (const std::string& name : own)
        PackhallTest::WriteFile(installed / name, "partial");
    // Another user's are that user's installer's to remove.
    PackhallTest::ShareFolder(installed);
    ASSERT_TRUE(PackhallTest::AsOtherUser([&] {
        const int fd = ::open((installed / "..Y.record.a1B2c3").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && ::close(fd) == 0;
    }));
    PackhallTest::WriteFile(installed / "Y.phdx", ItemDocument("Y", "AREA1"));

    EXPECT_GE(RunKilledAt(0), 0);
    std::vector<std::string> expected{"Y.phdx"};
    if (::geteuid() == 0)
        expected.insert(expected.begin(), "..Y.record.a1B2c3");
    EXPECT_EQ(Listing(installed), expected);
}

TEST_F(InstallerAllOrNothingTest, AnEntryOutsideTheItemsFolderIsNeverWrittenEvenThroughAPlantedLink)
{
    // Another member of the group prepares Temp: a link where the package's
    // stray folder would be unpacked.
    const fs::path elsewhere = root.Path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_symlink(elsewhere, temp / "PLANTED");
    PackhallTest::WriteFile(downloaded / "X.phdx", ItemDocument("X", "AREA1"));
    MakeZip(downloaded / "X.zip", {{"X/", ""},
                                   {"X/X.phdx", ItemDocument("X", "AREA1")},
                                   {"X/shape.txt", "shape"},
                                   {"PLANTED/x.txt", "planted"}});

    // The stray entry is skipped: the item installs, nothing reaches the
    // link's target.
    EXPECT_EQ(Packhall::InstallItem(downloaded / "X.phdx", false), EStep_t::Handled);
    EXPECT_TRUE(Listing(elsewhere).empty());
    EXPECT_EQ(Listing(temp), std::vector<std::string>{"PLANTED"});
    EXPECT_EQ(Listing(content / "AREA1"), std::vector<std::string>{"X"});
    EXPECT_EQ(Listing(content / "AREA1/X"), (std::vector<std::string>{"X.phdx", "shape.txt"}));
    EXPECT_TRUE(Exists(installed / "X.phdx"));
    EXPECT_TRUE(Listing(downloaded).empty());
}

TEST_F(InstallerAllOrNothingTest, SizesTheArchiveUnderstatesAreNeverWritten)
{
    // 32 MiB of zeros behind an entry whose directory record says 1 KiB.
    const std::string zeros(32 * 1024 * 1024, '\0');
    PackhallTest::WriteFile(downloaded / "X.phdx", ItemDocument("X", "AREA1"));
    int error = 0;
    zip_t* zip = zip_open((downloaded / "X.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    const std::string document = ItemDocument("X", "AREA1");
    zip_file_add(zip, "X/X.phdx", zip_source_buffer(zip, document.data(), document.size(), 0), 0);
    zip_file_add(zip, "X/big.bin", zip_source_buffer(zip, zeros.data(), zeros.size(), 0), 0);
    ASSERT_EQ(zip_close(zip), 0);
    // The size field of big.bin's central directory record (the second one).
    std::string bytes = PackhallTest::ReadFile(downloaded / "X.zip");
    const std::string central("PK\x01\x02", 4);
    const std::string::size_type record = bytes.find(central, bytes.find(central) + 4);
    ASSERT_NE(record, std::string::npos);
    bytes.replace(record + 24, 4, std::string("\x00\x04\x00\x00", 4));
    PackhallTest::WriteFile(downloaded / "X.zip", bytes);
    const std::uintmax_t declared = document.size() + 1024;

    // What the agent's folder in Temp holds at every step of the attempt.
    std::uintmax_t most = 0;
    Packhall::SetInstallerStepHook([&] { most = std::max(most, BytesBelow(temp)); });
    Packhall::InstallItem(downloaded / "X.phdx", false);
    EXPECT_LE(most, declared);
    EXPECT_TRUE(Listing(temp).empty());
    EXPECT_TRUE(Listing(content / "AREA1").empty());
    EXPECT_FALSE(Exists(installed / "X.phdx"));
    EXPECT_NE(Notice().find("Installation failed."), std::string::npos);
    EXPECT_TRUE(Listing(downloaded).empty());
}

TEST_F(InstallerAllOrNothingTest, TheUsersUnzipSettingsDoNotChangeTheUnpacking)
{
    // The system unzip tool takes options from this variable.
    PackhallTest::ScopedEnv options("UNZIP", "-l");
    const SVersion v = Version(1, 3);
    Queue(v);
    EXPECT_EQ(Packhall::InstallItem(downloaded / "X.phdx", false), EStep_t::Handled);
    EXPECT_EQ(WholeVersion({v}), 0);
}

} // namespace
} // namespace InstallerTest
