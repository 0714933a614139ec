// The catalogue collection: statuses against the queue folders, the status
// texts, queueing an item for download, load notices and forwarding.
#include "Model/PHAvailableManager.h"

#include "Jovix/JXRunLoop.h"
#include "Jovix/JX_XMLDocument.h"
#include "Model/InstalledManager.h"
#include "Model/PathManager.h"
#include "support/CatalogueFiles.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Packhall;
using PackhallTest::CatalogueItem;
using PackhallTest::Str;
using PackhallTest::W;
namespace fs = boost::filesystem;

namespace {

// Upper bound in milliseconds for each RunUntil wait; past it RunUntil gives false and the ASSERT
// fails.
const unsigned kWaitMs = 10000;

// Counts disk-load and folder notices and turns each server-load notice into one text. For
// example, new item c with no updates gives "new:c updated:", each id followed by a space.
class Recorder : public CJXListener {
public:
    bool OnNotify(const CJXBroadcaster*, CJXNotification* n) override
    {
        // Kinds are tested in this order with IsKindOf; a notice matching none is ignored.
        if (n->IsKindOf(IPHAvailableManager::CAvailableProductsDidLoadFromDisk::GetTypeID()))
            ++diskLoads;
        else if (n->IsKindOf(ISolutionsDirectoryManager::CDidLoadFromDisk::GetTypeID()))
            ++folderNotices;
        else if (n->IsKindOf(IPHAvailableManager::CAvailableProductsDidLoadFromServer::GetTypeID())) {
            // AddressOf with the same type id gives the notice as its server-load type, so its id
            // lists can be read.
            auto* loaded = static_cast<const IPHAvailableManager::CAvailableProductsDidLoadFromServer*>(
                n->AddressOf(IPHAvailableManager::CAvailableProductsDidLoadFromServer::GetTypeID()));
            std::wstring text = L"new:";
            for (const CJXString& id : loaded->newIds)
                text += W(id) + L" ";
            text += L"updated:";
            for (const CJXString& id : loaded->updatedIds)
                text += W(id) + L" ";
            serverLoads.push_back(text);
        }
        return true;
    }
    int diskLoads = 0;
    int folderNotices = 0;
    std::vector<std::wstring> serverLoads;
};

// Empties the queue folders of the product folder before each test and
// brings the installed collection of the process up to date.
class CatalogueTest : public ::testing::Test {
protected:
    // The four queue folders are emptied so statuses depend only on what each test puts there.
    void SetUp() override
    {
        available = PathManager::ProvideAvailableDirectory();
        selected = PathManager::ProvideSelectedDirectory();
        downloaded = PathManager::ProvideDownloadsDirectory();
        installed = PathManager::ProvideCurrUserInstalledDirectory();
        for (const fs::path& folder : {available, selected, downloaded, installed})
            PackhallTest::EmptyFolder(folder);
    }

    void Put(const fs::path& folder, const std::string& name, const CatalogueItem& item)
    {
        PackhallTest::WriteDescriptor(folder / name, {item});
    }

    // Makes a catalogue over what the folders hold now.
    std::unique_ptr<CPHAvailableManager> Load(EProductType_t type = ProductTypeAll)
    {
        // The shared installed manager is reloaded first, so the new catalogue's statuses see the
        // Installed folder as it is now.
        IInstalledManager::GetInstance()->TryLoadFromDisk();
        return std::make_unique<CPHAvailableManager>(type);
    }

    fs::path available, selected, downloaded, installed;
};

} // namespace

