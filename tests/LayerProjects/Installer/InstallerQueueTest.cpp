// The installer's queue rounds over real files: each row starts from queue
// files in a private product folder, runs the agent's queue processing in
// this process and checks which files exist afterwards.
#include "InstallerFixture.h"

#include "LayerProjects/Installer/PHInstallItem.h"
#include "LayerProjects/Installer/PHInstallerApp.h"
#include "LayerProjects/Installer/PHUninstallItem.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"

#include "Jovix/JXLog.h"

#include <algorithm>
#include <functional>

namespace InstallerTest {
namespace {

using Packhall::CPHInstallerApp;
using Packhall::EStep_t;

// Test fixture whose helpers turn short path specs into fixture folders, write queue files there
// and run the installer app in this process, either with no arguments or with an event word and
// code.
class InstallerQueueTest : public InstallerFixture {
public:
    // "D/x" is Downloaded/x, "I/" Installed, "U/" Uninstall, "S/" Selected,
    // "P/" Preselected, "A/" Available, "T/" Temp, "C/" the content folder.
    fs::path At(const std::string& spec) const
    {
        // The spec's letter and slash are skipped, so a spec needs at least two characters. For
        // example, "C/AREA1" gives content / "AREA1", and "D/X.zip" gives downloaded / "X.zip".
        const std::string rest = spec.substr(2);
        switch (spec[0]) {
        case 'D': return downloaded / rest;
        case 'I': return installed / rest;
        case 'U': return uninstall / rest;
        case 'S': return selected / rest;
        case 'P': return preselected / rest;
        case 'A': return available / rest;
        case 'T': return temp / rest;
        // Any letter not matched above, 'C' included, resolves under the content folder.
        default: return content / rest;
        }
    }

    void Put(const std::string& spec, const std::string& bytes)
    {
        // Parent folders are made first so that nested specs such as "D/X.app/inner" can be
        // written into folders that do not exist yet.
        fs::create_directories(At(spec).parent_path());
        PackhallTest::WriteFile(At(spec), bytes);
    }

    // Runs one queue-processing pass through a fresh app that was given no arguments. Tests expect
    // 0 from it even when an item is dropped.
    int RunQueues()
    {
        CPHInstallerApp app;
        return app.Run();
    }

