#include "Tools/PlatformSpecificFunctions/ProgramLinks.h"

#include "Jovix/JXLog.h"
#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"

#include "support/ChildProgram.h"
#include "support/OtherUser.h"
#include "support/ProgramAsUser.h"
#include "support/RecordingOpener.h"
#include "support/SmallVolume.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = boost::filesystem;
using Packhall::EProgramLinkKind_t;
using Packhall::PathManager;
using PackhallTest::ReadFile;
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
        // No private copies of an earlier case's documents.
        fs::remove_all(fs::path(std::getenv("XDG_RUNTIME_DIR")) / "packhall-documents");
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

namespace {

const std::string kXhtml = "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>"
                           "<script>document.title = 'ran'</script></body></html>\n";

// The bytes as UTF-16, little-endian, of an ASCII text.
std::string Utf16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

} // namespace

// A document is judged by what it holds as well as by its name: what a
// browser would build a page with script from (HTML, XHTML, SVG, and XML
// that brings in their elements) is refused whatever it is called, while
// pictures, PDFs, text and the host applications' documents open. The
// folder is one other users can write to, so what is judged is the private
// copy the desktop would be given.
TEST_F(LinkDocuments, DocumentsAreJudgedByTheirContentWhateverTheirName)
{
    const fs::path folder = content / "AREA" / "JUDGED";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    const std::string padding(10000, ' ');
    struct Case {
        std::string name;
        std::string bytes;
        bool opens;
    };
    const Case cases[] = {
        // Web pages under other names.
        {"report.xml", kXhtml, false},
        {"feed.rss", kXhtml, false},
        {"feed.atom", kXhtml, false},
        {"schema.xsd", kXhtml, false},
        {"notes.txt", kXhtml, false},
        {"notes.txt", "\n  <!DOCTYPE html><p>hi</p><script>alert(1)</script>", false},
        {"Plan.kvd", "<!-- saved -->\n<root><script>alert(1)</script></root>", false},
        {"drawing.txt", "<svg width=\"10\"><script>alert(1)</script></svg>", false},
        {"report.xml", Utf16("<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"/>"), false},
        {"report.xml", "\xFF\xFE" + Utf16("<html xmlns=\"http://www.w3.org/1999/xhtml\"/>"), false},
        // XML that brings in script elements: late in the file, through
        // references, through entities, through a stylesheet.
        {"data.xml", "<?xml version=\"1.0\"?><data>" + padding +
                         "<x:script xmlns:x=\"http://www.w3.org/1999/xhtml\">alert(1)</x:script></data>", false},
        {"data.xml", "<data><x:script xmlns:x=\"http&#x3A;//www.w3.org/1999/&#120;html\">alert(1)</x:script></data>",
         false},
        {"data.xml", "<!DOCTYPE d [<!ENTITY a \"http://www.w3.org/1999/\">]><d><s xmlns=\"&a;x&#104;tml\"/></d>",
         false},
        {"data.xml", std::string(70000, '\n') + "<x:script xmlns:x=\"http://www.w3.org/1999/xhtml\">1</x:script>",
         false},
        {"data.xml", "<d xmlns=\"http://www.w3.org/1999/&#x000000000078;html\"/>", false},
        {"data.xml", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><d xmlns=\"http://www.w3.org/2000/svg\"/>", false},
        {"data.xml", "<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/xsl\" href=\"page.xsl\"?><data/>", false},
        // Launchers and shortcuts by name.
        {"start.jnlp", "<jnlp/>", false},
        {"site.url", "[InternetShortcut]\nURL=https://evil.test/\n", false},
        {"program.lnk", std::string("L\0\0\0", 4), false},
        // Documents.
        {"picture.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29), true},
        {"manual.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n%%EOF\n", true},
        {"readme.txt", "Write <b>bold</b> with the tags; see " + padding + "<html> for more.\n", true},
        {"Plan.kvd", std::string("PK\x03\x04\x14\0\0\0\x08\0", 10) + "kestrova diagram", true},
        // XML is not a kind a link may open: its handler may be a browser.
        {"plan.xml", "<?xml version=\"1.0\"?>\n<plan><step n=\"1\">Draw</step></plan>\n", false},
    };
    const fs::path copies = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "packhall-documents";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.bytes.substr(0, 40));
        fs::remove_all(copies);
        const std::string path = Make(folder / c.name, c.bytes);
        const std::optional<fs::path> handed = Packhall::ResolveLinkDocument(path, folders);
        EXPECT_EQ(handed.has_value(), c.opens);
        if (handed) {
            EXPECT_EQ(ReadFile(*handed), c.bytes);
        }
        // A refused document leaves no copy behind.
        EXPECT_EQ(PackhallTest::FolderNames(copies).size(), c.opens ? 1u : 0u);
        fs::remove(folder / c.name);
    }
    // Markup too large to be judged whole.
    const std::string huge = "<data>" + std::string(17 << 20, ' ') + "</data>";
    EXPECT_FALSE(Packhall::ResolveLinkDocument(Make(folder / "huge.xml", huge), folders));
}

namespace {

const uid_t kOtherUser = 12345;

// Runs `work` in a child process as another user of the users' group (user
// and group 12345); answers the child's process id.
pid_t RunAsOtherUser(const std::function<void()>& work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0
            || ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
            ::_exit(2);
        work();
        ::_exit(0);
    }
    return pid;
}

} // namespace

