// The folder-watch interface: what Create accepts, the path it hands back,
// and reports to the target on the real run loop.
#include "Jovix/JXDirectoryWatcher.h"
#include "Jovix/JXRunLoop.h"
#include "support/TempRoot.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// Test target that records every watcher handed to OnDirectoryChange, in call order, so the tests
// can count reports and see which watcher sent each one.
class CTarget : public IJXDirectoryWatcherCallbackTarget {
public:
    // Only the pointer is stored and compared. It is never dereferenced.
    void OnDirectoryChange(const IJXDirectoryWatcher* watcher) override { reports.push_back(watcher); }
    std::vector<const IJXDirectoryWatcher*> reports;
};

} // namespace

// Each call differs from a working one in a single argument, so each refusal comes from that
// argument alone. The tests cover an empty or default-constructed string, a relative path, a
// relative or empty fs::path, and a null target, for both overloads. The last argument stays 100
// throughout.
TEST(JXDirectoryWatcher, CreateRefusesEmptyRelativeAndTargetless)
{
    CTarget target;
    PackhallTest::TempDir dir;
    EXPECT_EQ(IJXDirectoryWatcher::Create(CJXString(L""), &target, 100), nullptr);
    EXPECT_EQ(IJXDirectoryWatcher::Create(CJXString(), &target, 100), nullptr);
    EXPECT_EQ(IJXDirectoryWatcher::Create(CJXString(L"relative/dir"), &target, 100), nullptr);
    // The existing temp folder is passed here, so the null target is the only possible cause of
    // the refusal.
    EXPECT_EQ(IJXDirectoryWatcher::Create(CJXString::FromUTF8String(dir.Str().c_str()), nullptr, 100), nullptr);
    EXPECT_EQ(IJXDirectoryWatcher::Create(fs::path("relative/dir"), &target, 100), nullptr);
    EXPECT_EQ(IJXDirectoryWatcher::Create(fs::path(), &target, 100), nullptr);
    EXPECT_EQ(IJXDirectoryWatcher::Create(dir.Path(), nullptr, 100), nullptr);
}

TEST(JXDirectoryWatcher, ThePathComesBackAsGiven)
{
    CTarget target;
    PackhallTest::TempDir dir;
    // The trailing "/" must survive: GetWatchedDirectoryPath has to compare equal to exactly the
    // string given, not a trimmed form.
    const CJXString withDelimiter = CJXString::FromUTF8String((dir.Str() + "/").c_str());
    std::unique_ptr<IJXDirectoryWatcher> watcher(IJXDirectoryWatcher::Create(withDelimiter, &target, 100));
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(watcher->GetWatchedDirectoryPath(), withDelimiter);
    // A folder that does not exist yet is accepted.
    const CJXString missing = CJXString::FromUTF8String((dir.Str() + "/not/yet").c_str());
    // A folder that does not exist yet still yields a watcher, and its path comes back unchanged.
    std::unique_ptr<IJXDirectoryWatcher> pending(IJXDirectoryWatcher::Create(missing, &target, 100));
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->GetWatchedDirectoryPath(), missing);
}

// Two watchers on one folder share one target. A single write must bring exactly one report from
// each, and after one is destroyed only the other reports.
TEST(JXDirectoryWatcher, ChangesReachTheTargetWithTheWatcher)
{
    CJXRunLoop* loop = CJXRunLoop::GetCurrent();
    CTarget target;
    PackhallTest::TempDir dir;
    // A non-ASCII folder name, watched through both ways of creating.
    const fs::path folder = dir / "Lösungen";
    // "sub" exists before the watchers are made and the file is written inside it, so a change one
    // level down must still reach both watchers.
    fs::create_directories(folder / "sub");
    std::unique_ptr<IJXDirectoryWatcher> byText(
        IJXDirectoryWatcher::Create(CJXString::FromUTF8String(folder.string().c_str()), &target, 20));
    std::unique_ptr<IJXDirectoryWatcher> byPath(IJXDirectoryWatcher::Create(folder, &target, 20));
    ASSERT_NE(byText, nullptr);
    ASSERT_NE(byPath, nullptr);
    // The string form and the fs::path form of the same non-ASCII folder must give equal watched
    // paths.
    EXPECT_EQ(byPath->GetWatchedDirectoryPath(), byText->GetWatchedDirectoryPath());

    PackhallTest::WriteFile(folder / "sub" / "item.phdx", "<a/>");
    // The loop runs until two reports have arrived or the 10000 limit passes. RunFor(60) then
    // keeps it running, so a duplicate report would arrive before the exact count is checked.
    ASSERT_TRUE(loop->RunUntil([&] { return target.reports.size() >= 2; }, 10000));
    loop->RunFor(60);
    ASSERT_EQ(target.reports.size(), 2u);
    // Two distinct senders means one report each, not two from the same watcher.
    EXPECT_NE(target.reports[0], target.reports[1]);
    for (const IJXDirectoryWatcher* reported : target.reports)
        EXPECT_TRUE(reported == byText.get() || reported == byPath.get());

    // After the watcher is destroyed, nothing more arrives from it.
    byText.reset();
    // Cleared after the reset, so only reports caused by the second write are counted.
    target.reports.clear();
    PackhallTest::WriteFile(folder / "again.phdx", "<b/>");
    ASSERT_TRUE(loop->RunUntil([&] { return !target.reports.empty(); }, 10000));
    loop->RunFor(60);
    // Same wait-then-settle pattern: exactly one report, and it must come from the surviving
    // byPath.
    ASSERT_EQ(target.reports.size(), 1u);
    EXPECT_EQ(target.reports[0], byPath.get());
}