    int RunEvent(const char* word, const char* code)
    {
        // The first entry stands where the program name goes, followed by the event word and the
        // item code. OneArgumentCountsAsNone shows that a count of 2 leaves the event word empty.
        const char* argv[] = {"KVPHinst", word, code};
        CPHInstallerApp app;
        app.SetArguments(3, argv);
        return app.Run();
    }
};

// Files a row starts from, and which files must and must not exist after.
struct SFilesRow {
    // Used as the scoped-trace label; in EventsChangeOnlyTheirItemsMarkers it is also the event
    // word handed to RunEvent.
    const char* name;
    std::function<void(InstallerQueueTest&)> setUp;
    // Specs in At's notation: present must exist after the run, and absent must not.
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

void ExpectFiles(const InstallerQueueTest& t, const SFilesRow& row)
{
    // Non-fatal checks, so every wrong file in a row is reported, each tagged with its spec.
    for (const std::string& p : row.present)
        EXPECT_TRUE(Exists(t.At(p))) << p;
    for (const std::string& p : row.absent)
        EXPECT_FALSE(Exists(t.At(p))) << p;
}

void EmptyFolders(const std::vector<fs::path>& folders)
{
    // Removes each entry inside the folders but keeps the folders, because the fixture's paths
    // stay in use across rows.
    for (const fs::path& folder : folders)
        for (const std::string& name : Listing(folder))
            fs::remove_all(folder / name);
}

TEST_F(InstallerQueueTest, QueueStatesEndAsTheirRowSays)
{
    // The trailing comment makes the old record differ in bytes from the document QueueSolution
    // writes for the same code and area.
    const std::string oldRecord = ItemDocument("X", "AREA1") + "<!-- old -->";
    const std::vector<SFilesRow> rows = {
        {"queued solution is placed",
         [](InstallerQueueTest& t) { t.QueueSolution("X", "AREA1"); },
         {"C/AREA1/X/shape.txt", "C/AREA1/X/sub/deep.txt", "C/AREA1/X/X.phdx", "I/X.phdx"},
         {"D/X.phdx", "D/X.zip", "I/~X.phdx", "I/~~X.phdx", "T/X"}},
        {"preselected descriptor goes when the item finishes",
         [](InstallerQueueTest& t) {
             // A preselected copy beside the queued solution; the row expects it to be gone once
             // the item is placed.
             t.QueueSolution("X", "AREA1");
             t.Put("P/X.phdx", ItemDocument("X", "AREA1"));
         },
         {"I/X.phdx"},
         {"P/X.phdx"}},
        {"solution without area lands in the content folder itself",
         [](InstallerQueueTest& t) { t.QueueSolution("X", ""); },
         {"C/X/shape.txt", "I/X.phdx"},
         {"D/X.zip"}},
        {"missing area folder: made, and the item placed in it",
         [](InstallerQueueTest& t) { t.QueueSolution("X", "NOAREA"); },
         {"C/NOAREA/X/shape.txt", "I/X.phdx"},
         {"I/~X.phdx", "D/X.phdx", "D/X.zip", "T/X"}},
        {"area '..' is no folder name: the item is dropped",
         [](InstallerQueueTest& t) { t.QueueSolution("X", ".."); },
         {},
         {"C/../X", "I/X.phdx", "D/X.zip"}},
        {"resumed attempt finds the content document by the code",
         [](InstallerQueueTest& t) {
             t.QueueSolution("X", "AREA1");
             // Moving the queued descriptor to a single-tilded name in Installed stands for an
             // attempt that was interrupted; the package stays in Downloaded for the resumed run.
             fs::rename(t.At("D/X.phdx"), t.At("I/~X.phdx"));
         },
         {"C/AREA1/X/shape.txt", "I/X.phdx"},
         {"I/~X.phdx", "I/~~X.phdx", "D/X.zip"}},
        {"no package: resumed, then purged",
         [](InstallerQueueTest& t) { t.Put("D/X.phdx", ItemDocument("X", "AREA1")); },
         {},
         {"D/X.phdx", "I/~X.phdx", "I/~~X.phdx", "I/X.phdx"}},
        {"purge keeps the older installed record and its content",
         [&](InstallerQueueTest& t) {
             // The state of a failed earlier attempt over an existing install: both tilded
             // markers, a selection and leftover package files. Only the old record and its
             // content may survive.
             t.Put("I/X.phdx", oldRecord);
             t.Put("C/AREA1/X/old.txt", "old");
             t.Put("I/~X.phdx", ItemDocument("X", "AREA1"));
             t.Put("I/~~X.phdx", ItemDocument("X", "AREA1"));
             t.Put("S/X.phdx", ItemDocument("X", "AREA1"));
             t.Put("D/X.zip", "not read");
             t.Put("D/X.app/inner", "unpacked");
         },
         {"I/X.phdx", "C/AREA1/X/old.txt"},
         {"I/~X.phdx", "I/~~X.phdx", "S/X.phdx", "D/X.zip", "D/X.app"}},
        {"update replaces the old folder and the record",
         [&](InstallerQueueTest& t) {
             // An existing install with an extra file; the new package must replace the whole item
             // folder, so old.txt disappears.
             t.Put("I/X.phdx", oldRecord);
             t.Put("C/AREA1/X/old.txt", "old");
             t.QueueSolution("X", "AREA1");
         },
         {"C/AREA1/X/shape.txt", "I/X.phdx"},
         {"C/AREA1/X/old.txt"}},
        {"uninstall removes descriptor and folder",
         [](InstallerQueueTest& t) {
             // An uninstall request for an installed item: both the descriptor and the item folder
             // must go, while the area folder stays.
             t.Put("U/X.phdx", ItemDocument("X", "AREA1"));
             t.Put("C/AREA1/X/shape.txt", "shape");
         },
         {"C/AREA1"},
         {"U/X.phdx", "C/AREA1/X"}},
        {"uninstall held by an outside program is never picked",
         [](InstallerQueueTest& t) {
             // A single tilde in Uninstall marks a request held by another program, so neither the
             // request nor the content is touched.
             t.Put("U/~X.phdx", ItemDocument("X", "AREA1"));
             t.Put("C/AREA1/X/shape.txt", "shape");
         },
         {"U/~X.phdx", "C/AREA1/X/shape.txt"},
         {}},
        {"purge request in Uninstall removes only its descriptors there",
         [](InstallerQueueTest& t) {
             // Both tilded descriptors go, but a file of the same code with another extension and
             // the installed record stay.
             t.Put("U/~~X.phdx", "");
             t.Put("U/~X.phdx", "");
             t.Put("U/X.txt", "");
             t.Put("I/X.phdx", ItemDocument("X", "AREA1"));
         },
         {"U/X.txt", "I/X.phdx"},
         {"U/~~X.phdx", "U/~X.phdx"}},
        {"download in progress is never picked",
         [](InstallerQueueTest& t) {
             t.QueueSolution("X", "AREA1");
             // A tilded descriptor in Downloaded marks a download still running; its package is
             // left in place and nothing is installed.
             fs::rename(t.At("D/X.phdx"), t.At("D/~X.phdx"));
         },
         {"D/~X.phdx", "D/X.zip"},
         {"I/~X.phdx", "C/AREA1/X"}},
        {"descriptor extension in capitals is picked",
         [](InstallerQueueTest& t) { t.QueueSolution("X", "AREA1", {}, "ZIP", "PHDX"); },
         {"C/AREA1/X/shape.txt", "I/X.phdx"},
         {"D/X.PHDX", "D/X.ZIP"}},
        {"mixed-case zip extension is no package",
         [](InstallerQueueTest& t) { t.QueueSolution("X", "AREA1", {}, "Zip"); },
         {},
         {"C/AREA1/X", "I/X.phdx", "I/~X.phdx", "D/X.phdx", "D/X.Zip"}},
        {"Windows installer package is dropped",
         [](InstallerQueueTest& t) {
             // A Windows executable package beside its descriptor: the row expects the descriptor,
             // the package and the other file of that code all removed, and no record written.
             t.Put("D/KVORV.phdx", ItemDocument("KVORV", "AREA1"));
             t.Put("D/KVORV.exe", "MZ");
             t.Put("D/KVORV.txt", "notes");
         },
         {},
         {"D/KVORV.phdx", "D/KVORV.exe", "D/KVORV.txt", "I/~KVORV.phdx", "I/KVORV.phdx"}},
    };
    for (const SFilesRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row in a fresh state: empty queue and content folders.
        EmptyFolders({downloaded, installed, uninstall, selected, preselected, temp, content});
        // AREA1 is made again after the content folder is emptied, because most rows place into an
        // existing area; the NOAREA row exercises creating a missing one.
        fs::create_directories(content / "AREA1");
        row.setUp(*this);
        // Every row expects exit code 0, including the rows whose item is dropped.
        EXPECT_EQ(RunQueues(), 0);
        ExpectFiles(*this, row);
    }
}

TEST_F(InstallerQueueTest, PlacedSolutionContentAndRecordAreTheOnesQueued)
{
    QueueSolution("X", "AREA1");
    // The descriptor is read before the run, since a successful run removes it from Downloaded;
    // the installed record must equal it byte for byte.
    const std::string descriptor = PackhallTest::ReadFile(downloaded / "X.phdx");
    ASSERT_EQ(RunQueues(), 0);
    EXPECT_EQ(PackhallTest::ReadFile(content / "AREA1/X/shape.txt"), "shape of X");
    EXPECT_EQ(PackhallTest::ReadFile(installed / "X.phdx"), descriptor);
    // sleeps records the fixture sleeper's calls; a single placement leads to exactly one
    // one-second pause.
    EXPECT_EQ(sleeps, std::vector<int>{1});
}

TEST_F(InstallerQueueTest, ProductsOwnDescriptorIsTakenFirst)
{
    // A solution and the product's own descriptor are both queued, and a single
    // ProcessInstallation step is run directly. The product's descriptor goes, while B's
    // descriptor stays queued with no content placed, so the product is taken first.
    QueueSolution("B", "AREA1");
    PackhallTest::WriteFile(downloaded / "KVPH.phdx", ItemDocument("KVPH", "", "Product"));
    MakeZip(downloaded / "KVPH.zip", {{"KVPH.app", "#!/bin/sh\n"}});
    EXPECT_NE(Packhall::ProcessInstallation(), EStep_t::NoWork);
    EXPECT_FALSE(Exists(downloaded / "KVPH.phdx"));
    EXPECT_TRUE(Exists(downloaded / "B.phdx"));
    EXPECT_FALSE(Exists(content / "AREA1/B"));
}

TEST_F(InstallerQueueTest, ResumedAttemptWritesTheDoubleTildedMarker)
{
    // No package exists, so resuming only leaves the double-tilded marker. CleanDoubleTilded then
    // empties Installed entirely, because no record was ever written.
    PackhallTest::WriteFile(installed / "~X.phdx", ItemDocument("X", "AREA1"));
    EXPECT_EQ(Packhall::ResumeInstallTildedFile(), EStep_t::Handled);
    EXPECT_TRUE(Exists(installed / "~~X.phdx"));
    EXPECT_TRUE(Packhall::CleanDoubleTilded());
    EXPECT_TRUE(Listing(installed).empty());
}

TEST_F(InstallerQueueTest, EmptyQueuesEndAfterOneRound)
{
    // With nothing queued, one round reports NoWork, no work is seen, and the whole run still ends
    // with 0.
    EXPECT_EQ(Packhall::RunRound(), EStep_t::NoWork);
    EXPECT_FALSE(Packhall::HasQueuedWork());
    EXPECT_EQ(RunQueues(), 0);
}

TEST_F(InstallerQueueTest, UnsafeCodeIsNeitherUnpackedNorRemoved)
{
    // The file name "...phdx" is the code ".." plus the extension. InstallItem must refuse it
    // before touching Temp or creating any folder beside AREA1.
    PackhallTest::WriteFile(downloaded / "...phdx", ItemDocument("..", "AREA1"));
    PackhallTest::WriteFile(temp / "keep.txt", "keep");
    EXPECT_EQ(Packhall::InstallItem(downloaded / "...phdx", false), EStep_t::NoWork);
    EXPECT_TRUE(Exists(temp / "keep.txt"));
    EXPECT_EQ(Listing(content), std::vector<std::string>{"AREA1"});
}

TEST_F(InstallerQueueTest, RemoveDownloadsTakesEveryEntryOfTheCodeAndMacosxFolders)
{
    // Entries of code X in plain, single-tilded and double-tilded forms, plus Y's package. After
    // the call only Y.zip may remain; the X.app folder and the __MACOSX folder go along with the X
    // files, Y's subfolder inside __MACOSX included.
    for (const char* name : {"X.zip", "~X.phdx", "~~X.tmp", "Y.zip"})
        PackhallTest::WriteFile(downloaded / name, "x");
    fs::create_directories(downloaded / "__MACOSX" / "Y");
    fs::create_directories(downloaded / "X.app" / "inner");
    EXPECT_TRUE(Packhall::RemoveDownloads(CJXString(L"X")));
    EXPECT_EQ(Listing(downloaded), std::vector<std::string>{"Y.zip"});
}

TEST_F(InstallerQueueTest, EachUsersInstallerTakesThatUsersItemsAndNoItemAnotherProcessHolds)
{
    // Queue files whose code begins with "O" are another user's.
    PackhallTest::WriteFile(root.Path() / "owners", "4242 O\n");
    // The owners file says codes starting with "O" belong to user 4242. The variable stays set
    // while this object lives.
    PackhallTest::ScopedEnv owners("PACKHALL_TEST_OWNERS", (root.Path() / "owners").string());
    QueueSolution("O1", "AREA1");
    PackhallTest::WriteFile(installed / "~O2.phdx", ItemDocument("O2", "AREA1"));
    PackhallTest::WriteFile(installed / "~~O3.phdx", ItemDocument("O3", "AREA1"));
    PackhallTest::WriteFile(downloaded / "O3.zip", "theirs");
    QueueSolution("X", "AREA1");
    QueueSolution("Y", "AREA1");
    PackhallTest::WriteFile(downloaded / "~X.phdx", "this user's download");
    // Another process works on Y now.
    Packhall::Linux::CSharedLock held;
    // The lock is taken in this process, so Y counts as held by another process while the run goes
    // on.
    ASSERT_EQ(held.Take(Packhall::Linux::ItemLockName("Y")), Packhall::Linux::CSharedLock::EResult_t::Acquired);

    ASSERT_EQ(RunQueues(), 0);
    // X is placed. The other user's tilded markers in Installed are left alone, and the tilded X
    // download in Downloaded is removed along with X's other entries.
    EXPECT_EQ(Listing(installed), (std::vector<std::string>{"X.phdx", "~O2.phdx", "~~O3.phdx"}));
    EXPECT_EQ(Listing(downloaded), (std::vector<std::string>{"O1.phdx", "O1.zip", "O3.zip", "Y.phdx", "Y.zip"}));
    EXPECT_FALSE(Packhall::HasQueuedWork()) << "nothing this user's installer may take now";

    // Once the lock is released, Y counts as queued work again, and the next run places it while
    // the other user's files still stay.
    held.Release();
    EXPECT_TRUE(Packhall::HasQueuedWork());
    ASSERT_EQ(RunQueues(), 0);
    EXPECT_TRUE(Exists(installed / "Y.phdx"));
    EXPECT_EQ(Listing(downloaded), (std::vector<std::string>{"O1.phdx", "O1.zip", "O3.zip"}));
}

TEST_F(InstallerQueueTest, AnItemAnotherProcessHoldsWaitsBehindTheFreeOnesIsToldOnceAndTakenUpOnceFree)
{
    // Another member's process holds the lock of one item: the one the
    // queue lists first, so that it would come first. The other is free.
    QueueSolution("X", "AREA1");
    QueueSolution("Y", "AREA1");
    // The shared folder's listing order decides which item the queue reaches first. Codes are a
    // single letter, so the first character of the first descriptor is its code.
    std::vector<std::string> names, listed;
    ASSERT_TRUE(CJXSharedFolder::Open(downloaded).List(names));
    for (const std::string& name : names)
        if (fs::path(name).extension() == ".phdx")
            listed.push_back(name);
    ASSERT_EQ(listed.size(), 2u);
    const std::string heldCode = listed[0].substr(0, 1), freeCode = heldCode == "X" ? "Y" : "X";
    // The lock is held from a child process, so the holder's pid differs from this process's and
    // can be matched in the log and notice texts.
    PackhallTest::LockHeldByChild held(heldCode, true);
    ASSERT_TRUE(held.Held());
    const pid_t holder = held.Pid();
    std::vector<std::string> lines;
    // Only log lines naming the held item are kept, so the first and last of them can be checked
    // for the holder text and the release message.
    JXLogSetSink([&](EJXLogLevel, const std::string& line) {
        if (line.find("item " + heldCode) != std::string::npos)
            lines.push_back(line);
    });
    // The member lets go during the run's second wait for the postponed
    // item; until then the notices are counted.
    bool freeInstalledFirst = false;
    int waitedWhileHeld = 0;
    std::size_t noticesWhileHeld = 0;
    std::string notice;
    // On the first sleep this records whether the free item was already placed. Only
    // postponed-wait steps taken while the lock is held add to the total; once the total reaches
    // the first two postponed delays, the child lets go.
    Packhall::SetInstallerSleeper([&](int seconds) {
        if (sleeps.empty())
            freeInstalledFirst = Exists(installed / (freeCode + ".phdx"));
        sleeps.push_back(seconds);
        if (seconds != Packhall::Linux::kPostponedWaitStep || !held.Held())
            return;
        waitedWhileHeld += seconds;
        noticesWhileHeld = PackhallTest::Notices(news).size();
        notice = PackhallTest::LastNotice(news);
        if (waitedWhileHeld >= Packhall::Linux::kPostponedDelays[0] + Packhall::Linux::kPostponedDelays[1])
            held.Release();
    });
    ASSERT_EQ(RunQueues(), 0);
    // The sink is cleared before the locals captured by the lambda go out of scope.
    JXLogSetSink(nullptr);

    // The free item was installed before any wait; the held one was looked
    // at every second for a minute and postponed, its user told once what
    // holds it and what an administrator can do. The same run looked at it
    // again after the postponed back-off's waits, and took it up once free.
    EXPECT_TRUE(freeInstalledFirst);
    EXPECT_TRUE(Exists(installed / (freeCode + ".phdx")));
    EXPECT_TRUE(Exists(installed / (heldCode + ".phdx")));
    EXPECT_EQ(Listing(downloaded), std::vector<std::string>{});
    // Each second of the held-item wait sleeps for one second, and each of the two placements adds
    // one more one-second pause.
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1), Packhall::kHeldItemWaitSeconds + 2)
        << "a minute's wait and the pause after each placement";
    EXPECT_GE(waitedWhileHeld, Packhall::Linux::kPostponedDelays[0] + Packhall::Linux::kPostponedDelays[1]);
    // The log's first line and the notice must both name the child's pid in this exact form, with
    // the text following in parentheses.
    const std::string holderText = "is held by process " + std::to_string(holder) + " (";
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines.front().find(holderText), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find("is free again"), std::string::npos) << lines.back();
    EXPECT_EQ(noticesWhileHeld, 1u);
    EXPECT_NE(notice.find("Installation postponed."), std::string::npos) << notice;
    EXPECT_NE(notice.find(heldCode + " " + holderText), std::string::npos) << notice;
    EXPECT_NE(notice.find("installed by itself once it is free"), std::string::npos) << notice;
    EXPECT_NE(notice.find("An administrator can end process " + std::to_string(holder)), std::string::npos)
        << notice;
}