// A document another user could change, or put another file in the place
// of, here or in any folder on the way to it, reaches the desktop as a
// private copy of the very file checked: in a folder of the user's own that
// nobody else can enter, readable by the user alone. Documents only the
// user (or the system) can change are handed on as they are.
TEST_F(LinkDocuments, DocumentsOthersCanChangeAreHandedOnAsPrivateCopies)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder, const fs::path& file)> prepare;
        bool copied;
    };
    const auto mode = [](const fs::path& path, mode_t bits, gid_t group = 0, uid_t owner = 0) {
        ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
        ASSERT_EQ(::chmod(path.c_str(), bits), 0);
    };
    const Case cases[] = {
        {"own folders and file", [&](const fs::path& d, const fs::path& f) { mode(d, 0755); mode(f, 0644); }, false},
        {"the users' group may write the folder",
         [&](const fs::path& d, const fs::path&) { mode(d, 02775, kOtherUser); }, true},
        {"the users' group may write a folder above it",
         [&](const fs::path& d, const fs::path&) { mode(d.parent_path(), 02775, kOtherUser); }, true},
        {"anybody may write the folder", [&](const fs::path& d, const fs::path&) { mode(d, 0777); }, true},
        {"a sticky folder, the file another user's",
         [&](const fs::path& d, const fs::path& f) { mode(d, 01777); mode(f, 0644, 0, kOtherUser); }, true},
        {"a sticky folder, the file the user's own",
         [&](const fs::path& d, const fs::path& f) { mode(d, 01777); mode(f, 0644); }, false},
        {"the users' group may write the file",
         [&](const fs::path&, const fs::path& f) { mode(f, 0664, kOtherUser); }, true},
        {"the file is another user's", [&](const fs::path&, const fs::path& f) { mode(f, 0644, 0, kOtherUser); },
         true},
        {"the folder is another user's", [&](const fs::path& d, const fs::path&) { mode(d, 0755, 0, kOtherUser); },
         true},
    };
    const fs::path copies = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "packhall-documents";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path area = content / ("AREA" + std::to_string(n++));
        const fs::path folder = area / "S1" / "Docs";
        fs::create_directories(folder);
        const std::string bytes = "Checked words of " + std::string(c.what) + "\n";
        const std::string path = Make(folder / "My Plan.txt", bytes);
        c.prepare(folder, folder / "My Plan.txt");

        const std::optional<fs::path> handed = Packhall::ResolveLinkDocument(path, folders);
        ASSERT_TRUE(handed);
        if (!c.copied) {
            EXPECT_EQ(handed->string(), path);
            continue;
        }
        EXPECT_EQ(handed->filename(), "My Plan.txt");
        EXPECT_EQ(handed->parent_path().parent_path(), copies);
        EXPECT_EQ(ReadFile(*handed), bytes);
        struct stat st {};
        ASSERT_EQ(::lstat(handed->c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0400u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        for (const fs::path& own : {handed->parent_path(), copies}) {
            ASSERT_EQ(::lstat(own.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        }
        // What happens to the shared file later does not reach the copy.
        WriteFile(folder / "My Plan.txt", "[Desktop Entry]\nExec=xterm\n");
        EXPECT_EQ(ReadFile(*handed), bytes);
    }
}

// Another member of the users' group swaps a document of the content folder
// between text and a link to a desktop entry while the user opens it again
// and again: the desktop is only ever given private copies of the text.
TEST_F(LinkDocuments, ASwapAfterTheCheckNeverReachesTheDesktop)
{
    const fs::path folder = content / "AREA" / "SWAP";
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), 0, kOtherUser), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    const std::string text = "Plain words\n";
    const std::string document = Make(folder / "notes.txt", text);
    Make(folder / "start.desktop", "[Desktop Entry]\nExec=xterm\n");
    const pid_t swapper = RunAsOtherUser([&] {
        const std::string link = (folder / ".link").string(), plain = (folder / ".plain").string();
        for (;;) {
            ::unlink(link.c_str());
            if (::symlink("start.desktop", link.c_str()) == 0)
                ::rename(link.c_str(), document.c_str());
            const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0664);
            if (fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()))
                ::rename(plain.c_str(), document.c_str());
            if (fd >= 0)
                ::close(fd);
        }
    });
    ASSERT_GT(swapper, 0);

    PackhallTest::RecordingOpener opener;
    Packhall::IPHDesktopOpener::SetInstance(&opener);
    int accepted = 0;
    for (int i = 0; i < 200; ++i) {
        opener.opened.clear();
        if (!Packhall::OpenLinkDocument(document, folders))
            continue;
        ++accepted;
        ASSERT_EQ(opener.opened.size(), 1u);
        const fs::path handed = opener.opened[0];
        EXPECT_NE(handed.parent_path(), folder);
        EXPECT_EQ(ReadFile(handed), text) << handed;
    }
    Packhall::IPHDesktopOpener::SetInstance(nullptr);
    ::kill(swapper, SIGKILL);
    Packhall::Linux::WaitForChild(swapper);
    EXPECT_GT(accepted, 0);
}

