#include "Tools/PlatformSpecificFunctions/ProgramLinks.h"

#include "Jovix/JXLog.h"
#include "Model/PathManager.h"

#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace fs = boost::filesystem;
using Packhall::EProgramLinkKind_t;
using Packhall::PathManager;
using PackhallTest::WriteFile;

namespace {

// Collects the log lines while it lives.
class LogCapture {
public:
    LogCapture()
    {
        JXLogSetSink([this](EJXLogLevel, const std::string& text) { lines.push_back(text); });
    }
    ~LogCapture() { JXLogSetSink(nullptr); }
    std::string All() const
    {
        std::string all;
        for (const std::string& line : lines)
            all += line + "\n";
        return all;
    }
    std::vector<std::string> lines;
};

} // namespace

// Every caller reads links through the one parser: only the lower-case
// prefixes count, escapes are decoded once before the text is split, and a
// link whose escapes do not decode is ignored whole.
TEST(ProgramLinks, ParserReadsOnlyThePrefixesAsWrittenAndDecodesOnce)
{
    using K = EProgramLinkKind_t;
    const std::string longCommand(100000, 'A');
    struct Case {
        std::string link;
        K kind;
        std::string word;
        std::optional<std::string> rest;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"kestrovaph:ph_browse;KVPH_NEWS", K::eCommand, "ph_browse", "KVPH_NEWS", {"ph_browse", "KVPH_NEWS"}},
        {"KESTROVAPH:ph_browse;KVPH_NEWS", K::eIgnored, "", std::nullopt, {}},
        {"Kestrovaph:ph_open;/etc/passwd", K::eIgnored, "", std::nullopt, {}},
        {"kestrovaPH:ph_getprofile", K::eIgnored, "", std::nullopt, {}},
        {"PHLAUNCH:///opt/KVPHwnd?KVPH_QUIT", K::eIgnored, "", std::nullopt, {}},
        {"PhOpen:///etc/passwd", K::eIgnored, "", std::nullopt, {}},
        {"phlaunch:/opt/KVPHwnd", K::eIgnored, "", std::nullopt, {}},
        {"phlaunch:///opt/KVPHwnd?KVPH_NEWS", K::eLaunch, "", std::nullopt, {}},
        {"phopen://~/a%20b.txt", K::eOpen, "", std::nullopt, {}},
        // An escaped ";" separates arguments; empty pieces are kept.
        {"kestrovaph:ph_install;a%3Bb;;c", K::eCommand, "ph_install", "a;b;;c", {"ph_install", "a", "b", "", "c"}},
        {"kestrovaph:ph_open;%2e%2e/%2E%2E/etc/passwd", K::eCommand, "ph_open", "../../etc/passwd",
         {"ph_open", "../../etc/passwd"}},
        // Decoded once only.
        {"kestrovaph:ph_open;/a%252e", K::eCommand, "ph_open", "/a%2e", {"ph_open", "/a%2e"}},
        // An escaped NUL, a broken escape, bytes that are not UTF-8.
        {"kestrovaph:ph_open;/etc/passwd%00.txt", K::eIgnored, "", std::nullopt, {}},
        {std::string("kestrovaph:ph_open;/a\0b", 23), K::eIgnored, "", std::nullopt, {}},
        {"kestrovaph:ph_open;%ZZ", K::eIgnored, "", std::nullopt, {}},
        {"kestrovaph:ph_open;%C3%28", K::eIgnored, "", std::nullopt, {}},
        // The command word is a prefix; "rest" needs the ";" after it.
        {"kestrovaph:ph_browseKVPH_NEWS", K::eCommand, "ph_browse", std::nullopt, {"ph_browseKVPH_NEWS"}},
        {"kestrovaph:nosuchcommand", K::eCommand, "", std::nullopt, {"nosuchcommand"}},
        {"kestrovaph:", K::eCommand, "", std::nullopt, {""}},
        {"kestrovaph:ph_browse;" + longCommand, K::eCommand, "ph_browse", longCommand, {"ph_browse", longCommand}},
        // Not links of this system: an escaped colon is no scheme.
        {"kestrovaph%3Aph_browse;KVPH_QUIT", K::eNotOurs, "", std::nullopt, {}},
        {"kestrovaphx:ph_browse;KVPH_NEWS", K::eNotOurs, "", std::nullopt, {}},
        {"https://www.example.test/?kestrovaph:ph_browse", K::eNotOurs, "", std::nullopt, {}},
        {"mailto:someone", K::eNotOurs, "", std::nullopt, {}},
        {"", K::eNotOurs, "", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.substr(0, 60));
        const Packhall::SProgramLink link = Packhall::ParseProgramLink(c.link);
        EXPECT_EQ(link.kind, c.kind);
        EXPECT_EQ(link.word, c.word);
        EXPECT_EQ(link.rest, c.rest);
        EXPECT_EQ(link.arguments, c.arguments);
    }
    EXPECT_EQ(Packhall::ParseProgramLink("phopen://~/a%20b.txt").text, "~/a b.txt");
    EXPECT_EQ(Packhall::ParseProgramLink("phlaunch:///opt/a%20b?x").raw, "/opt/a%20b?x");
}

