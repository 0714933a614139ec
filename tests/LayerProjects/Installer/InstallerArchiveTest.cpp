// Hostile and damaged packages and the folder copy's link rules, with real
// archives.
#include "InstallerFixture.h"

#include "LayerProjects/Installer/PHInstallItem.h"
#include "LayerProjects/Installer/PHInstallerApp.h"
#include "LayerProjects/Installer/PHPackageArchive.h"

#include <fstream>
#include <functional>

namespace InstallerTest {
namespace {

using Packhall::EStep_t;

// Adds nothing to the fixture. Each test gets fresh product folders, a content folder holding only
// AREA1, and the recording sleeper from SetUp.
class InstallerArchiveTest : public InstallerFixture {};

// Sets the unpacked size stated in every central directory record of the
// archive to nearly 4 GiB, so the sizes add up far beyond any test volume.
void StateHugeSizes(const fs::path& archive)
{
    // Works on the raw archive bytes. Every central directory record is edited in place, while the
    // local headers keep the real sizes.
    std::string bytes = PackhallTest::ReadFile(archive);
    // The four signature bytes of a central directory record. The explicit length keeps the string
    // exactly four bytes long.
    const std::string signature("PK\x01\x02", 4);
    // Each search resumes four bytes past the last hit, so no record is matched twice.
    for (std::string::size_type at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4))
        bytes.replace(at + 24, 4, std::string("\xfe\xff\xff\xff", 4));
    PackhallTest::WriteFile(archive, bytes);
}

// One labelled archive layout of the hostile table. The name feeds SCOPED_TRACE, so a failure
// shows which row broke.
struct SHostileRow {
    const char* name;
    std::vector<SZipEntry> entries;
};

TEST_F(InstallerArchiveTest, HostileArchivesAreRefusedWithNothingWrittenOutsideTemp)
{
    // Every row carries a valid X/X.phdx, so a refusal can only come from the row's extra entry.
    const std::string document = ItemDocument("X", "AREA1");
    // Entries with true as their third field are stored with a link mode, and their content is the
    // link target. The last two rows put entries outside X/; unlike the harmless strays of the
    // next test, these must be refused.
    const std::vector<SHostileRow> rows = {
        {"zip-slip", {{"X/X.phdx", document}, {"X/../../../../../escaped.txt", "out"}}},
        {"backslash zip-slip", {{"X/X.phdx", document}, {"X\\..\\..\\escaped.txt", "out"}}},
        {"absolute path", {{"X/X.phdx", document}, {"/tmp/escaped.txt", "out"}}},
        {"link to a folder outside", {{"X/X.phdx", document}, {"X/out", "/", true}, {"X/out/escaped.txt", "out"}}},
        {"link loop", {{"X/X.phdx", document}, {"X/loop", ".", true}}},
        {"link to a file", {{"X/X.phdx", document}, {"X/passwd", "/etc/passwd", true}}},
        {"link beside the item's folder", {{"X/X.phdx", document}, {"out", "/", true}}},
        {"zip-slip beside the item's folder", {{"X/X.phdx", document}, {"Y/../../escaped.txt", "out"}}},
    };
    // The top level of the test root, taken once before any row. It is compared after every row to
    // show that nothing appeared beside the product folders.
    const auto before = Listing(root.Path());
    for (const SHostileRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Both descriptor and package are written anew for each row, because a refused install
        // removes them.
        PackhallTest::WriteFile(downloaded / "X.phdx", document);
        MakeZip(downloaded / "X.zip", row.entries);
        // Passing the code "X" makes the inspection judge the package against the item's folder
        // X/.
        const Packhall::SArchiveCheck_t check = Packhall::InspectArchive(downloaded / "X.zip", "X");
        EXPECT_EQ(check.verdict, Packhall::SArchiveCheck_t::Refused);
        // A refused package: nothing unpacked, nothing placed; the user is
        // told and the package goes.
        PackhallTest::RemoveNotices(news);
        // Handled even though nothing is installed: the refusal finishes the step and consumes the
        // package.
        EXPECT_EQ(Packhall::InstallItem(downloaded / "X.phdx", false), EStep_t::Handled);
        EXPECT_TRUE(Listing(temp).empty());
        // Only the AREA1 made by SetUp may remain.
        EXPECT_EQ(Listing(content), std::vector<std::string>{"AREA1"});
        EXPECT_TRUE(Listing(content / "AREA1").empty());
        EXPECT_TRUE(Listing(installed).empty());
        EXPECT_TRUE(Listing(downloaded).empty());
        EXPECT_NE(PackhallTest::LastNotice(news).find("Installation failed."), std::string::npos);
        // The absolute-path row names this very path, so it is checked outside the test root.
        EXPECT_FALSE(Exists("/tmp/escaped.txt"));
        EXPECT_EQ(Listing(root.Path()), before);
    }
}

// The placement only ever takes "<code>/": a package's other top-level
// entries (a stray readme, a file or folder beside the item's folder) are
// skipped and never written, and the package installs.
TEST_F(InstallerArchiveTest, EntriesBesideTheItemsFolderAreSkippedAndNeverWritten)
{
    // The descriptor goes both beside the package and inside X/, as a queued solution has it.
    const std::string document = ItemDocument("X", "AREA1");
    PackhallTest::WriteFile(downloaded / "X.phdx", document);
    MakeZip(downloaded / "X.zip", {{"readme.txt", "read me"},
                                   {"X/", ""},
                                   {"X/X.phdx", document},
                                   {"X/shape.txt", "shape"},
                                   {"X.txt", "beside"},
                                   {"Y/", ""},
                                   {"Y/other.txt", "other"}});
    const Packhall::SArchiveCheck_t check = Packhall::InspectArchive(downloaded / "X.zip", "X");
    ASSERT_EQ(check.verdict, Packhall::SArchiveCheck_t::Usable) << check.reason;
    // Only entries under X/ count, and folder entries add nothing. That gives document.size() for
    // X/X.phdx plus 5 for "shape"; readme.txt (7), X.txt (6) and Y/other.txt (5) are left out.
    EXPECT_EQ(check.unpackedSize, static_cast<std::int64_t>(document.size() + 5));
    // A direct unpack into a scratch folder shows exactly what UnpackArchive writes. The folder is
    // removed again so the install below starts from clean folders.
    const fs::path unpacked = root.Path() / "unpacked";
    fs::create_directories(unpacked);
    EXPECT_EQ(Packhall::UnpackArchive(downloaded / "X.zip", unpacked, "X").outcome, Packhall::SUnpackResult_t::Unpacked);
    EXPECT_EQ(Listing(unpacked), std::vector<std::string>{"X"});
    EXPECT_EQ(Listing(unpacked / "X"), (std::vector<std::string>{"X.phdx", "shape.txt"}));
    fs::remove_all(unpacked);

    EXPECT_EQ(Packhall::InstallItem(downloaded / "X.phdx", false), EStep_t::Handled);
    EXPECT_EQ(Listing(content / "AREA1"), std::vector<std::string>{"X"});
    EXPECT_EQ(PackhallTest::ReadFile(content / "AREA1/X/shape.txt"), "shape");
    EXPECT_EQ(Listing(content / "AREA1/X"), (std::vector<std::string>{"X.phdx", "shape.txt"}));
    EXPECT_TRUE(Exists(installed / "X.phdx"));
    EXPECT_TRUE(Listing(temp).empty());
    EXPECT_TRUE(Listing(downloaded).empty());
}

TEST_F(InstallerArchiveTest, HugeStatedSizeIsRefusedForSpaceBeforeUnpacking)
{
    // 1,000 entries of nearly 4 GiB each: about 4 TiB, beyond any test volume.
    std::vector<SZipEntry> entries{{"X/X.phdx", ItemDocument("X", "AREA1")}};
    // These 999 one-byte parts plus the descriptor make 1000 central directory records.
    for (int i = 0; i < 999; ++i)
        entries.push_back({"X/part" + std::to_string(i), "p"});
    PackhallTest::WriteFile(downloaded / "X.phdx", ItemDocument("X", "AREA1"));
    MakeZip(downloaded / "X.zip", entries);
    StateHugeSizes(downloaded / "X.zip");
    // No code is given, so every entry counts toward the size.
    const Packhall::SArchiveCheck_t check = Packhall::InspectArchive(downloaded / "X.zip");
    // Inspection itself accepts the package; the space check happens later, inside InstallItem.
    ASSERT_EQ(check.verdict, Packhall::SArchiveCheck_t::Usable);
    // 1000 × 4,294,967,294 = 4,294,967,294,000 bytes. The int64 cast forces 64-bit arithmetic;
    // otherwise int times the unsigned 0xfffffffe would wrap at 32 bits.
    EXPECT_EQ(check.unpackedSize, std::int64_t(1000) * 0xfffffffe);

    // NoWork is returned, yet the package is still removed and the user is told of the disk space.
    EXPECT_EQ(Packhall::InstallItem(downloaded / "X.phdx", false), EStep_t::NoWork);
    EXPECT_TRUE(Listing(temp).empty());
    EXPECT_TRUE(Listing(downloaded).empty());
    EXPECT_TRUE(Listing(installed).empty());
    EXPECT_TRUE(Listing(content / "AREA1").empty());
    const std::string notice = PackhallTest::LastNotice(news);
    EXPECT_NE(notice.find("Disk space error."), std::string::npos);
    EXPECT_NE(notice.find("installing"), std::string::npos);
}

TEST_F(InstallerArchiveTest, DamagedPackagesAreToldAndDroppedWithNothingLeftInTemp)
{
    // damage edits the whole package in memory, and told is the text the notice must contain.
    struct SDamageRow {
        const char* name;
        std::function<void(std::string& bytes)> damage;
        const char* told;
    };
    const std::vector<SDamageRow> rows = {
        // The directory says the entry is fine; its data was changed.
        {"bad CRC", [](std::string& bytes) { bytes.replace(bytes.find("shape of X"), 5, "XXXXX"); }, "CRC error"},
        {"not a zip archive", [](std::string& bytes) { bytes = "PK not really"; }, "not a readable zip archive"},
    };
    for (const SDamageRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Rewrites the descriptor and the package for every row, since the previous row's install
        // removed both.
        QueueSolution("X", "AREA1");
        std::string bytes = PackhallTest::ReadFile(downloaded / "X.zip");
        row.damage(bytes);
        PackhallTest::WriteFile(downloaded / "X.zip", bytes);
        fs::create_directories(root.Path() / "unpacked");
        // Without a code the whole package is unpacked. Both kinds of damage must be reported as
        // BadPackage before InstallItem sees the same bytes.
        EXPECT_EQ(Packhall::UnpackArchive(downloaded / "X.zip", root.Path() / "unpacked").outcome,
                  Packhall::SUnpackResult_t::BadPackage);
        fs::remove_all(root.Path() / "unpacked");

        EXPECT_EQ(Packhall::InstallItem(downloaded / "X.phdx", false), EStep_t::Handled);
        const std::string notice = PackhallTest::LastNotice(news);
        EXPECT_NE(notice.find("X could not be installed"), std::string::npos) << notice;
        EXPECT_NE(notice.find(row.told), std::string::npos) << notice;
        EXPECT_TRUE(Listing(temp).empty());
        EXPECT_TRUE(Listing(downloaded).empty());
        EXPECT_TRUE(Listing(installed).empty());
        EXPECT_TRUE(Listing(content / "AREA1").empty());
    }
}

TEST_F(InstallerArchiveTest, APackageDeeperThanAPathCanReachIsDroppedOnceAndLeavesNothingInTemp)
{
    // 3,000 nested folders: deeper than any path the system takes.
    std::vector<SZipEntry> entries{{"X/", ""}, {"X/X.phdx", ItemDocument("X", "AREA1")}};
    // The name grows by "d/" per level. After 3000 levels it is 6002 characters, well past the
    // Linux PATH_MAX of 4096.
    std::string name = "X/";
    for (int depth = 0; depth < 3000; ++depth) {
        name += "d/";
        entries.push_back({name, ""});
    }
    entries.push_back({name + "deep.txt", "deep"});
    PackhallTest::WriteFile(downloaded / "X.phdx", ItemDocument("X", "AREA1"));
    MakeZip(downloaded / "X.zip", entries);
    // As deep an unpack folder as an earlier run killed midway left.
    const std::string leftover = "~unpack-" + std::to_string(Packhall::Linux::GetActingUserId()) + "-a1b2c3";
    ASSERT_EQ(::mkdir((temp / leftover).c_str(), 0700), 0);
    // Descends with openat relative to the open parent, since a full path this deep could not be
    // passed. Only one descriptor is held at a time.
    int level = ::open((temp / leftover).c_str(), O_RDONLY | O_DIRECTORY);
    for (int depth = 0; depth < 3000 && level >= 0; ++depth) {
        ::mkdirat(level, "d", 0777);
        const int next = ::openat(level, "d", O_RDONLY | O_DIRECTORY);
        ::close(level);
        level = next;
    }
    // A negative descriptor means some mkdirat or openat failed, so reaching here proves all 3000
    // levels exist.
    ASSERT_GE(level, 0);
    ::close(level);

    int notices = 0;
    // Three runs: the first must clear the leftover and drop the package, and the later two must
    // find nothing to tell. So exactly one notice is expected.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        // A fresh app on each run, as a separate start of the installer would be.
        Packhall::CPHInstallerApp app;
        EXPECT_EQ(app.Run(), 0);
        EXPECT_TRUE(Listing(temp).empty());
        // An empty LastNotice means this run told the user nothing.
        if (!PackhallTest::LastNotice(news).empty()) {
            const std::string notice = PackhallTest::LastNotice(news);
            EXPECT_NE(notice.find("Installation failed."), std::string::npos) << notice;
            EXPECT_NE(notice.find("The package was removed"), std::string::npos) << notice;
            ++notices;
            PackhallTest::RemoveNotices(news);
        }
    }
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(Listing(downloaded).empty());
    EXPECT_TRUE(Listing(installed).empty());
    EXPECT_TRUE(Listing(content / "AREA1").empty());
}

