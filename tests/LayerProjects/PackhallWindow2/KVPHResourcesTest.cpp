// Template resources: the Resources folder, whole files, the numbered
// templates, entries of a zip package read with libzip, StringReplace, and
// the filling of templates.
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHResources.h"

#include "ZipTestPackage.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using PackhallTest::TempDir;
using PackhallTest::WriteZipPackage;

namespace {

// Writes a file, making its folders first.
void WriteFileInFolders(const boost::filesystem::path& path, const std::string& bytes)
{
    // create_directories makes every missing level of the parent path and leaves existing ones
    // alone, so a test can write a nested template path into a fresh temporary folder in one call.
    boost::filesystem::create_directories(path.parent_path());
    PackhallTest::WriteFile(path, bytes);
}

// Points the Resources folder at a temporary folder for one test.
class ResourcesTest : public ::testing::Test {
protected:
    // Overwrite flag 1 replaces any value already set, so every resource lookup in the test
    // resolves against this fixture's own temporary folder; TearDown removes the variable again.
    void SetUp() override { setenv("PACKHALL_RESOURCES_DIR", m_dir.Str().c_str(), 1); }
    void TearDown() override { unsetenv("PACKHALL_RESOURCES_DIR"); }
    boost::filesystem::path Dir() const { return m_dir.Path(); }

private:
    // Constructed with the fixture, before SetUp runs, so its path already exists when SetUp
    // exports it.
    TempDir m_dir;
};

} // namespace

TEST(ResourceNames, NumbersNameTheTemplates)
{
    // Valid numbers run from 129 to 141; 128, 142 and negative numbers give nullptr rather than a
    // path.
    EXPECT_STREQ(RES_ID(129), "Templates/head.html");
    EXPECT_STREQ(RES_ID(132), "Templates/pack.zip");
    EXPECT_STREQ(RES_ID(135), "Templates/linux/sol_item.html");
    EXPECT_STREQ(RES_ID(140), "Templates/error_open_url.htm");
    EXPECT_STREQ(RES_ID(141), "Templates/linux/platform.css");
    EXPECT_EQ(RES_ID(128), nullptr);
    EXPECT_EQ(RES_ID(142), nullptr);
    EXPECT_EQ(RES_ID(-1), nullptr);
}

TEST_F(ResourcesTest, FilesAreReadWholeAndAppended)
{
    WriteFileInFolders(Dir() / "Templates/head.html", "<head></head>");
    WriteFileInFolders(Dir() / "Templates/empty.html", "");
    // A NUL byte in the middle of a 200000-byte file: the equality below fails if the reader stops
    // at a NUL or returns only part of the file.
    std::string big(200000, 'x');
    big[131071] = '\0';
    WriteFileInFolders(Dir() / "Templates/big.bin", big);

    // LoadBinaryResource appends to the string it is given, so the prefix survives the read.
    std::string text = "before:";
    EXPECT_TRUE(LoadBinaryResource("Templates/head.html", text));
    EXPECT_EQ(text, "before:<head></head>");

    std::string empty;
    EXPECT_TRUE(LoadBinaryResource("Templates/empty.html", empty));
    EXPECT_EQ(empty, "");
    EXPECT_EQ(LoadResourceFile("Templates/big.bin"), big);

    // On failure, whether the file is missing or the path names a folder, the output string keeps
    // its earlier contents ("kept"), and LoadResourceFile reports the same case as nullopt.
    std::string missing = "kept";
    EXPECT_FALSE(LoadBinaryResource("Templates/none.html", missing));
    EXPECT_FALSE(LoadBinaryResource("Templates", missing));
    EXPECT_EQ(missing, "kept");
    EXPECT_EQ(LoadResourceFile("Templates/none.html"), std::nullopt);

    // The response carries the file's bytes and whatever mime type the caller passed; a missing
    // file gives no response at all.
    std::optional<KVPHResponse> answer = GetResourceStreamHandler("Templates/head.html", "text/html");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->data, "<head></head>");
    EXPECT_EQ(answer->mimeType, "text/html");
    EXPECT_FALSE(GetResourceStreamHandler("Templates/none.html", "text/html"));
}

TEST_F(ResourcesTest, MissingFolderReadsNothing)
{
    // Pointing the variable at a folder that does not exist makes GetResourceDir fail, and every
    // reader built on it fails too, including the shared zip loader from get().
    setenv("PACKHALL_RESOURCES_DIR", (Dir() / "absent").c_str(), 1);
    boost::filesystem::path folder;
    EXPECT_FALSE(GetResourceDir(folder));
    std::string text;
    EXPECT_FALSE(LoadBinaryResource("Templates/head.html", text));
    EXPECT_FALSE(KVPHResourceZipLoader::get().GetBinaryResourceReader("a.png"));
}