// What a link may hand to each program: the window only the commands that
// show a part of it, the update checker only its switches (never a path), the
// other programs nothing.
TEST(ProgramLinks, ProgramsTakeOnlyTheArgumentsMeantForLinks)
{
    const fs::path wnd = PathManager::GetUserInterfaceModulePHUrl();
    const fs::path upd = PathManager::GetUpdateCheckerModulePHUrl();
    const fs::path dwnld = PathManager::GetDownloaderModulePHUrl();
    struct Case {
        fs::path program;
        std::string argument;
        bool allowed;
    };
    const Case cases[] = {
        {wnd, "", true},
        {wnd, "KVPH_NEWS", true},
        {wnd, "KVPH_PROXY", true},
        {wnd, "KVPH_ACCOUNT", true},
        {wnd, "KVPH_QUIT", false},
        {wnd, "KVPH_CANCELALLDOWNLOADS", false},
        {wnd, "KVPH_CANCELDOWNLOAD=abc", false},
        {wnd, "KVPH_SYNC_CALLBACK", false},
        {wnd, "KVPH_RELOADINDEX", false},
        {wnd, "kvph_news", false},
        {wnd, "KVPH_NEWS ", false},
        {wnd, "KVPH_PROXY x", false},
        {wnd, "-Full", false},
        {upd, "", true},
        {upd, "-Reindex -Silent", true},
        {upd, "-Silent -SyncCallback", true},
        {upd, "/home/user/Documents/crafted.phdx", false},
        {upd, "-Silent /home/user/Documents/crafted.phdx", false},
        {upd, "kestrovaph:ph_activate;https://x/?s=T", false},
        {upd, "-silent", false},
        {dwnld, "", true},
        {dwnld, "x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Packhall::IsLinkProgramArgument(c.program, c.argument), c.allowed)
            << c.program.filename() << " " << c.argument;
}

namespace {

// A home folder and a content folder with documents of every kind, and a
// folder outside both.
class LinkDocuments : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = fs::path(std::getenv("HOME"));
        content = PathManager::GetContentDirectory();
        fs::create_directories(home / "Documents");
        fs::create_directories(content / "AREA" / "S1");
        folders = Packhall::LinkDocumentFolders();
    }

    std::string Make(const fs::path& file, const std::string& bytes = "text", mode_t mode = 0644)
    {
        WriteFile(file, bytes);
        ::chmod(file.c_str(), mode);
        return file.string();
    }

    fs::path home, content;
    PackhallTest::TempDir outside;
    std::vector<fs::path> folders;
};

} // namespace

