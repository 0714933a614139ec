// Watched queue-folder collections and the installed collection: loading at
// creation, a notice after every change of the folder, reloading from
// scratch.
#include "Model/InstalledManager.h"
#include "Model/PHAvailableManager.h"
#include "Model/PathManager.h"
#include "Model/SolutionsDirectoryManager.h"

#include "Jovix/JXRunLoop.h"
#include "support/CatalogueFiles.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace Packhall;
using PackhallTest::CatalogueItem;
namespace fs = boost::filesystem;

namespace {

// Bound for every WaitFor: 10000 ms. A notice that has not come by then makes the waiting ASSERT
// fail rather than hang the test.
const unsigned kWaitMs = 10000;

// Records the folder notices it receives.
class NoticeRecorder : public CJXListener {
public:
    // Checks the kind with IsKindOf first. AddressOf then gives the CDidLoadFromDisk part of the
    // notification, so the static_cast only ever sees that type. Other kinds are ignored, and it
    // returns true for all of them.
    bool OnNotify(const CJXBroadcaster*, CJXNotification* notification) override
    {
        if (notification->IsKindOf(ISolutionsDirectoryManager::CDidLoadFromDisk::GetTypeID())) {
            auto* notice = static_cast<const ISolutionsDirectoryManager::CDidLoadFromDisk*>(
                notification->AddressOf(ISolutionsDirectoryManager::CDidLoadFromDisk::GetTypeID()));
            folders.push_back(notice->folder);
        }
        return true;
    }
    // Folders in the order their notices arrived. Tests take the size before a change and wait for
    // it to grow, so an earlier notice is not mistaken for the new one.
    std::vector<fs::path> folders;
};

// Runs the current run loop, so notices it dispatches can reach a listener. Callers assert the
// result, so a condition still false after kWaitMs fails the test.
bool WaitFor(const std::function<bool()>& condition)
{
    return CJXRunLoop::GetCurrent()->RunUntil(condition, kWaitMs);
}

// The caller owns the returned pointer; the tests wrap it in a unique_ptr. The result is nullptr
// for a path that is missing or is a plain file, as CreateNeedsAFolder checks.
ISolutionsDirectoryManager* CreateQueue(const fs::path& folder)
{
    return ISolutionsDirectoryManager::Create(folder, CJXString(L"Downloads"), CJXString(L"DownloadItem"));
}

} // namespace

TEST(SolutionsDirectory, CreateNeedsAFolder)
{
    PackhallTest::TempDir dir;
    // A missing path and an existing regular file both yield nullptr.
    EXPECT_EQ(CreateQueue(dir / "missing"), nullptr);
    PackhallTest::WriteFile(dir / "file", "x");
    EXPECT_EQ(CreateQueue(dir / "file"), nullptr);
}

TEST(SolutionsDirectory, LoadsAtCreationAndAnnouncesEveryChange)
{
    PackhallTest::TempDir dir;
    PackhallTest::WriteDescriptor(dir / "a.phdx", {CatalogueItem("a", "1")});
    // Creation already reads a.phdx, so the count is 1 without any explicit load.
    std::unique_ptr<ISolutionsDirectoryManager> queue(CreateQueue(dir.Path()));
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->GetProductsCount(), 1u);

    NoticeRecorder recorder;
    // The listener is added after creation, so the load at creation is not recorded. The first
    // recorded notice is the one that follows writing b.phdx.
    EXPECT_TRUE(queue->AddListener(&recorder));
    PackhallTest::WriteDescriptor(dir / "b.phdx", {CatalogueItem("b", "1")});
    ASSERT_TRUE(WaitFor([&] { return !recorder.folders.empty(); }));
    // The notice names the watched folder itself, not the file that changed.
    EXPECT_EQ(recorder.folders[0], dir.Path());
    EXPECT_TRUE(queue->GetProductByIdentifier(CJXString(L"b")));

    // A change that touches no descriptor is announced all the same.
    const size_t before = recorder.folders.size();
    PackhallTest::WriteFile(dir / "readme.txt", "x");
    ASSERT_TRUE(WaitFor([&] { return recorder.folders.size() > before; }));
    // Still 2 (a and b): readme.txt adds no product, yet its change was announced.
    EXPECT_EQ(queue->GetProductsCount(), 2u);

    // After removal the reload drops a, so each notice reflects the folder's current content
    // rather than only what was added.
    fs::remove(dir / "a.phdx");
    const size_t beforeRemove = recorder.folders.size();
    ASSERT_TRUE(WaitFor([&] { return recorder.folders.size() > beforeRemove; }));
    EXPECT_EQ(queue->GetProductsCount(), 1u);
    EXPECT_FALSE(queue->GetProductByIdentifier(CJXString(L"a")));
}