TEST(HtmlAnswers, EmptyTextIsNeverSent)
{
    // Empty text gives no response; any other text is passed through unchanged as text/html.
    EXPECT_FALSE(getHtmlStreamReader(""));
    std::optional<KVPHResponse> answer = getHtmlStreamReader("<p>x</p>");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->mimeType, "text/html");
    EXPECT_EQ(answer->data, "<p>x</p>");
}

TEST(FilesInsideAFolder, OnlyFilesThatResolveInsideAreRead)
{
    TempDir dir;
    // link.txt resolves to a file outside root, up resolves to the folder above root, and
    // inner.png is a link that resolves inside. Links are therefore judged by where they resolve,
    // not by where they sit.
    WriteFileInFolders(dir / "root/a/pic.png", "png");
    WriteFileInFolders(dir / "outside.txt", "secret");
    boost::filesystem::create_symlink(dir / "outside.txt", dir / "root/a/link.txt");
    boost::filesystem::create_symlink(dir.Path(), dir / "root/up");
    boost::filesystem::create_symlink(dir / "root/a/pic.png", dir / "root/inner.png");
    const std::string root = (dir / "root").string();

    EXPECT_EQ(KVPHReadFileInside(root, "a/pic.png"), "png");
    // Leading and doubled slashes in the relative path, and a trailing slash on the root, still
    // find the file.
    EXPECT_EQ(KVPHReadFileInside(root, "/a//pic.png"), "png");
    EXPECT_EQ(KVPHReadFileInside(root, "inner.png"), "png");
    EXPECT_EQ(KVPHReadFileInside(root + "/", "a/pic.png"), "png");
    // Any ".." component is refused, even "a/../a/pic.png", which would land back inside root. A
    // folder, the empty path and a missing file are refused as well.
    for (const char* refused : {"../outside.txt", "a/../../outside.txt", "a/../a/pic.png", "..", "a/link.txt",
                                "up/outside.txt", "a", "", "a/missing.png"})
        EXPECT_EQ(KVPHReadFileInside(root, refused), std::nullopt) << refused;
    // The length 14 keeps the embedded NUL in the string. The path is refused, not cut at the NUL
    // to the existing "a/pic.png".
    EXPECT_EQ(KVPHReadFileInside(root, std::string("a/pic.png\0.txt", 14)), std::nullopt);
    EXPECT_EQ(KVPHReadFileInside("", "a/pic.png"), std::nullopt);
}

TEST(ZipPackage, EntriesAreFoundWithoutRegardToLetterCase)
{
    TempDir dir;
    const std::string package = (dir / "pack.zip").string();
    const std::string image(5000, '\x89');
    WriteZipPackage(package, {{"images/Default.ext/Default-144x96.png", image},
                              {"empty.txt", ""},
                              {"Page.html", "<p>page</p>", true}});
    const KVPHResourceZipLoader loader(package);

    // Case is ignored along the whole path, but the full entry path is still required. A bare file
    // name or a folder prefix finds nothing, and an empty entry reads as an empty string, not as a
    // failure.
    EXPECT_EQ(loader.GetBinaryResourceReader("images/Default.ext/Default-144x96.png"), image);
    EXPECT_EQ(loader.GetBinaryResourceReader("IMAGES/default.EXT/default-144X96.PNG"), image);
    EXPECT_EQ(loader.GetBinaryResourceReader("page.HTML"), "<p>page</p>");
    EXPECT_EQ(loader.GetBinaryResourceReader("empty.txt"), "");
    EXPECT_EQ(loader.GetBinaryResourceReader("Default-144x96.png"), std::nullopt);
    EXPECT_EQ(loader.GetBinaryResourceReader("images/"), std::nullopt);
    EXPECT_EQ(loader.GetBinaryResourceReader(""), std::nullopt);
}

TEST(ZipPackage, MissingOrBrokenPackagesGiveNothing)
{
    TempDir dir;
    // Building the loader succeeds for a missing file, an empty path and a file that is not a zip
    // archive; the failure shows only as nullopt from each read.
    EXPECT_EQ(KVPHResourceZipLoader((dir / "none.zip").string()).GetBinaryResourceReader("a"), std::nullopt);
    EXPECT_EQ(KVPHResourceZipLoader(std::string()).GetBinaryResourceReader("a"), std::nullopt);
    WriteFileInFolders(dir / "text.zip", "this is no zip archive");
    EXPECT_EQ(KVPHResourceZipLoader((dir / "text.zip").string()).GetBinaryResourceReader("a"), std::nullopt);

    // An entry whose stored bytes were damaged fails its checksum.
    const std::string package = (dir / "damaged.zip").string();
    WriteZipPackage(package, {{"a.txt", "original content of the entry", true}, {"b.txt", "other", true}});
    // Searching the raw archive for "original" depends on the entry's text being stored literally
    // in the file; the ASSERT stops the test if it is not. Changing one letter keeps the length,
    // so only the checksum reveals the damage.
    std::string bytes = PackhallTest::ReadFile(package);
    const std::size_t at = bytes.find("original");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'O';
    WriteFileInFolders(package, bytes);
    const KVPHResourceZipLoader loader(package);
    EXPECT_EQ(loader.GetBinaryResourceReader("a.txt"), std::nullopt);
    // A damaged entry does not spoil the rest of the package: b.txt still reads.
    EXPECT_EQ(loader.GetBinaryResourceReader("b.txt"), "other");
}