TEST_F(InstallerQueueTest, ALockFileThatCannotBeUsedIsNotWaitedForAndIsToldOnceForAllItems)
{
    // A file stands where the lock file's folder belongs (an upgrade that
    // did not run the install): no item's lock can be had.
    QueueSolution("X", "AREA1");
    QueueSolution("Y", "AREA1");
    // Replacing the lock file's folder with a regular file makes every item lock impossible to
    // take.
    const fs::path locks = Packhall::Linux::ItemLockFile().parent_path();
    fs::remove_all(locks);
    PackhallTest::WriteFile(locks, "not a folder");
    std::size_t noticesWhileSpoiled = 0;
    std::string notice;
    Packhall::SetInstallerSleeper([&](int seconds) {
        sleeps.push_back(seconds);
        // Mended during the first wait for the postponed items.
        if (seconds == Packhall::Linux::kPostponedWaitStep && fs::is_regular_file(locks)) {
            noticesWhileSpoiled = PackhallTest::Notices(news).size();
            notice = PackhallTest::LastNotice(news);
            fs::remove(locks);
        }
    });
    ASSERT_EQ(RunQueues(), 0);

    // No minute's wait for either item, one notice for both, and both taken
    // up by the same run once the file could be used.
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1), 2) << "only the pause after each placement";
    EXPECT_EQ(noticesWhileSpoiled, 1u);
    EXPECT_NE(notice.find("Installation postponed."), std::string::npos) << notice;
    EXPECT_NE(notice.find("The queued solutions cannot be locked"), std::string::npos) << notice;
    EXPECT_TRUE(Exists(installed / "X.phdx"));
    EXPECT_TRUE(Exists(installed / "Y.phdx"));
    EXPECT_EQ(Listing(downloaded), std::vector<std::string>{});
}

