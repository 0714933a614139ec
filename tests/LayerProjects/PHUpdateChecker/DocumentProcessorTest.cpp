#include "LayerProjects/PHUpdateChecker/Layer1DocumentProcessor.h"

#include "UpdateCheckerFixture.h"

#include "Jovix/JX_XMLDocument.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "support/OtherUser.h"
#include "support/PlantedEntries.h"
#include "support/ProgramAsUser.h"

#include "Jovix/JXFileUtilities.h"
#include "Model/Linux/PHPreferencesPlatformSepificFunctions.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace UpdateCheckerTest;
using Packhall::IPreferencesManager;
using Packhall::PathManager;
using PackhallTest::ReadFile;
using PackhallTest::WriteFile;

namespace {

const fs::path kGolden = PACKHALL_GOLDEN_DIR;
const char kDeclaration[] = "<?xml version='1.0' encoding='utf-8'?>";

std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    boost::system::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

std::string Document(const std::string& sections)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PackhallDocument>" + sections + "</PackhallDocument>";
}

class DocumentProcessor : public UpdateCheckerFixture {
protected:
    fs::path ContentFolder() const { return fs::path(Utf8(prefs->GetGallerinePath())); }

    // Applies a document the way a server reply is applied: read as the
    // client reads it, keeping its source text.
    bool Apply(const std::string& xml)
    {
        const fs::path file = dir / "reply.xml";
        WriteFile(file, xml);
        std::unique_ptr<IJX_XMLDocument> document(IJX_XMLDocument::CreateImmutableWithContentsOfFile(file));
        return Packhall::ILayer1DocumentProcessor::GetInstance()->ProcessDocument(document.get());
    }

    // Applies a document opened from a file.
    bool Open(const std::string& xml)
    {
        const fs::path file = dir / "opened.phdx";
        WriteFile(file, xml);
        return Packhall::ILayer1DocumentProcessor::GetInstance()->ProcessDocument(Str(file.string()));
    }
};

} // namespace

// The catalogue served by the loopback server, fetched by the real client and
// applied: every file the processor writes matches its golden file byte for
// byte, unusable codes are skipped, and old descriptors in Preselected go.
TEST_F(DocumentProcessor, ServedCatalogueWritesTheGoldenFiles)
{
    server.SetCatalogue(ReadFile(kGolden / "catalogue.xml"), "2026-03-01 08:00:00", "2026-03-01 08:00:00");
    WriteFile(PathManager::ProvidePreselectedDirectory() / "old.phdx", "stale");
    WriteFile(PathManager::ProvideAvailableDirectory() / "kept.phdx", "from an earlier catalogue");
    const fs::path oldIndex = ContentFolder() / "AREA_FLOW" / "~Index.scdx";
    fs::create_directories(oldIndex.parent_path());
    WriteFile(oldIndex, "old index");

    const Packhall::SUpdatesResult outcome = app.UpdateProductsInfo();
    ASSERT_EQ(outcome.code, Packhall::UpdateDone);

    const struct {
        fs::path written;
        const char* golden;
    } files[] = {
        {PathManager::GetCategoryListPath(), "Categories.phdx"},
        {PathManager::GetAreaListFilePath(), "AreaList.phdx"},
        {ContentFolder() / "AREA_FLOW" / "~Index.scdx", "AREA_FLOW.scdx"},
        {ContentFolder() / "AREA_MIND" / "~Index.scdx", "AREA_MIND.scdx"},
        {PathManager::ProvideAvailableDirectory() / "abc.phdx", "abc.phdx"},
        {PathManager::ProvideAvailableDirectory() / "Empty.phdx", "Empty.phdx"},
        {PathManager::ProvidePreselectedDirectory() / "pre.phdx", "pre.phdx"},
        {PathManager::GetNewsListPath(), "News.phdx"},
    };
    for (const auto& file : files)
        EXPECT_EQ(ReadFile(file.written), ReadFile(kGolden / file.golden)) << file.golden;

    EXPECT_EQ(Names(PathManager::ProvideAvailableDirectory()),
              (std::set<std::string>{"Empty.phdx", "abc.phdx", "kept.phdx"}));
    EXPECT_EQ(Names(PathManager::ProvidePreselectedDirectory()), std::set<std::string>{"pre.phdx"});
    EXPECT_EQ(Names(ContentFolder()), (std::set<std::string>{"AREA_FLOW", "AREA_MIND"}));
    EXPECT_FALSE(fs::exists(ContentFolder().parent_path() / "escape"));
    // The news are the user's own: in the user's own folder, closed to the
    // others, and nothing in the shared product folder.
    EXPECT_EQ(Names(PathManager::ProvideUserNewsDirectory()), std::set<std::string>{"News.phdx"});
    EXPECT_EQ(fs::status(PathManager::GetNewsListPath()).permissions(), fs::owner_read | fs::owner_write);
    EXPECT_FALSE(fs::exists(PathManager::GetPackhallDirectory() / "News"));

    // The profile section set the preferences, and they were saved.
    prefs->TryLoadPreferences();
    EXPECT_EQ(Utf8(prefs->GetFirstName()), "Anna");
    EXPECT_EQ(prefs->GetCheckupTimeInterval(), pt::hours(24));
}