TEST(ZipPackage, EntriesOverTheSizeLimitAreRefused)
{
    TempDir dir;
    const std::string package = (dir / "pack.zip").string();
    WriteZipPackage(package, {{"small.txt", std::string(100, 's')}, {"large.txt", std::string(101, 'l')}});
    // The second argument is a byte limit per entry, and it is inclusive: 100 bytes are read, 101
    // are refused.
    const KVPHResourceZipLoader loader(package, 100);
    EXPECT_EQ(loader.GetBinaryResourceReader("small.txt"), std::string(100, 's'));
    EXPECT_EQ(loader.GetBinaryResourceReader("large.txt"), std::nullopt);
}

TEST(ZipPackage, EntriesThatNeedAPasswordAreRefused)
{
    // The encrypted entry can only be written if this libzip supports AES-256; otherwise the test
    // is skipped rather than failed.
    if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1))
        GTEST_SKIP() << "this libzip cannot write encrypted entries";
    TempDir dir;
    const std::string package = (dir / "pack.zip").string();
    WriteZipPackage(package, {{"secret.txt", "hidden", false, "pass"}, {"open.txt", "visible"}});
    const KVPHResourceZipLoader loader(package);
    EXPECT_EQ(loader.GetBinaryResourceReader("secret.txt"), std::nullopt);
    EXPECT_EQ(loader.GetBinaryResourceReader("open.txt"), "visible");
}

TEST(StringReplaceTest, EveryOccurrenceOnceFromLeftToRight)
{
    struct Case {
        const char* text;
        const char* needle;
        const char* replacement;
        const char* expected;
    };
    const Case cases[] = {
        {"a##x##b##x##", "##x##", "1", "a1b1"},
        {"##x##", "##x##", "[##x##]", "[##x##]"},   // a replacement holding the needle is not replaced again
        {"aaaa", "aa", "a", "aa"},                  // occurrences do not overlap
        {"aaa", "aa", "b", "ba"},
        {"none here", "##x##", "1", "none here"},
        {"", "x", "y", ""},
        {"text", "", "y", "text"},
        {"xx", "x", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringReplace(c.text, c.needle, c.replacement), c.expected) << c.text << " / " << c.needle;
}

// A template's placeholders are filled in one pass: a text inserted for one
// is never searched again, so catalogue text carrying placeholders stays
// text, in element content and in attribute values alike.
TEST(FillTemplateTest, InsertedTextIsNeverSearchedAgain)
{
    // Names and values pair by position: "##a##" takes the case's a, and "##b##" takes its b.
    const std::vector<std::string> names = {"##a##", "##b##"};
    struct Case {
        std::string page;
        std::string a;
        std::string b;
        std::string expected;
    };
    const Case cases[] = {
        {"<p>##a##</p><i>##b##</i>", "1", "2", "<p>1</p><i>2</i>"},
        {"##a####b####a##", "1", "2", "121"},
        // Placeholders inside the inserted texts, either way round.
        {"<p>##a##</p><i>##b##</i>", "##b##", "##a##", "<p>##b##</p><i>##a##</i>"},
        {"<p>##a##</p><i>##b##</i>", "#", "#b##", "<p>#</p><i>#b##</i>"},
        {"<p>##a##</p>", "##a##", "x", "<p>##a##</p>"},
        // A placeholder in an attribute value gets its text only.
        {"<img alt=\"##b##.xml\"/><div>##a##</div>", "x&quot; id=&quot;inj", "##a##",
         "<img alt=\"##a##.xml\"/><div>x&quot; id=&quot;inj</div>"},
        // Half a placeholder made whole by an inserted text stays as written.
        {"##a##b##", "##", "x", "##b##"},
        {"##c## # ## ##a", "1", "2", "##c## # ## ##a"},
        {"", "1", "2", ""},
    };
    // FillTemplate takes the page, the placeholder names and the values in the same order as the
    // names.
    for (const Case& c : cases)
        EXPECT_EQ(FillTemplate(c.page, names, {c.a, c.b}), c.expected) << c.page;
}