// Items postponed for good (the lock file stays unusable) are looked at for
// about a day, as the downloader looks at its postponed items; then the run
// ends and they stay queued for the installer's next start, told once.
TEST_F(InstallerQueueTest, ItemsPostponedForGoodAreLookedAtForAboutADayThenLeftQueued)
{
    QueueSolution("X", "AREA1");
    const fs::path locks = Packhall::Linux::ItemLockFile().parent_path();
    fs::remove_all(locks);
    PackhallTest::WriteFile(locks, "not a folder");
    long waited = 0;
    // The sleeper only adds up the requested seconds, so the day of back-off passes without real
    // waiting.
    Packhall::SetInstallerSleeper([&](int seconds) { waited += seconds; });
    std::size_t givenUp = 0;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) {
        // Adds one for each log line that carries the give-up phrase.
        givenUp += line.find("looked at for a day") != std::string::npos;
    });
    ASSERT_EQ(RunQueues(), 0);
    JXLogSetSink(nullptr);

    // The total wait must fall between 23 and 25 hours.
    EXPECT_GE(waited, 23 * 3600);
    EXPECT_LE(waited, 25 * 3600);
    // The item is left queued untouched for a later start, with one notice and one give-up line.
    EXPECT_EQ(Listing(downloaded), (std::vector<std::string>{"X.phdx", "X.zip"}));
    EXPECT_EQ(PackhallTest::Notices(news).size(), 1u);
    EXPECT_EQ(givenUp, 1u);
}