TEST_F(CatalogueTest, StatusOfEveryRule)
{
    // Every case has a 1.1 descriptor in Available. installing has a ~ file in Installed while
    // selected and downloaded; downloading has a ~ file in Downloaded. markeronly has a ~ file in
    // Installed without being selected, and counts as installed.
    struct Case {
        std::string id;
        std::string installedFile; // in Installed, or empty
        std::string installedVersion;
        bool inSelected;
        std::string downloadedFile; // in Downloaded, or empty
        EProductStatus_t status;
        const wchar_t* text;
    } cases[] = {
        {"installing", "~installing.phdx", "1.1", true, "installing.phdx", StatusInstalling, L"installing..."},
        {"downloading", "", "", true, "~downloading.phdx", StatusDownloading, L"downloading..."},
        {"waiting", "", "", true, "waiting.phdx", StatusWaitingForDownload, L"waiting for download"},
        {"ready", "installed.phdx", "1.0", false, "ready.phdx", StatusReadyToInstall, L"ready to install"},
        {"fresh", "", "", false, "", StatusNotInstalled, L"not installed"},
        {"older", "older.phdx", "1.0", false, "", StatusUpdateAvailable, L"update available"},
        {"same", "same.phdx", "1.1", false, "", StatusInstalled, L"installed"},
        {"noversion", "noversion.phdx", "", false, "", StatusUpdateAvailable, L"update available"},
        {"newer", "newer.phdx", "2.0", false, "", StatusInstalled, L"installed"},
        {"markeronly", "~markeronly.phdx", "1.1", false, "", StatusInstalled, L"installed"},
    };
    for (const Case& c : cases) {
        Put(available, c.id + ".phdx", CatalogueItem(c.id, "1.1"));
        // The name installed.phdx is swapped for the item's own file name, so the ready case puts
        // ready.phdx at 1.0 in Installed. Against 1.1, older (1.0) and noversion (none) give
        // update available, while same (1.1) and newer (2.0) give installed.
        if (!c.installedFile.empty())
            Put(installed, c.installedFile == "installed.phdx" ? c.id + ".phdx" : c.installedFile,
                CatalogueItem(c.id, c.installedVersion));
        if (c.inSelected)
            Put(selected, c.id + ".phdx", CatalogueItem(c.id, "1.1"));
        if (!c.downloadedFile.empty())
            Put(downloaded, c.downloadedFile, CatalogueItem(c.id, "1.1"));
    }
    auto catalogue = Load();
    // Only Available defines items: ten cases give ten products, whatever the other folders hold.
    ASSERT_EQ(catalogue->GetProductsCount(), std::size(cases));
    for (const Case& c : cases) {
        const ISolutionInfo* item = catalogue->GetProductByIdentifier(Str(c.id));
        ASSERT_TRUE(item) << c.id;
        EXPECT_EQ(catalogue->GetProductStatus(item), c.status) << c.id;
        EXPECT_EQ(W(catalogue->GetProductStatusString(item)), c.text) << c.id;
        // IsAvailableUpdate is also true for ready, whose installed 1.0 is below 1.1, though its
        // status reads ready to install.
        EXPECT_EQ(catalogue->IsAvailableUpdate(item), c.status == StatusUpdateAvailable
                                                          || c.id == "ready")
            << c.id;
    }
    // A null item gives the not-available status and text, and no update.
    EXPECT_EQ(catalogue->GetProductStatus(nullptr), StatusNotAvailable);
    EXPECT_EQ(W(catalogue->GetProductStatusString(static_cast<const ISolutionInfo*>(nullptr))), L"not available");
    EXPECT_FALSE(catalogue->IsAvailableUpdate(nullptr));
}

TEST_F(CatalogueTest, StatusTexts)
{
    auto catalogue = Load();
    const wchar_t* texts[] = {L"not available",        L"installed",        L"not installed",
                              L"update available",     L"waiting for download", L"ready to install",
                              L"downloading...",       L"installing...",    L"$$$",
                              L"unknown"};
    // Each value 0 to 9, cast from int, must give its text, so this table fixes the enumerators'
    // numeric order.
    for (int i = 0; i <= 9; ++i)
        EXPECT_EQ(W(catalogue->GetProductStatusString(static_cast<EProductStatus_t>(i))), texts[i]) << i;
}

TEST_F(CatalogueTest, OneInstancePerType)
{
    // There is one instance per product type, shared across calls; values 3 and -1 give nullptr.
    EXPECT_EQ(IPHAvailableManager::GetInstance(ProductTypeAll), IPHAvailableManager::GetInstance(ProductTypeAll));
    EXPECT_NE(IPHAvailableManager::GetInstance(ProductTypeProduct), IPHAvailableManager::GetInstance(ProductTypeAll));
    EXPECT_EQ(IPHAvailableManager::GetInstance(static_cast<EProductType_t>(3)), nullptr);
    EXPECT_EQ(IPHAvailableManager::GetInstance(static_cast<EProductType_t>(-1)), nullptr);
}

TEST_F(CatalogueTest, TypeFilterPerInstance)
{
    // The third field is the item type; each Load builds a new manager with its own filter, so the
    // same folder gives 1, 1 and 2 products.
    Put(available, "p.phdx", CatalogueItem("p", "1", "Product"));
    Put(available, "s.phdx", CatalogueItem("s", "1", "Solution"));
    EXPECT_EQ(Load(ProductTypeProduct)->GetProductsCount(), 1u);
    EXPECT_EQ(Load(ProductTypeSolution)->GetProductsCount(), 1u);
    EXPECT_EQ(Load(ProductTypeAll)->GetProductsCount(), 2u);
}

TEST_F(CatalogueTest, SelectProductToInstall)
{
    Put(available, "a.phdx", CatalogueItem("a", "1", "Solution", "", "", "first"));
    auto catalogue = Load();
    const ISolutionInfo* a = catalogue->GetProductByIdentifier(Str("a"));
    ASSERT_TRUE(a);
    // Selecting copies the Available descriptor byte for byte into Selected.
    EXPECT_TRUE(catalogue->SelectProductToInstall(a));
    EXPECT_EQ(PackhallTest::ReadFile(selected / "a.phdx"), PackhallTest::ReadFile(available / "a.phdx"));

    // Selecting again replaces the queued file.
    Put(available, "a.phdx", CatalogueItem("a", "2", "Solution", "", "", "second"));
    // The second select copies the rewritten descriptor although the catalogue was loaded before
    // the rewrite, so the file is read when selecting and the queued copy is overwritten.
    EXPECT_TRUE(catalogue->SelectProductToInstall(a));
    EXPECT_EQ(PackhallTest::ReadFile(selected / "a.phdx"), PackhallTest::ReadFile(available / "a.phdx"));

    // Without a descriptor in Available nothing is queued.
    fs::remove(available / "a.phdx");
    fs::remove(selected / "a.phdx");
    // With the Available descriptor gone, select fails and writes nothing; a null item fails too.
    EXPECT_FALSE(catalogue->SelectProductToInstall(a));
    EXPECT_FALSE(fs::exists(selected / "a.phdx"));
    EXPECT_FALSE(catalogue->SelectProductToInstall(nullptr));
}