TEST_F(DocumentProcessor, CheckupIntervalCodes)
{
    // Intervals of more than a hundred years are a hundred years; a count
    // below zero is refused (nothing).
    const pt::time_duration century = pt::hours(24 * 36525);
    const struct {
        const char* code;
        std::optional<pt::time_duration> interval;
    } cases[] = {
        {"PNV", IPreferencesManager::timeOfflineInterval},
        {"P0", IPreferencesManager::timeNeverInterval},
        {"P3D", pt::hours(72)},
        {"P1D", pt::hours(24)},
        {"P1W", pt::hours(168)},
        {"P2W", pt::hours(336)},
        {"P1M", pt::hours(720)},
        {"PXW", IPreferencesManager::timeWeekInterval},
        {"P2Y", IPreferencesManager::timeNeverInterval},
        {"1W", IPreferencesManager::timeNeverInterval},
        {"p1W", IPreferencesManager::timeNeverInterval},
        {"P1200M", pt::hours(720 * 1200)},
        {"P999999999M", century},
        {"P2147483647D", century},
        {"P99999W", century},
        {"P-1D", std::nullopt},
        {"P-3M", std::nullopt},
        {"P-1X", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<pt::time_duration> decoded = Packhall::DecodeCheckupInterval(Str(c.code));
        ASSERT_EQ(decoded.has_value(), c.interval.has_value()) << c.code;
        if (!decoded)
            continue;
        if (c.interval->is_special())
            EXPECT_TRUE(decoded->is_special() && decoded->is_not_a_date_time() == c.interval->is_not_a_date_time())
                << c.code;
        else
            EXPECT_EQ(*decoded, *c.interval) << c.code;
    }

    // A refused code from the server leaves the interval as it was.
    prefs->SetCheckupTimeInterval(IPreferencesManager::timeDayInterval);
    Apply(Document("<UserProfile><checkupInterval>P-1D</checkupInterval></UserProfile>"));
    EXPECT_EQ(prefs->GetCheckupTimeInterval(), IPreferencesManager::timeDayInterval);
}

// Sections that are absent or empty: the category list is emptied to zero
// bytes, an empty Preselected section empties the folder, another root (even
// only in letter case) is refused and writes nothing.
TEST_F(DocumentProcessor, AbsentAndEmptySections)
{
    EXPECT_FALSE(Apply("<packhalldocument><Categories/></packhalldocument>"));
    EXPECT_FALSE(fs::exists(PathManager::GetCategoryListPath()));

    WriteFile(PathManager::ProvidePreselectedDirectory() / "old.phdx", "stale");
    EXPECT_TRUE(Apply(Document("<Preselected/><News><Message/></News>")));
    EXPECT_EQ(ReadFile(PathManager::GetCategoryListPath()), "");
    EXPECT_TRUE(fs::exists(PathManager::GetCategoryListPath()));
    EXPECT_TRUE(Names(PathManager::ProvidePreselectedDirectory()).empty());
    EXPECT_EQ(ReadFile(PathManager::GetNewsListPath()),
              std::string(kDeclaration) + "<PackhallDocument><News><Message/></News></PackhallDocument>");
}

// Elements of a document made in memory (no received text) are written out
// from their names, attributes, texts and children, escaped.
TEST_F(DocumentProcessor, DocumentsMadeInMemoryAreWrittenWhole)
{
    std::unique_ptr<IJX_XMLDocument> document(IJX_XMLDocument::CreateWithRootNodeName(Str("PackhallDocument")));
    IJX_XMLNode* item = document->GetRootNode()->AddNode(Str("Downloads"))->AddNode(Str("DownloadItem"));
    item->SetAttribute(Str("code"), Str("mem"));
    item->SetAttribute(Str("title"), Str("a<b & \"c\""));
    item->AddNode(Str("price"))->SetValue(Str("5 < 6 & 7"));
    item->AddNode(Str("free"));
    EXPECT_TRUE(Packhall::ILayer1DocumentProcessor::GetInstance()->ProcessDocument(document.get()));
    EXPECT_EQ(ReadFile(PathManager::ProvideAvailableDirectory() / "mem.phdx"),
              std::string(kDeclaration)
                  + "<PackhallDocument><Downloads><DownloadItem code=\"mem\" title=\"a&lt;b &amp; &quot;c&quot;\">"
                    "<price>5 &lt; 6 &amp; 7</price><free/></DownloadItem></Downloads></PackhallDocument>");
}

TEST_F(DocumentProcessor, UserInterfaceStartsTheWindowApplication)
{
    // No mode: nothing started, the answer is false. Silent: "-Silent". (A
    // window application that is not running gets "-" and any mode too; the
    // program test shows that in a program folder of its own, since stand-ins
    // beside this test program may run for other tests.)
    EXPECT_FALSE(Apply(Document("<UserInterface/>")));
    EXPECT_TRUE(Apply(Document("<UserInterface mode=\"Silent\"/>")));
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHwnd -Silent"});

    // Another mode while it runs: brought forward with no argument; Silent
    // still gets its argument.
    {
        PackhallTest::ScopedEnv stay("PACKHALL_CHILD_STAY", "1");
        ASSERT_TRUE(Packhall::RunApplication(PathManager::GetUserInterfaceModulePath(), CJXString()));
        ASSERT_EQ(Started(1), std::vector<std::string>{"KVPHwnd"});
    }
    ASSERT_TRUE(PackhallTest::WaitUntil(
        [] { return Packhall::IsApplicationAlreadyRunning(PathManager::GetUserInterfaceModulePath()); }));
    EXPECT_TRUE(Apply(Document("<UserInterface mode=\"Full\"/>")));
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHwnd"});
    EXPECT_TRUE(Apply(Document("<UserInterface mode=\"Silent\"/>")));
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHwnd -Silent"});
}

// Commands run after the descriptor sections: CleanAvailable removes what the
// same document wrote, CancelDownload empties the user's queue (another
// user's queued items stay).
TEST_F(DocumentProcessor, CommandsCancelDownloadsAndCleanAvailable)
{
    const fs::path owners = PathManager::ProvidePackhallDirectory() / "owners";
    WriteFile(owners, "4242 theirs\n");
    PackhallTest::ScopedEnv ownersEnv("PACKHALL_TEST_OWNERS", owners.string());
    WriteFile(PathManager::ProvideSelectedDirectory() / "queued.phdx", "queued");
    WriteFile(PathManager::ProvideSelectedDirectory() / "theirs.phdx", "queued");
    EXPECT_TRUE(Apply(Document("<Downloads><DownloadItem code=\"new\"/></Downloads>"
                               "<Commands><CancelDownload/><CleanAvailable/></Commands>")));
    EXPECT_FALSE(fs::exists(PathManager::ProvideAvailableDirectory() / "new.phdx"));
    EXPECT_EQ(Names(PathManager::ProvideSelectedDirectory()), std::set<std::string>{"theirs.phdx"});
}

// A document opened from a file changes no preference at all, the account
// included, and runs none of its server commands; its items are added. A
// missing file or another kind of document is refused.
TEST_F(DocumentProcessor, OpenedFilesChangeNoPreferencesAndRunNoCommands)
{
    prefs->SetUnitIdAndValude(Str("UNIT-OLD"), Str("VALUE-OLD"));
    prefs->SetFirstName(Str("Anna"));
    prefs->SetCheckupTimeInterval(pt::hours(24));
    prefs->SavePreferences();
    WriteFile(PathManager::ProvideAvailableDirectory() / "kept.phdx", "kept");
    WriteFile(PathManager::ProvideSelectedDirectory() / "queued.phdx", "queued");
    EXPECT_TRUE(Open(Document("<UserProfile><FirstName>Eve</FirstName><login>eve@example.com</login>"
                              "<password>x</password><hdi>HDI-EVE</hdi><shdi>SHDI-EVE</shdi>"
                              "<checkupInterval>PNV</checkupInterval><KestrovaID>K-EVE</KestrovaID>"
                              "<Unit id=\"UNIT-EVE\">VALUE-EVE</Unit></UserProfile>"
                              "<Downloads><DownloadItem code=\"offer\"/></Downloads>"
                              "<Commands><CancelDownload/><CleanAvailable/><getProfile/></Commands>")));
    prefs->TryLoadPreferences();
    EXPECT_EQ(Utf8(prefs->GetFirstName()), "Anna");
    EXPECT_EQ(prefs->GetCheckupTimeInterval(), pt::hours(24));
    EXPECT_EQ(Utf8(prefs->GetKestrovaId()), "");
    EXPECT_EQ(Utf8(prefs->GetLogin()), "");
    EXPECT_EQ(Utf8(prefs->GetHelpDeskId()), "HDI-1");
    EXPECT_EQ(Utf8(prefs->GetSHelpDeskId()), kShdi);
    EXPECT_EQ(Utf8(prefs->GetUnitId()), "UNIT-OLD");
    EXPECT_EQ(Names(PathManager::ProvideAvailableDirectory()), (std::set<std::string>{"kept.phdx", "offer.phdx"}));
    EXPECT_EQ(Names(PathManager::ProvideSelectedDirectory()), std::set<std::string>{"queued.phdx"});
    EXPECT_TRUE(server.Server().Requests().empty());

    EXPECT_FALSE(Packhall::ILayer1DocumentProcessor::GetInstance()->ProcessDocument(Str((dir / "none").string())));
    EXPECT_FALSE(Open("<Other/>"));
    EXPECT_FALSE(Open("not xml"));
}

// The content folder is shared by all users: a symbolic link planted there in
// place of an area folder, or of its index file, is never written through.
TEST_F(DocumentProcessor, AreaFoldersNeverFollowALinkPlantedInTheContentFolder)
{
    PackhallTest::TempDir target;
    WriteFile(target / "precious.txt", "keep me");
    fs::create_directories(ContentFolder());
    fs::create_symlink(target.Path(), ContentFolder() / "AREA_LINKED");
    fs::create_directories(ContentFolder() / "AREA_FILE");
    fs::create_symlink(target / "precious.txt", ContentFolder() / "AREA_FILE" / "~Index.scdx");

    EXPECT_TRUE(Apply(Document("<AreaList>"
                               "<AreaItem code=\"AREA_LINKED\" order=\"1\"><localizedValue>Linked</localizedValue></AreaItem>"
                               "<AreaItem code=\"AREA_FILE\" order=\"2\"><localizedValue>File</localizedValue></AreaItem>"
                               "<AreaItem code=\"AREA_NEW\" order=\"3\"><localizedValue>New</localizedValue></AreaItem>"
                               "</AreaList>")));
    EXPECT_EQ(PackhallTest::FolderNames(target.Path()), std::vector<std::string>{"precious.txt"});
    EXPECT_EQ(ReadFile(target / "precious.txt"), "keep me");
    EXPECT_TRUE(fs::is_symlink(ContentFolder() / "AREA_LINKED"));
    // The link in place of the index file is replaced, not followed.
    EXPECT_FALSE(fs::is_symlink(ContentFolder() / "AREA_FILE" / "~Index.scdx"));
    EXPECT_NE(ReadFile(ContentFolder() / "AREA_FILE" / "~Index.scdx").find("File"), std::string::npos);
    EXPECT_NE(ReadFile(ContentFolder() / "AREA_NEW" / "~Index.scdx").find("New"), std::string::npos);
}

// Server profile values, the installation id included, survive the commands
// of the same document, which re-read the preferences.
TEST_F(DocumentProcessor, ProfileValuesSurviveTheDocumentsCommands)
{
    server.SetCatalogue(Document("<Downloads><DownloadItem code=\"c1\"/></Downloads>"), "2026-03-01 08:00:00",
                        "2026-03-01 08:00:00");
    EXPECT_TRUE(Apply(Document("<UserProfile><hdi>HDI-NEW</hdi><Unit id=\"UNIT-NEW\">VALUE-NEW</Unit>"
                               "<KestrovaID>K-1</KestrovaID></UserProfile><Commands><getInfo/></Commands>")));
    EXPECT_TRUE(fs::exists(PathManager::ProvideAvailableDirectory() / "c1.phdx"));
    prefs->TryLoadPreferences();
    EXPECT_EQ(Utf8(prefs->GetUnitId()), "UNIT-NEW");
    EXPECT_EQ(Utf8(prefs->GetUnitValue()), "VALUE-NEW");
    EXPECT_EQ(Utf8(prefs->GetHelpDeskId()), "HDI-NEW");
    EXPECT_EQ(Utf8(prefs->GetKestrovaId()), "K-1");
}

// A "getProfile" inside a profile document, or "getInfo" inside a catalogue
// document, does not fetch the document again.
TEST_F(DocumentProcessor, CommandsDoNotFetchTheirOwnKindAgain)
{
    server.SetProfile(Document("<UserProfile><FirstName>P</FirstName></UserProfile><Commands><getProfile/></Commands>"),
                      "2026-03-01 08:00:00", "2026-03-01 08:00:00");
    server.SetCatalogue(Document("<Downloads><DownloadItem code=\"c1\"/></Downloads><Commands><getInfo/></Commands>"),
                        "2026-03-01 08:00:00", "2026-03-01 08:00:00");
    EXPECT_EQ(app.UpdateProfile().code, Packhall::UpdateDone);
    EXPECT_EQ(app.UpdateProductsInfo().code, Packhall::UpdateDone);
    EXPECT_EQ(RequestsTo("/2013/getprofile.php"), 1u);
    EXPECT_EQ(RequestsTo("/files/catalogue.xml"), 1u);
}

// The update checker writes and empties the shared folders only through their
// descriptors. A link planted in place of a folder it writes into (the
// catalogue, the offers, the news, the queue) leads nowhere: nothing is
// written, emptied or removed in the user's folder it points to, and the
// write is counted as failed. Whatever another member planted at a file's
// name (a link or a hard link to the user's private file, a FIFO) is
// replaced, never written through or waited on.
TEST_F(DocumentProcessor, PlantedEntriesInTheSharedFoldersAreNeverFollowed)
{
    using PackhallTest::EPlanted;
    const fs::path home = dir / "home";
    fs::create_directories(home);
    const PackhallTest::SVictim victim = PackhallTest::MakeVictim(home / "item.phdx", "the user's own file");
    const fs::path product = PathManager::ProvidePackhallDirectory();
    PackhallTest::ShareFolder(product);
    const std::string sections =
        "<CategoryList><DownloadItem code=\"item\" category=\"c\"/></CategoryList>"
        "<AreaList><AreaItem code=\"A\"/></AreaList><Downloads><DownloadItem code=\"item\"/></Downloads>"
        "<Preselected><DownloadItem code=\"item\"/></Preselected><News><Message/></News>";

    for (const char* name : {"Available", "Preselected", "News", "Selected"}) {
        SCOPED_TRACE(name);
        fs::remove_all(product / name);
        ASSERT_TRUE(PackhallTest::AsOtherUser([&] { return ::symlink(home.c_str(), (product / name).c_str()) == 0; }));
        const unsigned failed = Packhall::ILayer1DocumentProcessor::GetInstance()->FailedWrites();
        Apply(Document(sections + "<Commands><CancelDownload/><CleanAvailable/></Commands>"));
        EXPECT_EQ(Names(home), std::set<std::string>{"item.phdx"});
        EXPECT_EQ(ReadFile(victim.file), victim.bytes);
        EXPECT_TRUE(fs::is_symlink(product / name));
        // Nothing goes to the shared News folder of earlier versions any
        // more (the news are the user's own), nor is anything written in
        // Selected.
        if (std::string(name) != "Selected" && std::string(name) != "News") {
            EXPECT_GT(Packhall::ILayer1DocumentProcessor::GetInstance()->FailedWrites(), failed);
        }
        fs::remove(product / name);
    }

    const fs::path written[] = {PathManager::ProvideAvailableDirectory() / "item.phdx",
                                PathManager::ProvidePreselectedDirectory() / "item.phdx",
                                PathManager::GetCategoryListPath(), PathManager::GetAreaListFilePath()};
    for (const fs::path& file : written)
        PackhallTest::ShareFolder(file.parent_path());
    for (EPlanted what : {EPlanted::Link, EPlanted::HardLink, EPlanted::Fifo}) {
        SCOPED_TRACE(PackhallTest::PlantedName(what));
        std::vector<fs::path> fifos;
        for (const fs::path& file : written) {
            fs::remove(file);
            ASSERT_TRUE(PackhallTest::Plant(what, file, victim)) << file;
            fifos.push_back(file);
        }
        EXPECT_TRUE(PackhallTest::EndsWithoutWaiting([&] { Apply(Document(sections)); }, fifos));
        EXPECT_EQ(ReadFile(victim.file), victim.bytes);
        for (const fs::path& file : written) {
            EXPECT_FALSE(fs::is_symlink(file)) << file;
            EXPECT_TRUE(fs::is_regular_file(file)) << file;
        }
    }
}

// A later catalogue leaves a descriptor that already holds its bytes as it
// is (the same file), whoever wrote it (another user's update checker
// writes the same catalogue), and replaces every other one: a changed item,
// a file of the same bytes that has a second name or another mode. Of a
// code named twice the last item stays. No temporary file stays in the
// folder.
TEST_F(DocumentProcessor, LaterCataloguesReplaceOnlyWhatDiffers)
{
    const fs::path available = PathManager::ProvideAvailableDirectory();
    const auto catalogue = [](const std::string& version) {
        std::string items;
        for (const char* code : {"same", "changed", "linked", "private", "foreign"})
            items += std::string("<DownloadItem code='") + code + "' version='"
                     + (std::string(code) == "changed" ? version : "1") + "'/>";
        // A code named twice: the last item stays.
        items += "<DownloadItem code='twice' version='1'/><DownloadItem code='twice' version='2'/>";
        return Document("<Downloads>" + items + "</Downloads>");
    };
    ASSERT_TRUE(Apply(catalogue("1")));
    std::map<std::string, std::string> before;
    for (const std::string& name : Names(available))
        before[name] = ReadFile(available / name);
    const auto inode = [&](const std::string& name) {
        struct stat st {};
        EXPECT_EQ(::lstat((available / name).c_str(), &st), 0) << name;
        return st.st_ino;
    };
    const ino_t same = inode("same.phdx");
    const ino_t linked = inode("linked.phdx");
    const ino_t foreign = inode("foreign.phdx");
    fs::create_hard_link(available / "linked.phdx", dir / "second name");
    ASSERT_EQ(::chmod((available / "private.phdx").c_str(), 0600), 0);
    // Another owner can only be given by root.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((available / "foreign.phdx").c_str(), PackhallTest::kOtherUserId, static_cast<gid_t>(-1)), 0);
    }

    ASSERT_TRUE(Apply(catalogue("2")));
    EXPECT_EQ(Names(available), (std::set<std::string>{"changed.phdx", "foreign.phdx", "linked.phdx",
                                                       "private.phdx", "same.phdx", "twice.phdx"}));
    EXPECT_NE(ReadFile(available / "twice.phdx").find("version='2'"), std::string::npos);
    EXPECT_EQ(inode("same.phdx"), same);
    EXPECT_EQ(inode("foreign.phdx"), foreign);
    EXPECT_NE(inode("linked.phdx"), linked);
    EXPECT_NE(ReadFile(available / "changed.phdx"), before["changed.phdx"]);
    EXPECT_NE(ReadFile(available / "changed.phdx").find("version='2'"), std::string::npos);
    for (const char* name : {"same.phdx", "linked.phdx", "private.phdx", "foreign.phdx"}) {
        EXPECT_EQ(ReadFile(available / name), before[name]) << name;
        struct stat st {};
        ASSERT_EQ(::lstat((available / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_nlink, 1u) << name;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
        EXPECT_EQ(st.st_uid, ::geteuid() == 0 && std::string(name) == "foreign.phdx" ? PackhallTest::kOtherUserId
                                                                                     : ::geteuid())
            << name;
    }
}

// Another member of the group planted a folder (mode 0755, a file in it) at
// the name of every shared file the update checker renews: the lists, a
// descriptor, an area folder's index, the installation id. The apply of
// another user (a child of this process as that user, who can neither empty
// nor remove the member's folders) moves each folder aside and puts the
// file in place, and nothing counts as a failed write; the member's folders
// stay under hidden names of their own kind.
TEST_F(DocumentProcessor, AFolderPlantedAtASharedFileNeverKeepsItFromBeingRenewed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs two more user ids";
    const fs::path area = ContentFolder() / "A";
    fs::create_directories(area);
    const fs::path files[] = {PathManager::GetCategoryListPath(), PathManager::GetAreaListFilePath(),
                              PathManager::ProvideAvailableDirectory() / "K1.phdx", area / "~Index.scdx",
                              PathManager::ProvideMakerPreferencesDirectory() / "UV.plist"};
    for (const fs::path& file : files) {
        fs::remove_all(file);
        PackhallTest::ShareFolder(file.parent_path());
    }
    ASSERT_TRUE(PackhallTest::AsOtherUser([&] {
        for (const fs::path& file : files)
            if (!PackhallTest::Plant(PackhallTest::EPlant::Folder, file, fs::path()))
                return false;
        return true;
    }));

    const std::string document =
        Document("<Categories><Category code='c'/></Categories>"
                 "<AreaList><AreaItem code='A' order='1'><localizedValue>Area A</localizedValue></AreaItem></AreaList>"
                 "<Downloads><DownloadItem code='K1' version='1'/></Downloads>");
    const std::string outcome = PackhallTest::RunAsUserInChild({12345, 12345, {}}, [&] {
        Packhall::ILayer1DocumentProcessor* processor = Packhall::ILayer1DocumentProcessor::GetInstance();
        const unsigned failed = processor->FailedWrites();
        std::unique_ptr<IJX_XMLDocument> parsed(IJX_XMLDocument::CreateImmutableWithBytes(document));
        processor->ProcessDocument(parsed.get());
        const bool idWritten = Packhall::WriteUValue(IPreferencesManager::GetInstance());
        return std::to_string(processor->FailedWrites() - failed) + " failed writes"
            + (idWritten ? "" : ", the installation id not written");
    });
    EXPECT_EQ(outcome, "0 failed writes");
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 12345u);
        std::vector<std::string> aside;
        for (const std::string& name : PackhallTest::FolderNames(file.parent_path()))
            if (name.rfind("." + file.filename().string() + "~aside-", 0) == 0)
                aside.push_back(name);
        ASSERT_EQ(aside.size(), 1u) << ::testing::PrintToString(PackhallTest::FolderNames(file.parent_path()));
        EXPECT_EQ(PackhallTest::FolderNames(file.parent_path() / aside[0]), std::vector<std::string>{"inside"});
    }
    EXPECT_NE(ReadFile(files[0]).find("code='c'"), std::string::npos) << ReadFile(files[0]);
    EXPECT_NE(ReadFile(files[1]).find("Area A"), std::string::npos);
    EXPECT_NE(ReadFile(files[2]).find("code='K1'"), std::string::npos);
    EXPECT_NE(ReadFile(files[3]).find("Area A"), std::string::npos);
    EXPECT_NE(ReadFile(files[4]).find("<plist"), std::string::npos);
}