TEST_F(InstallerQueueTest, APackageLeftWithoutItsDescriptorIsRemovedByTheNextRun)
{
    // X: an install finished, and the run was killed after the descriptor
    // went, before the package did. The others keep their packages: W is
    // being downloaded (its tilded descriptor), H's lock is held (its
    // download moves the package in before the descriptor), O is another
    // user's (codes beginning with "O").
    PackhallTest::WriteFile(root.Path() / "owners", "4242 O\n");
    PackhallTest::ScopedEnv owners("PACKHALL_TEST_OWNERS", (root.Path() / "owners").string());
    // X already has its record, so its leftover package has no queued descriptor and must be
    // removed.
    PackhallTest::WriteFile(installed / "X.phdx", ItemDocument("X", "AREA1"));
    for (const char* package : {"X.zip", "W.zip", "H.zip", "O.zip"})
        PackhallTest::WriteFile(downloaded / package, "package");
    PackhallTest::WriteFile(downloaded / "~W.phdx", ItemDocument("W", "AREA1"));
    // The child holds H's lock, so H's package is kept while the lock is held.
    PackhallTest::LockHeldByChild held("H");
    ASSERT_TRUE(held.Held());

    ASSERT_EQ(RunQueues(), 0);
    // Only X.zip is gone. The listing comes back sorted, with the tilded W descriptor last.
    EXPECT_EQ(Listing(downloaded), (std::vector<std::string>{"H.zip", "O.zip", "W.zip", "~W.phdx"}));
    EXPECT_TRUE(Exists(installed / "X.phdx"));
    held.Release();
    // Once the lock is released, H's package has neither a descriptor nor a holder, so the next
    // run removes it.
    ASSERT_EQ(RunQueues(), 0);
    EXPECT_EQ(Listing(downloaded), (std::vector<std::string>{"O.zip", "W.zip", "~W.phdx"}));
}