// The link document filter: ".." and symbolic links are resolved first; only
// plain documents inside the home folder and the content folder pass, each
// as the file it really is; every refusal is logged with the refused path.
TEST_F(LinkDocuments, OnlyPlainDocumentsInsideTheHomeAndContentFoldersPass)
{
    const std::string letter = Make(home / "Documents" / "letter.txt");
    const std::string plan = Make(content / "AREA" / "S1" / "My Plan.kvd");
    Make(outside / "secret.txt");
    fs::create_symlink(outside / "secret.txt", home / "Documents" / "escape.txt");
    const std::string entry = Make(home / "Documents" / "start.desktop", "[Desktop Entry]\nExec=xterm\n");
    fs::create_symlink(entry, home / "Documents" / "innocent.txt");
    fs::create_symlink(outside.Path(), home / "Documents" / "Linked");
    fs::create_directories(home / "Documents" / "Folder");
    ::mkfifo((home / "Documents" / "pipe.txt").c_str(), 0644);
    std::string deep = "/";
    for (int i = 0; i < 3000; ++i)
        deep += "a/";

    struct Case {
        std::string path;
        std::optional<std::string> opened;
    };
    const Case cases[] = {
        {letter, letter},
        {"~/Documents/letter.txt", letter},
        {plan, plan},
        {home.string() + "/Documents/Folder/../letter.txt", letter},
        // Outside both folders, directly, through "..", through links.
        {"/etc/passwd", std::nullopt},
        {"~/Documents/../../../../../../../../../../../../etc/shadow", std::nullopt},
        {(home / "Documents" / "escape.txt").string(), std::nullopt},
        {(home / "Documents" / "Linked" / "secret.txt").string(), std::nullopt},
        {(outside / "secret.txt").string(), std::nullopt},
        // What the desktop would run rather than show.
        {Make(home / "Documents" / "page.html", "<p>hi</p>"), std::nullopt},
        {Make(home / "Documents" / "PAGE.HTM", "<p>hi</p>"), std::nullopt},
        {Make(home / "Documents" / "picture.svg", "<svg/>"), std::nullopt},
        {Make(home / "Documents" / "install.sh", "echo hello\n"), std::nullopt},
        {Make(home / "Documents" / "notes.txt", "#!/bin/sh\necho hello\n"), std::nullopt},
        {Make(home / "Documents" / "tool", "data", 0755), std::nullopt},
        {Make(home / "Documents" / "readme.txt", "data", 0644 | S_IXOTH), std::nullopt},
        {Make(home / "Documents" / "program.dat", std::string("\x7f" "ELF\x02\x01\x01", 7)), std::nullopt},
        {Make(home / "Documents" / "entry", "# made by hand\n[Desktop Entry]\nExec=xterm\n"), std::nullopt},
        {Make(home / "Documents" / "page", "<!DOCTYPE html><html><body><script>alert(1)</script></body></html>\n"),
         std::nullopt},
        {entry, std::nullopt},
        {(home / "Documents" / "innocent.txt").string(), std::nullopt},
        // Not a usable file.
        {(home / "Documents" / "Folder").string(), std::nullopt},
        {(home / "Documents" / "pipe.txt").string(), std::nullopt},
        {(home / "Documents" / "missing.txt").string(), std::nullopt},
        {"Documents/letter.txt", std::nullopt},
        {"", std::nullopt},
        {std::string("/etc/passwd\0.txt", 16), std::nullopt},
        {deep + "x.txt", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 120));
        LogCapture log;
        const std::optional<fs::path> resolved = Packhall::ResolveLinkDocument(c.path, folders);
        EXPECT_EQ(resolved ? std::optional<std::string>(resolved->string()) : std::nullopt, c.opened);
        if (c.opened) {
            EXPECT_TRUE(log.lines.empty()) << log.All();
        } else {
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_NE(log.lines[0].find(c.path.substr(0, std::min<size_t>(c.path.find('\0'), 100))),
                      std::string::npos)
                << log.lines[0];
        }
    }

    // The window's pages pass the content folder alone.
    EXPECT_FALSE(Packhall::ResolveLinkDocument(letter, {content}));
    EXPECT_TRUE(Packhall::ResolveLinkDocument(plan, {content}));
    // A home folder that is the root would let every file through.
    EXPECT_FALSE(Packhall::ResolveLinkDocument("/etc/passwd", {fs::path("/")}));
}