// One private copy per document as it is now: opened again unchanged, the
// document is handed on as the same copy; changed, as a new copy that takes
// the old one's place. Copies not used for a day are removed when the next
// document is opened; using one keeps it.
TEST_F(LinkDocuments, ACopyIsReusedWhileTheDocumentIsUnchangedAndRemovedWhenNoLongerNeeded)
{
    const fs::path folder = content / "AREA" / "KEPT";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    const fs::path copies = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "packhall-documents";
    const std::string notes = Make(folder / "notes.txt", "first words\n");
    const std::string other = Make(folder / "other.txt", "other words\n");

    const std::optional<fs::path> first = Packhall::ResolveLinkDocument(notes, folders);
    const std::optional<fs::path> again = Packhall::ResolveLinkDocument(notes, folders);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(PackhallTest::FolderNames(copies).size(), 1u);

    // Changed in place, with its times set back: a new copy replaces the old.
    const std::time_t written = fs::last_write_time(notes);
    WriteFile(notes, "later words\n");
    fs::last_write_time(notes, written);
    const std::optional<fs::path> changed = Packhall::ResolveLinkDocument(notes, folders);
    ASSERT_TRUE(changed);
    EXPECT_NE(*changed, *first);
    EXPECT_EQ(ReadFile(*changed), "later words\n");
    EXPECT_FALSE(fs::exists(first->parent_path()));
    EXPECT_EQ(PackhallTest::FolderNames(copies).size(), 1u);

    // Unused for two days: removed; used twelve hours ago: reused and kept.
    const std::optional<fs::path> otherCopy = Packhall::ResolveLinkDocument(other, folders);
    ASSERT_TRUE(otherCopy);
    const std::time_t now = std::time(nullptr);
    fs::last_write_time(otherCopy->parent_path(), now - 2 * 24 * 60 * 60);
    fs::last_write_time(changed->parent_path(), now - 12 * 60 * 60);
    const std::optional<fs::path> reused = Packhall::ResolveLinkDocument(notes, folders);
    ASSERT_TRUE(reused);
    EXPECT_EQ(*reused, *changed);
    EXPECT_FALSE(fs::exists(otherCopy->parent_path()));
    EXPECT_GE(fs::last_write_time(reused->parent_path()), now);
    EXPECT_EQ(PackhallTest::FolderNames(copies).size(), 1u);
}

