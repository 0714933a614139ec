#include "Model/PathManager.h"
#include "Jovix/JXLog.h"

#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <set>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using Packhall::PathManager;

namespace {

// The test program's system root (set by the shared main()); the path manager
// keeps its paths for the whole process, so every test starts from a system
// root without the maker folder.
class PathManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv(PackhallTest::kSystemRootVariable);
        ASSERT_NE(root, nullptr);
        base = fs::path(root) / "var/lib";
        maker = base / "Norvane";
        product = maker / "Kestrova Packhall";
        fs::remove_all(maker);
        ASSERT_TRUE(fs::is_directory(base));
    }
    void TearDown() override { fs::remove_all(maker); }

    fs::path base, maker, product;
};

TEST_F(PathManagerTest, FreshRootCreatesMakerProductAndQueueFolder)
{
    EXPECT_EQ(PathManager::ProvideSelectedDirectory(), product / "Selected");
    EXPECT_TRUE(fs::is_directory(maker));
    EXPECT_TRUE(fs::is_directory(product / "Selected"));
    EXPECT_EQ(Packhall::GetAllUsersDirectory(), base);
    // Only an entry's owner may rename the folders made in the maker and
    // product folders; the queue folders themselves are shared as a whole.
    for (const fs::path& folder : {maker, product, product / "Selected", maker / "Workspaces"}) {
        PathManager::ProvideWorkspacesDirecory();
        struct stat st;
        ASSERT_EQ(0, ::stat(folder.c_str(), &st));
        EXPECT_EQ((st.st_mode & S_ISVTX) != 0, folder == maker || folder == product) << folder;
    }
}

TEST_F(PathManagerTest, FolderTable)
{
    const std::pair<fs::path (*)(), fs::path> folders[] = {
        {&PathManager::ProvidePackhallDirectory, product},
        {&PathManager::ProvideWorkspacesDirecory, maker / "Workspaces"},
        {&PathManager::ProvidePreferencesDirectory, product / "Preferences"},
        {&PathManager::ProvideAvailableDirectory, product / "Available"},
        {&PathManager::ProvideSelectedDirectory, product / "Selected"},
        {&PathManager::ProvidePreselectedDirectory, product / "Preselected"},
        {&PathManager::ProvideDownloadsDirectory, product / "Downloaded"},
        {&PathManager::ProvideCurrUserInstalledDirectory, product / "Installed"},
        {&PathManager::ProvideUninstallDirectory, product / "Uninstall"},
        {&PathManager::ProvideTempDirectory, product / "Temp"},
        {&PathManager::ProvideNewsDirectory, product / "News"},
        {&PathManager::ProvidePublishedDirectory, product / "Published"},
    };
    for (const auto& [provide, expected] : folders) {
        EXPECT_EQ(provide(), expected);
        EXPECT_TRUE(fs::is_directory(expected)) << expected;
    }
    EXPECT_EQ(PathManager::providePackhallSubDirectory(L"Spüle"), product / "Spüle");
    EXPECT_TRUE(fs::is_directory(product / "Spüle"));
}

TEST_F(PathManagerTest, FilePathsProvideTheirFolderButNotTheFile)
{
    EXPECT_EQ(PathManager::GetCategoryListPath(), product / "Lists" / "Categories.phdx");
    EXPECT_EQ(PathManager::GetAreaListFilePath(), product / "Lists" / "AreaList.phdx");
    // The news are the user's own: in the user's state folder, never in
    // the shared product folder.
    const fs::path news = PathManager::ProvideUserStateDirectory() / "NewsList";
    EXPECT_EQ(PathManager::GetNewsListPath(), news / "News.phdx");
    EXPECT_TRUE(fs::is_directory(news));
    EXPECT_FALSE(fs::exists(news / "News.phdx"));
    EXPECT_FALSE(fs::exists(product / "News"));
    EXPECT_EQ(PathManager::GetUserProfileXmlFilePath(), product / "UserProfile.xml");
    EXPECT_EQ(PathManager::GetProductsInfoCachingTimeFilePath(), product / "ProductInfoCachingTime.xml");
    EXPECT_EQ(PathManager::GetProductsInfoCacheFilePath(), product / "ProductInfoCache.xml");
    EXPECT_EQ(PathManager::GetPreferencesXmlFilePath(), product / "Preferences" / "Preferences.xml");
    fs::remove_all(maker);
    // Computed without touching the disk.
    EXPECT_EQ(PathManager::GetAllUsersInstalledDirectory(), product / "Installed");
    EXPECT_FALSE(fs::exists(maker));
}