TEST_F(InstallerQueueTest, EventsChangeOnlyTheirItemsMarkers)
{
    // Several rows share the same name, because the name is the event word passed with code X.
    const std::vector<SFilesRow> rows = {
        {"finished",
         [](InstallerQueueTest& t) {
             // For "finished" with a catalogue entry, the markers and the queued and preselected
             // descriptors go and a record appears. The package stays because events leave it
             // alone.
             for (const char* p : {"I/~X.phdx", "I/~~X.phdx", "D/X.phdx", "P/X.phdx", "D/X.zip"})
                 t.Put(p, "m");
             t.Put("A/X.phdx", "catalogue");
         },
         {"I/X.phdx", "D/X.zip", "A/X.phdx"},
         {"I/~X.phdx", "I/~~X.phdx", "D/X.phdx", "P/X.phdx"}},
        {"finished",
         [](InstallerQueueTest& t) {
             t.Put("I/X.phdx", "record");
             t.Put("A/X.phdx", "catalogue");
         },
         {"I/X.phdx"},
         {}},
        {"finished", [](InstallerQueueTest& t) { t.Put("I/~X.phdx", "m"); }, {}, {"I/X.phdx", "I/~X.phdx"}},
        {"unfinished",
         [](InstallerQueueTest& t) {
             t.Put("U/X.phdx", "d");
             t.Put("U/~X.phdx", "d");
         },
         {},
         {"U/X.phdx", "U/~X.phdx", "I/X.phdx"}},
        {"uncanceled", [](InstallerQueueTest& t) { t.Put("U/~X.phdx", "held"); }, {"I/X.phdx"}, {"U/~X.phdx"}},
        {"Finished", [](InstallerQueueTest& t) { t.Put("I/~X.phdx", "m"); }, {"I/~X.phdx"}, {"I/X.phdx"}},
    };
    for (const SFilesRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the folders the events touch are emptied between rows.
        EmptyFolders({downloaded, installed, uninstall, preselected, available});
        row.setUp(*this);
        EXPECT_EQ(RunEvent(row.name, "X"), 0);
        ExpectFiles(*this, row);
    }
    // The record the event "finished" found stays as it was.
    PackhallTest::WriteFile(installed / "X.phdx", "record");
    PackhallTest::WriteFile(available / "X.phdx", "catalogue");
    // A record that already exists is kept as it is, not replaced by the catalogue copy.
    RunEvent("finished", "X");
    EXPECT_EQ(PackhallTest::ReadFile(installed / "X.phdx"), "record");
    // A returned uninstall record is the held file itself.
    fs::remove(installed / "X.phdx");
    // After "uncanceled", the record's bytes must equal those of the held request.
    PackhallTest::WriteFile(uninstall / "~X.phdx", "held");
    RunEvent("uncanceled", "X");
    EXPECT_EQ(PackhallTest::ReadFile(installed / "X.phdx"), "held");
}

TEST_F(InstallerQueueTest, EventWithUnsafeCodeTouchesNothing)
{
    // The file sits where the code "../x" would point relative to Downloaded. Each unsafe code,
    // the empty one included, must leave it in place while the run still returns 0.
    PackhallTest::WriteFile(downloaded.parent_path() / "x.phdx", "outside");
    for (const char* code : {"..", "../x", ""}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(RunEvent("finished", code), 0);
        EXPECT_TRUE(Exists(downloaded.parent_path() / "x.phdx"));
    }
}

TEST_F(InstallerQueueTest, OneArgumentCountsAsNone)
{
    QueueSolution("X", "AREA1");
    // With only the program name and a word, the event word stays empty, so Run processes the
    // queue and places X.
    const char* argv[] = {"KVPHinst", "finished"};
    CPHInstallerApp app;
    app.SetArguments(2, argv);
    EXPECT_TRUE(app.eventWord.IsEmpty());
    EXPECT_EQ(app.Run(), 0);
    EXPECT_TRUE(Exists(installed / "X.phdx"));
}

} // namespace
} // namespace InstallerTest