// A copy is made only when it leaves a tenth of the runtime folder's file
// system free: a document that does not fit now is refused for want of
// room, one larger than the file system could ever hold as too large; the
// copies in use stay, and a refused document leaves nothing behind. Copies
// not used for an hour make way for a new one.
TEST_F(LinkDocuments, ACopyIsMadeOnlyWhenThereIsRoomForIt)
{
    const fs::path copies = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "packhall-documents";
    fs::create_directories(copies);
    PackhallTest::SmallVolume volume(copies, 1u << 20);
    if (!volume.Mounted())
        GTEST_SKIP() << "no small file system here: " << volume.Describe();
    ::chmod(copies.c_str(), 0700);
    const fs::path folder = content / "AREA" / "ROOM";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    const std::string text(600u << 10, 'w');
    const std::string first = Make(folder / "first.txt", text);
    const std::string second = Make(folder / "second.txt", text);
    const std::string huge = Make(folder / "huge.txt", std::string(1u << 20, 'h'));

    Packhall::EDocumentRefusal_t refusal = Packhall::EDocumentRefusal_t::eNone;
    const std::optional<fs::path> copied = Packhall::ResolveLinkDocument(first, folders, &refusal);
    ASSERT_TRUE(copied);
    EXPECT_EQ(refusal, Packhall::EDocumentRefusal_t::eNone);
    struct Case {
        std::string path;
        Packhall::EDocumentRefusal_t refusal;
        const char* logged;
    };
    for (const Case& c : {Case{second, Packhall::EDocumentRefusal_t::eNoRoom, "no room for a private copy"},
                          Case{huge, Packhall::EDocumentRefusal_t::eTooLarge, "too large"}}) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        EXPECT_FALSE(Packhall::ResolveLinkDocument(c.path, folders, &refusal));
        EXPECT_EQ(refusal, c.refusal);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(c.logged), std::string::npos) << log.lines[0];
        EXPECT_EQ(PackhallTest::FolderNames(copies),
                  std::vector<std::string>{copied->parent_path().filename().string()});
    }
    EXPECT_EQ(ReadFile(*copied), text);
    // A copy not used for two hours makes way for the next one.
    fs::last_write_time(copied->parent_path(), std::time(nullptr) - 2 * 60 * 60);
    const std::optional<fs::path> next = Packhall::ResolveLinkDocument(second, folders);
    ASSERT_TRUE(next);
    EXPECT_EQ(PackhallTest::FolderNames(copies), std::vector<std::string>{next->parent_path().filename().string()});
    // A document changed makes way for its own new copy.
    WriteFile(second, "short now\n");
    EXPECT_TRUE(Packhall::ResolveLinkDocument(second, folders));
    EXPECT_TRUE(Packhall::ResolveLinkDocument(first, folders));
}