// Notices come from files anybody in the users' group can write: only https
// addresses of the configured origins and the program links meant for
// notices may be opened.
TEST(ProgramLinks, NoticesOpenOnlyTheConfiguredSitesAndLinksMeantForThem)
{
    const std::vector<std::string> origins = {"https://www.example.test", "https://help.example.test:8443"};
    const std::string wnd = PathManager::GetUserInterfaceModulePHUrl().string();
    const std::string upd = PathManager::GetUpdateCheckerModulePHUrl().string();
    struct Case {
        std::string address;
        bool allowed;
    };
    const Case cases[] = {
        {"https://www.example.test/news?id=1", true},
        {"https://WWW.EXAMPLE.TEST/news", true},
        {"https://www.example.test:443/news", true},
        {"https://help.example.test:8443/help.php", true},
        {"https://help.example.test/help.php", false},
        {"http://www.example.test/news", false},
        {"https://www.example.test.evil.test/", false},
        {"https://www.example.test@evil.test/", false},
        // Browsers take "\" for "/" (the host is then evil.test), and drop
        // blanks and control characters.
        {"https://evil.test\\@www.example.test/", false},
        {"https://evil.test\\.www.example.test/", false},
        {"https://evil.test\t@www.example.test/", false},
        {"https://www.example.test/\nnews", false},
        {"https://evil.test%5C@www.example.test/", true},
        {"https://evil.test/?next=https://www.example.test/", false},
        {"kestrovaph:ph_browse;KVPH_AVAILABLE", true},
        {"kestrovaph:ph_browse;KVPH_PROXY", true},
        {"kestrovaph:ph_browse;KVPH_QUIT", false},
        {"Kestrovaph:ph_browse;KVPH_NEWS", false},
        {"kestrovaph:ph_open;/home/user/.local/share/applications/x.desktop", false},
        {"kestrovaph:ph_install;abc", false},
        {"kestrovaph:ph_activate;https://www.example.test/?s=T", false},
        {"phlaunch://" + wnd + "?KVPH_NEWS", true},
        {"phlaunch://" + upd + "?-Reindex -Silent", true},
        {"phlaunch://" + wnd + "?KVPH_QUIT", false},
        {"phlaunch://" + upd + "?/home/user/crafted.phdx", false},
        {"phlaunch:///bin/sh?-c", false},
        {"phopen:///home/user/a.txt", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Packhall::IsNoticeAddress(c.address, origins), c.allowed) << c.address;
    EXPECT_FALSE(Packhall::IsNoticeAddress("https://www.example.test/", {}));
}

// An origin names a site: never a path, query, fragment or password.
TEST(ProgramLinks, TheOriginOfAnAddressIsItsSchemeHostAndPort)
{
    const std::pair<std::string, std::string> cases[] = {
        {"https://www.example.test/news?id=1", "https://www.example.test"},
        {"http://127.0.0.1:40123/kvph/main", "http://127.0.0.1:40123"},
        {"https://www.example.test?token=T", "https://www.example.test"},
        {"https://www.example.test#top", "https://www.example.test"},
        {"https://www.example.test", "https://www.example.test"},
        {"https://user:secret@www.example.test:8443/a", "https://www.example.test:8443"},
        {"https://www.example.test/a@b", "https://www.example.test"},
        {"kestrovaph:ph_browse;KVPH_NEWS", ""},
        {"", ""},
    };
    for (const auto& [address, origin] : cases)
        EXPECT_EQ(Packhall::OriginOf(address), origin) << address;
}