TEST(SolutionsDirectory, SecondLoadReadsEverythingAgain)
{
    PackhallTest::TempDir dir;
    PackhallTest::WriteDescriptor(dir / "a.phdx", {CatalogueItem("a", "1")});
    // A descriptor whose name starts with "~" is loaded as well and marks its product isTilded.
    PackhallTest::WriteDescriptor(dir / "~b.phdx", {CatalogueItem("b", "1")});
    std::unique_ptr<ISolutionsDirectoryManager> queue(CreateQueue(dir.Path()));
    ASSERT_TRUE(queue);
    // A second load on top of the one at creation still gives 2, not 4: it reads everything again
    // instead of adding to what is held.
    EXPECT_TRUE(queue->TryLoadFromDisk());
    EXPECT_EQ(queue->GetProductsCount(), 2u);
    ASSERT_TRUE(queue->GetProductByIdentifier(CJXString(L"b")));
    EXPECT_TRUE(queue->GetProductByIdentifier(CJXString(L"b"))->isTilded);
}

TEST(SolutionsDirectory, NoticeKinds)
{
    ISolutionsDirectoryManager::CDidLoadFromDisk notice(fs::path("/x"));
    EXPECT_TRUE(notice.IsKindOf(CJXNotification::GetTypeID()));
    EXPECT_TRUE(notice.IsKindOf(ISolutionsDirectoryManager::CDidLoadFromDisk::GetTypeID()));
    // The ID of another notice type does not match.
    EXPECT_FALSE(notice.IsKindOf(IPHAvailableManager::CAvailableProductsDidLoadFromDisk::GetTypeID()));
    EXPECT_EQ(notice.GetJXRTTIClass(), ISolutionsDirectoryManager::CDidLoadFromDisk::GetTypeID());
    // AddressOf with the object's own type returns the object itself, which the cast in OnNotify
    // relies on.
    EXPECT_EQ(notice.AddressOf(ISolutionsDirectoryManager::CDidLoadFromDisk::GetTypeID()), &notice);
    EXPECT_EQ(JXRTTIClass::FromName("ISolutionsDirectoryManager::CDidLoadFromDisk"),
              ISolutionsDirectoryManager::CDidLoadFromDisk::GetTypeID());
}

TEST(InstalledCollection, OneInstanceOverTheInstalledFolder)
{
    const fs::path installed = PathManager::ProvideCurrUserInstalledDirectory();
    PackhallTest::WriteDescriptor(installed / "x.phdx", {CatalogueItem("x", "2.0")});
    IInstalledManager* collection = IInstalledManager::GetInstance();
    // GetInstance hands out one shared instance on every call.
    EXPECT_EQ(collection, IInstalledManager::GetInstance());
    // An explicit load, so x.phdx is read even if the instance was created before the file was
    // written.
    collection->TryLoadFromDisk();
    ASSERT_TRUE(collection->GetProductByIdentifier(CJXString(L"x")));

    NoticeRecorder recorder;
    collection->AddListener(&recorder);
    PackhallTest::WriteDescriptor(installed / "~y.phdx", {CatalogueItem("y", "1")});
    ASSERT_TRUE(WaitFor([&] { return !recorder.folders.empty(); }));
    const ISolutionInfo* y = collection->GetProductByIdentifier(CJXString(L"y"));
    ASSERT_TRUE(y);
    EXPECT_TRUE(y->isTilded);
    // The listener is removed before the recorder goes out of scope. Emptying the folder keeps x
    // and y out of later tests that use the shared instance.
    collection->RemoveListener(&recorder);
    PackhallTest::EmptyFolder(installed);
}
