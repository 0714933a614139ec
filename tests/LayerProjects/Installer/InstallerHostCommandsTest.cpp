// Command files for running host applications, found through the stand-in
// interaction library, after installs and uninstalls.
#include "InstallerFixture.h"

#include "Jovix/JXDynamicLibrary.h"
#include "Jovix/JX_XMLDocument.h"
#include "LayerProjects/Installer/PHHostCommands.h"
#include "LayerProjects/Installer/PHInstallerApp.h"
#include "LayerProjects/Installer/PHInstallItem.h"
#include "LayerProjects/Installer/PHUninstallItem.h"

namespace InstallerTest {
namespace {

using Packhall::EStep_t;

class InstallerHostCommandsTest : public InstallerFixture {
protected:
    // Builds the exact text a command file must hold: an XML declaration and one Command element
    // with recipient, name and a Data element whose Path attribute carries the path and whose
    // content is empty, all on one line. Callers pass the path already escaped, as the first case
    // below shows.
    std::string Expected(const std::string& recipient, const std::string& name, const std::string& path)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Command Recipient=\"" + recipient
            + "\" SenderApplication=\"PH\" Version=\"1\"><Name>" + name + "</Name><Data Path=\"" + path
            + "\"></Data></Command>";
    }

    // The command files of a host's drop folder, by content.
    std::vector<std::string> Commands(const std::string& hostCode)
    {
        std::vector<std::string> files;
        // Collects the content of every entry in the host's drop folder, in Listing's order. An
        // entry without the .kvtlcmd extension fails the check, but its content is still
        // collected, so size checks count every entry.
        for (const std::string& name : Listing(DropFolder(hostCode))) {
            EXPECT_EQ(fs::path(name).extension(), ".kvtlcmd") << name;
            files.push_back(PackhallTest::ReadFile(DropFolder(hostCode) / name));
        }
        return files;
    }
};

TEST_F(InstallerHostCommandsTest, HostCodesMapToNumbers)
{
    // Only the three exact upper-case codes map, to 0, 1 and 2. Lower case, empty, an unknown code
    // and a trailing space all give -1.
    EXPECT_EQ(Packhall::code2IAApplicationEnum(CJXString(L"KVORV")), 0);
    EXPECT_EQ(Packhall::code2IAApplicationEnum(CJXString(L"KVSAN")), 1);
    EXPECT_EQ(Packhall::code2IAApplicationEnum(CJXString(L"KVLUM")), 2);
    for (const wchar_t* other : {L"kvorv", L"", L"KVPH", L"KVLUM "})
        EXPECT_EQ(Packhall::code2IAApplicationEnum(CJXString(other)), -1);
}

TEST_F(InstallerHostCommandsTest, CommandDocumentIsByteExact)
{
    // In the path, <, &, > and " become entities, while the space and % pass unchanged. Host 2 is
    // addressed as LU, 0 as KV and 1 as SA.
    EXPECT_EQ(Packhall::MakeCommandDocument(2, CJXString(L"Solution Did Installed"), CJXString(L"/c/A 100% <&>\"/X"),
                                            CJXString()),
              Expected("LU", "Solution Did Installed", "/c/A 100% &lt;&amp;&gt;&quot;/X"));
    EXPECT_EQ(Packhall::MakeCommandDocument(0, CJXString(L"Solution Did Uninstalled"), CJXString(L"/p"), CJXString()),
              Expected("KV", "Solution Did Uninstalled", "/p"));
    EXPECT_EQ(Packhall::MakeCommandDocument(1, CJXString(L"N"), CJXString(L"/p"), CJXString(L"data")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Command Recipient=\"SA\" SenderApplication=\"PH\" "
              "Version=\"1\"><Name>N</Name><Data Path=\"/p\">data</Data></Command>");
    // Numbers outside 0 to 2, here 3 and -1, give an empty string instead of a document.
    EXPECT_EQ(Packhall::MakeCommandDocument(3, CJXString(L"N"), CJXString(L"/p"), CJXString()), "");
    EXPECT_EQ(Packhall::MakeCommandDocument(-1, CJXString(L"N"), CJXString(L"/p"), CJXString()), "");
}

TEST_F(InstallerHostCommandsTest, InstallTellsOnlyRunningRequiredHosts)
{
    InstallInteractionLibrary();
    RunHost(2);
    // Of the four required codes, KVORV's host is not running, kvsan is lower case and OTHER is
    // unknown. So only KVLUM, host 2 started just above, is told.
    QueueSolution("X", "AREA1", {"KVORV", "KVLUM", "kvsan", "OTHER"});
    EXPECT_EQ(Packhall::InstallItem(downloaded / "X.phdx", false), EStep_t::Handled);
    EXPECT_EQ(Commands("KVLUM"),
              std::vector<std::string>{Expected("LU", "Solution Did Installed", (content / "AREA1" / "X").string())});
    EXPECT_FALSE(Exists(content / "AREA_KVTOLLACE" / "KVORV"));
    EXPECT_FALSE(Exists(content / "AREA_KVTOLLACE" / "KVSAN"));
    // No half-written or reserved names stay in the drop folder.
    EXPECT_EQ(Listing(DropFolder("KVLUM")).size(), 1u);
    // One pause of 1, for the single command sent.
    EXPECT_EQ(sleeps, std::vector<int>{1});
}

TEST_F(InstallerHostCommandsTest, LinksPlantedOnTheWayToTheDropFolderAreNotFollowed)
{
    // Any user of the group may plant a link in the shared content folder:
    // in place of the host's folder or of its drop folder. The command file
    // is then not written, and nothing lands where the link leads.
    InstallInteractionLibrary();
    RunHost(2);
    const fs::path outside = root.Path() / "outside";
    const std::vector<fs::path> plantedAt = {content / "AREA_KVTOLLACE" / "KVLUM",
                                             content / "AREA_KVTOLLACE" / "KVLUM" / "~Commands"};
    for (const fs::path& link : plantedAt) {
        SCOPED_TRACE(link.string());
        // Each round clears the host tree and the outside folder first, so the previous round's
        // link cannot affect this one.
        fs::remove_all(content / "AREA_KVTOLLACE");
        fs::remove_all(outside);
        fs::create_directories(outside);
        // Creates the parents of the link, so in the second round the real host folder exists and
        // only ~Commands is the link.
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(outside, link);
        EXPECT_FALSE(Packhall::sendSolutionDidInstalledCommand(2, content / "AREA1" / "X"));
        EXPECT_TRUE(Listing(outside).empty());
    }
}

TEST_F(InstallerHostCommandsTest, NoLibraryOrNoHostMeansNoCommand)
{
    // Host 0 runs, but the interaction library is not yet installed, so no command is sent.
    RunHost(0);
    EXPECT_FALSE(Packhall::sendSolutionDidInstalledCommand(0, content / "AREA1" / "X"));
    InstallInteractionLibrary();
    // With the library present, host 1 is not running: the result is false and no drop folder tree
    // is created for it.
    EXPECT_FALSE(Packhall::sendSolutionDidInstalledCommand(1, content / "AREA1" / "X"));
    EXPECT_FALSE(Exists(content / "AREA_KVTOLLACE"));
    EXPECT_TRUE(Packhall::sendSolutionDidInstalledCommand(0, content / "AREA1" / "X"));
}

TEST_F(InstallerHostCommandsTest, LibraryAnswersHostPathsAndNullForUnknownHosts)
{
    InstallInteractionLibrary();
    PackhallTest::ScopedEnv host("KVTL_STANDIN_HOST_1", "/opt/planner/planner");
    std::unique_ptr<IJXDynamicLibrary> library(
        IJXDynamicLibrary::Load(Packhall::PathToString(Packhall::InteractionLibraryPath())));
    ASSERT_TRUE(library);
    EXPECT_EQ(Packhall::GetPathToApplication(library.get(), 1), fs::path("/opt/planner/planner"));
    EXPECT_TRUE(Packhall::GetPathToApplication(library.get(), 2).empty());
    EXPECT_TRUE(Packhall::GetPathToApplication(nullptr, 1).empty());
}

TEST_F(InstallerHostCommandsTest, UninstallTellsTheHostsOfEveryItemWithAPauseEach)
{
    InstallInteractionLibrary();
    RunHost(0);
    RunHost(2);
    // The document holds two items. Item Y requires KVORV, and item X requires KVORV, KVLUM and
    // the unknown code NONE.
    PackhallTest::WriteFile(uninstall / "X.phdx",
                            "<PackhallDocument><Downloads>"
                            "<DownloadItem code=\"Y\" area=\"OTHER\"><requirements><item><code>KVORV</code></item>"
                            "</requirements></DownloadItem>"
                            "<DownloadItem code=\"X\" area=\"AREA1\"><requirements><item><code>KVORV</code></item>"
                            "<item><code>KVLUM</code></item><item><code>NONE</code></item></requirements></DownloadItem>"
                            "</Downloads></PackhallDocument>");
    // A nested subfolder makes the removal of the whole solution tree visible.
    fs::create_directories(content / "AREA1" / "X" / "sub");
    EXPECT_EQ(Packhall::UninstallItem(uninstall / "X.phdx"), EStep_t::Handled);
    EXPECT_FALSE(Exists(uninstall / "X.phdx"));
    EXPECT_FALSE(Exists(content / "AREA1" / "X"));
    const std::string expected = Expected("KV", "Solution Did Uninstalled", (content / "AREA1" / "X").string());
    // Two files with different names for the host required twice.
    EXPECT_EQ(Commands("KVORV"), (std::vector<std::string>{expected, expected}));
    EXPECT_EQ(Commands("KVLUM").size(), 1u);
    // Four pauses, as many as the requirement entries in the document, NONE included, though only
    // three command files result.
    EXPECT_EQ(sleeps, (std::vector<int>{1, 1, 1, 1}));
}

// One case of the table below: a label for SCOPED_TRACE, the descriptor's name in the uninstall
// queue, its content, the expected step result, and whether AREA1/X must be gone afterwards.
struct SUninstallRow {
    const char* name;
    const char* fileName;
    std::string document;
    EStep_t result;
    bool folderRemoved;
};

TEST_F(InstallerHostCommandsTest, UninstallDescriptorsEndAsTheirRowSays)
{
    const std::vector<SUninstallRow> rows = {
        {"double extension", "X.phdx.phdx", ItemDocument("X", "AREA1"), EStep_t::Handled, true},
        {"code differs in case", "X.phdx", ItemDocument("x", "AREA1"), EStep_t::NoWork, false},
        {"area '..'", "X.phdx", ItemDocument("X", ".."), EStep_t::NoWork, false},
        {"not XML", "X.phdx", "not xml", EStep_t::NoWork, false},
        {"no area", "X.phdx", ItemDocument("X", ""), EStep_t::NoWork, false},
        {"no folder to remove", "Z.phdx", ItemDocument("Z", "AREA1"), EStep_t::Handled, false},
    };
    for (const SUninstallRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row recreates AREA1/X and places a file named X directly in content. If an area
        // were resolved wrongly, for example an empty area or "..", and it removed content/X or
        // content itself, the checks below would catch it.
        fs::create_directories(content / "AREA1" / "X");
        PackhallTest::WriteFile(content / "X", "beside the areas");
        PackhallTest::WriteFile(uninstall / row.fileName, row.document);
        EXPECT_EQ(Packhall::UninstallItem(uninstall / row.fileName), row.result);
        // In every row the descriptor leaves the queue, whatever the result.
        EXPECT_FALSE(Exists(uninstall / row.fileName));
        EXPECT_EQ(Exists(content / "AREA1" / "X"), !row.folderRemoved);
        EXPECT_TRUE(Exists(content / "X"));
        EXPECT_TRUE(Exists(root.Path() / "content"));
    }
    // A descriptor that does not exist gives NoWork.
    EXPECT_EQ(Packhall::UninstallItem(uninstall / "missing.phdx"), EStep_t::NoWork);
    // No host library is installed in this test, so no row sends a command and no pause is
    // recorded.
    EXPECT_TRUE(sleeps.empty());
}

} // namespace
} // namespace InstallerTest