TEST_F(InstallerArchiveTest, CopyKeepsLinksInsideTheTreeAndLeavesOutTheRest)
{
    const fs::path source = root.Path() / "src";
    const fs::path outside = root.Path() / "outside";
    fs::create_directories(source / "folder" / "inner");
    fs::create_directories(outside);
    PackhallTest::WriteFile(source / "file.txt", "file");
    PackhallTest::WriteFile(source / "folder" / "inner" / "deep.txt", "deep");
    PackhallTest::WriteFile(outside / "secret.txt", "secret");
    // A relative link to a file inside the tree stays a link with the same target.
    fs::create_symlink("file.txt", source / "file-link");
    // A link to a folder inside the tree is copied as a real folder with its contents.
    fs::create_symlink("folder", source / "folder-link");
    fs::create_symlink("..", source / "folder" / "inner" / "up");
    // Absolute links leaving the tree, to a folder or to a file, are dropped, as is the dangling
    // link below.
    fs::create_symlink(outside, source / "out-folder");
    fs::create_symlink(outside / "secret.txt", source / "out-file");
    fs::create_symlink("missing", source / "dangling");

    const fs::path destination = root.Path() / "dst";
    // The destination must not exist yet; the next test checks that.
    ASSERT_TRUE(Packhall::copyDir(source, destination));
    EXPECT_EQ(PackhallTest::ReadFile(destination / "file.txt"), "file");
    EXPECT_TRUE(fs::is_symlink(destination / "file-link"));
    EXPECT_EQ(fs::read_symlink(destination / "file-link"), fs::path("file.txt"));
    EXPECT_FALSE(fs::is_symlink(destination / "folder-link"));
    EXPECT_EQ(PackhallTest::ReadFile(destination / "folder-link" / "inner" / "deep.txt"), "deep");
    // "up" leads back to a folder being copied: a loop, left out.
    EXPECT_FALSE(Exists(destination / "folder" / "inner" / "up"));
    EXPECT_FALSE(Exists(destination / "out-folder"));
    EXPECT_FALSE(Exists(destination / "out-file"));
    EXPECT_FALSE(Exists(destination / "dangling"));
}

TEST_F(InstallerArchiveTest, CopyRefusesAMissingSourceAndAnExistingDestination)
{
    fs::create_directories(root.Path() / "src");
    fs::create_directories(root.Path() / "dst");
    // Refused because the source is missing.
    EXPECT_FALSE(Packhall::copyDir(root.Path() / "none", root.Path() / "new"));
    // Refused because the destination already exists, even as an empty folder.
    EXPECT_FALSE(Packhall::copyDir(root.Path() / "src", root.Path() / "dst"));
    // Refused because the destination's parent does not exist; copyDir does not create parents.
    EXPECT_FALSE(Packhall::copyDir(root.Path() / "src", root.Path() / "no" / "parent"));
}

} // namespace
} // namespace InstallerTest