// What is one user's own lies in that user's own folders, closed to others;
// the lists every user renews lie in a shared folder of their own, read from
// where an earlier version kept them until they are written there.
TEST_F(PathManagerTest, TheUsersOwnFoldersAreClosedAndTheListsHaveAFolderOfTheirOwn)
{
    const fs::path state = PathManager::ProvideUserStateDirectory();
    ASSERT_FALSE(state.empty());
    EXPECT_EQ(state, fs::path(std::getenv("XDG_STATE_HOME")) / "Norvane" / "Packhall");
    EXPECT_EQ(PathManager::ProvideUserNoticesDirectory(), state / "News");
    EXPECT_EQ(PathManager::ProvideUserNewsDirectory(), state / "NewsList");
    EXPECT_EQ(PathManager::ProvideUserCacheSubDirectory("Browser"),
              fs::path(std::getenv("XDG_CACHE_HOME")) / "Norvane" / "Packhall" / "Browser");
    ASSERT_EQ(0, ::chmod(state.c_str(), 0777));
    EXPECT_EQ(PathManager::ProvideUserStateDirectory(), state);
    for (const fs::path& folder : {state, state / "News", state / "NewsList"}) {
        struct stat st {};
        ASSERT_EQ(0, ::stat(folder.c_str(), &st));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    if (::geteuid() == 0) {
        // A folder that is not the user's is not used.
        ASSERT_EQ(0, ::chown(state.c_str(), 23456, 23456));
        EXPECT_TRUE(PathManager::ProvideUserStateDirectory().empty());
        ASSERT_EQ(0, ::chown(state.c_str(), 0, 0));
    }

    const fs::path list = PathManager::GetAreaListFilePath();
    EXPECT_EQ(PathManager::ReadableListPath(list), product / "AreaList.phdx");
    PackhallTest::WriteFile(list, "new");
    EXPECT_EQ(PathManager::ReadableListPath(list), list);
}

TEST_F(PathManagerTest, RemovedQueueFolderIsCreatedAgain)
{
    fs::path temp = PathManager::ProvideTempDirectory();
    fs::remove_all(temp);
    EXPECT_EQ(PathManager::ProvideTempDirectory(), temp);
    EXPECT_TRUE(fs::is_directory(temp));
    // The kept preferences path is tested for existence on every call too.
    fs::remove_all(product);
    EXPECT_EQ(PathManager::ProvidePreferencesDirectory(), product / "Preferences");
    EXPECT_TRUE(fs::is_directory(product / "Preferences"));
}

TEST_F(PathManagerTest, ExistingEntryIsTakenWhateverItsKind)
{
    fs::create_directories(maker);
    PackhallTest::WriteFile(product, "not a folder");
    EXPECT_EQ(PathManager::ProvidePackhallDirectory(), product);
    EXPECT_TRUE(fs::is_regular_file(product));
}

TEST_F(PathManagerTest, MissingBaseGivesEmptyPathsAndCreatesNothing)
{
    fs::path moved = base.parent_path() / "lib.moved";
    fs::rename(base, moved);
    EXPECT_TRUE(PathManager::ProvidePackhallDirectory().empty());
    EXPECT_TRUE(PathManager::ProvideWorkspacesDirecory().empty());
    EXPECT_TRUE(PathManager::ProvidePreferencesDirectory().empty());
    EXPECT_TRUE(PathManager::ProvideSelectedDirectory().empty());
    EXPECT_TRUE(PathManager::GetCategoryListPath().empty());
    EXPECT_FALSE(fs::exists(base));
    fs::rename(moved, base);
}

TEST_F(PathManagerTest, RefusedFolderIsAnEmptyPathLoggedOnce)
{
    std::vector<std::string> logged;
    JXLogSetSink([&](EJXLogLevel, const std::string& text) { logged.push_back(text); });
    // A file where the maker folder belongs: the product folder cannot be
    // made, and nothing can be made or named below it.
    PackhallTest::WriteFile(maker, "in the way");
    for (int call = 0; call < 2; ++call) {
        EXPECT_NO_THROW(EXPECT_TRUE(PathManager::ProvidePackhallDirectory().empty()));
        EXPECT_NO_THROW(EXPECT_TRUE(PathManager::ProvideSelectedDirectory().empty()));
        EXPECT_NO_THROW(EXPECT_TRUE(PathManager::GetCategoryListPath().empty()));
        EXPECT_TRUE(PathManager::InFolder(PathManager::ProvideTempDirectory(), "P").empty());
    }
    JXLogSetSink(nullptr);
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.front().find("Not a directory"), std::string::npos) << logged.front();
    // Each refusal once, however often the folders are asked for.
    EXPECT_EQ(std::set<std::string>(logged.begin(), logged.end()).size(), logged.size());

    // A queue folder whose name is taken by a file is no folder either.
    fs::remove(maker);
    fs::create_directories(product);
    PackhallTest::WriteFile(product / "Temp", "in the way");
    EXPECT_EQ(PathManager::ProvideSelectedDirectory(), product / "Selected");
    EXPECT_EQ(PathManager::ProvideTempDirectory(), product / "Temp");
}

TEST_F(PathManagerTest, ConcurrentFirstUseCreatesOnce)
{
    std::vector<std::thread> threads;
    std::vector<fs::path> results(8);
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = PathManager::ProvideDownloadsDirectory(); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ(r, product / "Downloaded");
}

TEST_F(PathManagerTest, SiblingProgramsLieBesideTheRunningProgram)
{
    fs::path self = fs::read_symlink("/proc/self/exe");
    fs::path app = self.parent_path();
    EXPECT_EQ(Packhall::GetApplicationDirectory(), app);
    const std::pair<fs::path (*)(), const char*> programs[] = {
        {&PathManager::GetUpdateChecketModulePath, "KVPHupd"},
        {&PathManager::GetInstallerModulePath, "KVPHinst"},
        {&PathManager::GetDownloaderModulePath, "KVPHdwnld"},
        {&PathManager::GetBalloonModulePath, "KVPHbln"},
        {&PathManager::GetUpoaderModulePath, "KVPHupld"},
        {&PathManager::GetPreferencesModulePath, "KVPHprefs"},
        {&PathManager::GetUserInterfaceModulePath, "KVPHwnd"},
        {&PathManager::GetUpdateCheckerModulePHUrl, "KVPHupd"},
        {&PathManager::GetInstallerModulePHUrl, "KVPHinst"},
        {&PathManager::GetDownloaderModulePHUrl, "KVPHdwnld"},
        {&PathManager::GetBalloonModulePHUrl, "KVPHbln"},
        {&PathManager::GetPreferencesModulePHUrl, "KVPHprefs"},
        {&PathManager::GetUserInterfaceModulePHUrl, "KVPHwnd"},
    };
    for (const auto& [get, name] : programs)
        EXPECT_EQ(get(), app / name);
}

} // namespace