// An apply killed while it wrote the descriptors (a real child process of
// this one, killed by the kernel at a point of its own: one large
// descriptor passes the file size limit it runs under) leaves their hidden
// temporaries in Available. The next apply of the same user removes them;
// another user's temporaries (of an apply that may still run) stay.
TEST_F(DocumentProcessor, TemporariesOfAKilledApplyAreRemovedByTheNext)
{
    const fs::path available = PathManager::ProvideAvailableDirectory();
    PackhallTest::ShareFolder(available);
    std::string items;
    for (int i = 0; i < 200; ++i)
        items += "<DownloadItem code='K" + std::to_string(i) + "' version='1'"
                 + (i == 150 ? " description='" + std::string(256 * 1024, 'x') + "'" : std::string()) + "/>";
    std::unique_ptr<IJX_XMLDocument> document(
        IJX_XMLDocument::CreateImmutableWithBytes(Document("<Downloads>" + items + "</Downloads>")));
    ASSERT_TRUE(document);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const struct rlimit limit = {64 * 1024, 64 * 1024};
        const struct rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::signal(SIGXFSZ, SIG_DFL);
        Packhall::ILayer1DocumentProcessor::GetInstance()->ProcessDocument(document.get());
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    const auto temporaries = [&] {
        std::set<std::string> found;
        std::string target;
        for (const std::string& name : Names(available))
            if (JXFileUtilities::IsWholeWriteTemporary(name, target))
                found.insert(name);
        return found;
    };
    EXPECT_GE(temporaries().size(), 150u);
    // Another user's apply runs meanwhile.
    const std::string theirs = ".K7.phdx.aBc123";
    ASSERT_TRUE(PackhallTest::AsOtherUser([&] {
        const int fd = ::open((available / theirs).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && ::close(fd) == 0;
    }));

    EXPECT_TRUE(Apply(Document("<Downloads><DownloadItem code='K1' version='2'/></Downloads>")));
    std::set<std::string> expected;
    if (::geteuid() == 0)
        expected.insert(theirs);
    EXPECT_EQ(temporaries(), expected);
    EXPECT_NE(ReadFile(available / "K1.phdx").find("version='2'"), std::string::npos);
}