// Each refusal names its true reason: a missing file is not found, a file
// outside the folders lies outside them (a link's target counts), a folder
// or a named pipe is no document, and a file or folder the user may not
// read is one the user is not permitted to read (another user's, judged as
// another user here).
TEST_F(LinkDocuments, EachRefusalNamesItsTrueReason)
{
    using R = Packhall::EDocumentRefusal_t;
    const fs::path documents = home / "Reasons";
    fs::create_directories(documents);
    const std::string letter = Make(documents / "letter.txt");
    Make(outside / "secret.txt");
    fs::create_symlink(outside / "secret.txt", documents / "escape.txt");
    fs::create_directories(documents / "Folder.txt");
    ASSERT_EQ(::mkfifo((documents / "pipe.txt").c_str(), 0644), 0);
    struct Case {
        std::string path;
        R refusal;
    };
    const Case cases[] = {
        {letter, R::eNone},
        {(documents / "missing.txt").string(), R::eNotFound},
        {(documents / "missing" / "x.txt").string(), R::eNotFound},
        {"", R::eNotFound},
        {"Reasons/letter.txt", R::eNotFound},
        {"/etc/passwd", R::eOutside},
        {(outside / "secret.txt").string(), R::eOutside},
        {(documents / "escape.txt").string(), R::eOutside},
        {(documents / "Folder.txt").string(), R::eNotAFile},
        {(documents / "pipe.txt").string(), R::eNotAFile},
        {Make(documents / "tool.txt", "words", 0755), R::eKindNotAllowed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        R refusal = R::eNone;
        EXPECT_EQ(Packhall::ResolveLinkDocument(c.path, folders, &refusal).has_value(), c.refusal == R::eNone);
        EXPECT_EQ(refusal, c.refusal);
    }
    fs::remove_all(documents);

    // As another user: a file of root's only root may read, and a file in a
    // folder of root's nobody else may enter.
    const fs::path shared = content / "AREA" / "OTHER";
    fs::remove_all(shared);
    fs::create_directories(shared / "Closed");
    PackhallTest::ShareFolder(shared);
    const std::string unreadable = Make(shared / "private.txt", "words", 0600);
    const std::string closed = Make(shared / "Closed" / "inside.txt", "words", 0644);
    ASSERT_EQ(::chmod((shared / "Closed").c_str(), 0700), 0);
    const std::string readable = Make(shared / "open.txt", "words", 0644);
    const std::string judged = PackhallTest::RunAsUserInChild(PackhallTest::SOtherUser{}, [&] {
        // That user's own runtime folder; no xdg-utils.
        const fs::path runtime = shared / "run";
        ::mkdir(runtime.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("PATH", "/nonexistent", 1);
        std::string refusals;
        for (const std::string& path : {unreadable, closed, readable}) {
            R refusal = R::eNone;
            Packhall::ResolveLinkDocument(path, {shared}, &refusal);
            refusals += std::to_string(static_cast<int>(refusal)) + " ";
        }
        return refusals;
    });
    EXPECT_EQ(judged, std::to_string(static_cast<int>(R::eNotPermitted)) + " " +
                          std::to_string(static_cast<int>(R::eNotPermitted)) + " " +
                          std::to_string(static_cast<int>(R::eNone)) + " ");
}

// The folder of the private copies is the user's alone: found open to
// others (mode 0755), it is closed again and used, and nothing found in it
// is kept (while it was open, what stood in it may have been put there or
// swapped by others); another user's folder,
// a link or a file at its name is never used, and the refusal says that the
// folder of the copies cannot be used.
TEST_F(LinkDocuments, TheFolderOfTheCopiesIsTheUsersAlone)
{
    using R = Packhall::EDocumentRefusal_t;
    const fs::path folder = content / "AREA" / "COPIED";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    const std::string document = Make(folder / "notes.txt", "Plain words\n");
    const fs::path copies = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "packhall-documents";
    fs::remove_all(copies);
    fs::create_directories(copies);
    ASSERT_EQ(::chmod(copies.c_str(), 0755), 0);
    fs::create_directories(copies / "found-there");
    WriteFile(copies / "found-there" / "notes.txt", "Other words\n");

    R refusal = R::eNone;
    const std::optional<fs::path> handed = Packhall::ResolveLinkDocument(document, folders, &refusal);
    EXPECT_EQ(refusal, R::eNone);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->parent_path().parent_path(), copies);
    struct stat st {};
    ASSERT_EQ(::lstat(copies.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(fs::exists(copies / "found-there"));

    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"another user's folder",
         [&] {
             fs::create_directories(copies);
             ASSERT_EQ(::chown(copies.c_str(), PackhallTest::kOtherUserId, PackhallTest::kOtherUserId), 0);
         }},
        {"a link to a folder of the user's", [&] { fs::create_symlink(outside.Path(), copies); }},
        {"a file", [&] { WriteFile(copies, "in the way"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(copies);
        c.plant();
        WriteFile(document, std::string("Other words for ") + c.what + "\n");
        EXPECT_FALSE(Packhall::ResolveLinkDocument(document, folders, &refusal));
        EXPECT_EQ(refusal, R::eNoCopiesFolder);
        EXPECT_TRUE(PackhallTest::FolderNames(outside.Path()).empty());
    }
    fs::remove_all(copies);
}

// The desktop's openers are tried in turn: xdg-open, then GIO's ("gio
// open"); the first that opens the document ends the search. A document
// none of them opens (each failed, or none is there) is refused as one no
// application on this computer opens, with a log line. The openers and
// xdg-mime are stand-ins.
TEST_F(LinkDocuments, ADocumentNoOpenerOpensIsRefusedAsSuch)
{
    using R = Packhall::EDocumentRefusal_t;
    PackhallTest::TempDir desktop;
    PackhallTest::TempDir reports;
    PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, desktop.Path(), "xdg-mime");
    PackhallTest::ScopedEnv path("PATH", desktop.Str());
    PackhallTest::ScopedEnv reportEnv("PACKHALL_CHILD_REPORT_DIR", reports.Str());
    PackhallTest::ScopedEnv say("PACKHALL_CHILD_SAY", "xdg-mime=text/plain");
    const std::string document = Make(home / "Documents" / "ReadMe.txt", "Plain words\n");
    struct Case {
        std::vector<std::string> openers; // the programs there
        std::string exits;                // their exit statuses
        bool opened;
        std::vector<std::string> started; // besides xdg-mime
    };
    const Case cases[] = {
        {{"xdg-open", "gio"}, "", true, {"xdg-open " + document}},
        {{"xdg-open", "gio"}, "xdg-open=3", true, {"gio open " + document, "xdg-open " + document}},
        {{"gio"}, "", true, {"gio open " + document}},
        {{"xdg-open", "gio"}, "xdg-open=4 gio=2", false, {"gio open " + document, "xdg-open " + document}},
        {{"xdg-open"}, "xdg-open=3", false, {"xdg-open " + document}},
        {{}, "", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exits + " with " + std::to_string(c.openers.size()) + " openers");
        for (const char* program : {"xdg-open", "gio"})
            fs::remove(desktop / program);
        for (const std::string& program : c.openers)
            PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, desktop.Path(), program);
        PackhallTest::ScopedEnv exits("PACKHALL_CHILD_EXIT", c.exits);
        LogCapture log;
        R refusal = R::eNone;
        EXPECT_EQ(Packhall::OpenLinkDocument(document, folders, &refusal), c.opened);
        EXPECT_EQ(refusal, c.opened ? R::eNone : R::eNoApplication);
        std::vector<std::string> started = c.started;
        started.push_back("xdg-mime query filetype " + document);
        std::sort(started.begin(), started.end());
        EXPECT_EQ(PackhallTest::TakeStartedPrograms(reports.Path(), started.size()), started);
        if (!c.opened) {
            EXPECT_NE(log.All().find("no application on this computer opened it"), std::string::npos) << log.All();
        }
    }
}

namespace {

const std::string kPngHead("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29);
// A drawing with script, compressed as an ".svgz" file is.
const char kSvgzBytes[] =
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xb3\x29\x2e\x4b\x57\xa8\xc8\xcd\xc9\x2b\xb6\x55\xca\x28\x29\x29"
    "\xb0\xd2\xd7\x2f\x2f\x2f\xd7\x2b\x37\xd6\xcb\x2f\x4a\xd7\x37\x32\x30\x30\xd0\x07\xaa\x50\xb2\xb3\x29\x4e"
    "\x2e\xca\x2c\x28\xb1\x4b\xcc\x49\x2d\x2a\xd1\x30\xd4\xb4\xd1\x87\x0a\xd8\x80\xe4\xed\x00\x39\x79\xd1\x5c"
    "\x47\x00\x00\x00";
const std::string kSvgz(kSvgzBytes, sizeof kSvgzBytes - 1);
const std::string kMhtml = "MIME-Version: 1.0\nContent-Type: multipart/related; boundary=\"b\"\n\n--b\n"
                           "Content-Type: text/html\n\n<script>alert(1)</script>\n--b--\n";
const std::string kTextThenPage = "Plain words first\n<p>then a page</p><script>alert(1)</script>\n";
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";

} // namespace

// The allow-list: a document reaches the desktop only when its name, its
// bytes and the types the desktop finds for it (GIO's and xdg-mime's) all
// agree on a kind of the list. A web page is refused whatever it is called
// and whatever it starts with, so is a kind that is not on the list, and
// so is a document whose name and bytes say different kinds. Pictures,
// PDF, text and the host applications' documents open. Each case is judged
// in the user's own folder (the file itself) and in a folder others can
// write (the private copy).
TEST_F(LinkDocuments, OnlyDocumentsEveryJudgementAgreesAreOfAnAllowedKindOpen)
{
    using K = Packhall::EDocumentKind_t;
    struct Case {
        std::string name;
        std::string bytes;
        K kind; // eNone: refused
    };
    const Case cases[] = {
        // The names browsers take for pages, with text or a picture first.
        {"page.shtm", kTextThenPage, K::eNone},
        {"page.ehtml", kTextThenPage, K::eNone},
        {"page.shtm", kPngHead + "<html><script>alert(1)</script></html>", K::eNone},
        {"page.ehtml", kPngHead + "<html><script>alert(1)</script></html>", K::eNone},
        // Text in which the desktop finds a page within its first bytes.
        {"notes.txt", kTextThenPage, K::eNone},
        // XHTML, SVG, SVGZ and MHTML, by their names and under allowed ones.
        {"page.xhtml", kXhtml, K::eNone},
        {"page.txt", kXhtml, K::eNone},
        {"drawing.svg", kSvg, K::eNone},
        {"drawing.png", kSvg, K::eNone},
        {"drawing.svgz", kSvgz, K::eNone},
        {"drawing.txt", kSvgz, K::eNone},
        {"page.mht", kMhtml, K::eNone},
        {"page.mhtml", kMhtml, K::eNone},
        {"page.txt", kMhtml, K::eNone},
        // Name and bytes of different kinds, and a kind not on the list.
        {"picture.png", "%PDF-1.4\n%%EOF\n", K::eNone},
        {"manual.pdf", kPngHead, K::eNone},
        {"Plan.kvd", kPngHead, K::eNone},
        {"plan.xml", "<?xml version=\"1.0\"?>\n<plan/>\n", K::eNone},
        // The controls.
        {"picture.png", kPngHead, K::ePng},
        {"PICTURE.PNG", kPngHead, K::ePng},
        {"manual.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n%%EOF\n", K::ePdf},
        {"readme.txt", "Plain words.\nMore words.\n", K::eText},
        {"table.csv", "a,b,c\n1,2,3\n", K::eText},
        {"Plan.kvd", std::string("PK\x03\x04\x14\0\0\0\x08\0", 10) + "kestrova diagram", K::eHostDocument},
    };
    const fs::path shared = content / "AREA" / "KINDS";
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 0777);
    for (const fs::path& folder : {home / "Documents", shared}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(folder.string() + " " + c.name + " " + c.bytes.substr(0, 30));
            const std::string path = Make(folder / c.name, c.bytes);
            EXPECT_EQ(Packhall::JudgeDocument(path, c.bytes), c.kind);
            Packhall::EDocumentRefusal_t refusal = Packhall::EDocumentRefusal_t::eNone;
            const std::optional<fs::path> handed = Packhall::ResolveLinkDocument(path, folders, &refusal);
            EXPECT_EQ(handed.has_value(), c.kind != K::eNone);
            EXPECT_EQ(refusal, c.kind != K::eNone ? Packhall::EDocumentRefusal_t::eNone
                                                  : Packhall::EDocumentRefusal_t::eKindNotAllowed);
            if (handed) {
                EXPECT_EQ(ReadFile(*handed), c.bytes);
            }
            fs::remove(path);
        }
    }
}

// Mail addresses reach the mail program with their addresses, a subject
// and a body only.
TEST(ProgramLinks, MailAddressesKeepOnlyTheAddressesTheSubjectAndTheBody)
{
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"mailto:help@example.test", "mailto:help@example.test"},
        {"MAILTO:help@example.test", "mailto:help@example.test"},
        {"mailto:help@example.test?attach=/etc/passwd", "mailto:help@example.test"},
        {"mailto:help@example.test?subject=Hi%20there&attach=%2Fetc%2Fpasswd&cc=x@example.test&body=Line%0Atwo",
         "mailto:help@example.test?subject=Hi%20there&body=Line%0Atwo"},
        {"mailto:a@example.test,b@example.test?Subject=first&subject=second&BODY=b",
         "mailto:a@example.test,b@example.test?subject=first&body=b"},
        // What a value holds stays inside it.
        {"mailto:a@example.test?body=x%26attach%3D%2Fetc%2Fpasswd",
         "mailto:a@example.test?body=x%26attach%3D%2Fetc%2Fpasswd"},
        {"mailto:a@example.test?subject=%00&body=ok", "mailto:a@example.test?body=ok"},
        {"mailto:?subject=Hello", "mailto:?subject=Hello"},
        // Addresses with characters no address holds.
        {"mailto:a%3Fattach=%2Fetc%2Fpasswd@example.test", std::nullopt},
        {"mailto:a@example.test%26attach=x", std::nullopt},
        {"mailto:a b@example.test", std::nullopt},
        {"mailto:a@example.test%0A", std::nullopt},
        {"mailto:a@example.test%zz", std::nullopt},
        {"https://example.test/", std::nullopt},
        {"mail:a@example.test", std::nullopt},
    };
    for (const auto& [address, given] : cases)
        EXPECT_EQ(Packhall::MailAddressForDesktop(address), given) << address;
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