TEST_F(CatalogueTest, SelectRefusesIdentifiersThatAreNoFileName)
{
    auto catalogue = Load();
    // A descriptor in the product folder that a crafted identifier would reach.
    Put(available.parent_path(), "evil.phdx", CatalogueItem("evil", "1"));
    // None of these names a single file in Available: ../evil and .. lead to the parent where
    // evil.phdx sits, a/b to a subfolder, and . and the empty name to the folder itself. Selected
    // must stay empty.
    for (const char* id : {"../evil", "..", ".", "", "a/b"}) {
        // A bare item from Create with only its identifier set, not one taken from the catalogue.
        std::unique_ptr<ISolutionInfo> item(ISolutionInfo::Create());
        item->identifier = Str(id);
        EXPECT_FALSE(catalogue->SelectProductToInstall(item.get())) << id;
    }
    EXPECT_TRUE(fs::is_empty(selected));
    fs::remove(available.parent_path() / "evil.phdx");
}

TEST_F(CatalogueTest, DocumentLoadAnnouncesNewAndUpdatedItems)
{
    Put(available, "a.phdx", CatalogueItem("a", "1.0"));
    Put(available, "b.phdx", CatalogueItem("b", "3.0"));
    auto catalogue = Load();
    Recorder recorder;
    catalogue->AddListener(&recorder);

    // The document holds a newer a (2.0 over 1.0), an older b (1.0 under 3.0) and a new c.
    const std::string text = PackhallTest::CatalogueDocument(
        {CatalogueItem("a", "2.0"), CatalogueItem("b", "1.0"), CatalogueItem("c", "1.0")});
    std::unique_ptr<IJX_XMLDocument> document(IJX_XMLDocument::CreateWithContentOfString(Str(text)));
    ASSERT_TRUE(document);

    // With the second argument true, c is announced as new, but a keeps 1.0 and no update is
    // listed.
    EXPECT_TRUE(catalogue->TryLoadFromPhdx(document.get(), true, false));
    ASSERT_EQ(recorder.serverLoads.size(), 1u);
    EXPECT_EQ(recorder.serverLoads[0], L"new:c updated:");
    EXPECT_EQ(W(catalogue->GetProductByIdentifier(Str("a"))->version.ToString()), L"1.0");

    // With it false, a takes 2.0 and is announced as updated. c, added by the first call, is no
    // longer new, and the older b is never counted.
    EXPECT_TRUE(catalogue->TryLoadFromPhdx(document.get(), false, false));
    ASSERT_EQ(recorder.serverLoads.size(), 2u);
    EXPECT_EQ(recorder.serverLoads[1], L"new:updated:a ");
    EXPECT_EQ(W(catalogue->GetProductByIdentifier(Str("a"))->version.ToString()), L"2.0");

    EXPECT_FALSE(catalogue->TryLoadFromPhdx(nullptr, false, false));
    EXPECT_EQ(recorder.serverLoads.size(), 2u);
    EXPECT_EQ(recorder.diskLoads, 0);

    // A folder load announces itself, not a server load.
    catalogue->TryLoadFromDisk();
    EXPECT_EQ(recorder.diskLoads, 1);
    EXPECT_EQ(recorder.serverLoads.size(), 2u);
    catalogue->RemoveListener(&recorder);
}

TEST_F(CatalogueTest, FolderChangesReachTheCatalogueListeners)
{
    Put(available, "a.phdx", CatalogueItem("a", "1"));
    auto catalogue = Load();
    Recorder recorder;
    catalogue->AddListener(&recorder);
    const ISolutionInfo* a = catalogue->GetProductByIdentifier(Str("a"));
    ASSERT_TRUE(a);
    // The change in Selected reaches this listener as a folder notice only while the run loop
    // runs, so the loop is run until it arrives.
    ASSERT_TRUE(catalogue->SelectProductToInstall(a));
    ASSERT_TRUE(CJXRunLoop::GetCurrent()->RunUntil([&] { return recorder.folderNotices > 0; }, kWaitMs));
    EXPECT_EQ(catalogue->GetProductStatus(catalogue->GetProductByIdentifier(Str("a"))), StatusWaitingForDownload);

    // A new file in Available makes the catalogue reload, announced as a disk load, after which b
    // is found.
    Put(available, "b.phdx", CatalogueItem("b", "1"));
    ASSERT_TRUE(CJXRunLoop::GetCurrent()->RunUntil([&] { return recorder.diskLoads > 0; }, kWaitMs));
    EXPECT_TRUE(catalogue->GetProductByIdentifier(Str("b")));
    catalogue->RemoveListener(&recorder);
}
