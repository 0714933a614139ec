#include "Tools/PlatformSpecificFunctions/ProgramLinks.h"

#include "Jovix/JXLog.h"
#include "Model/PathManager.h"

#include "support/RecordingOpener.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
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
        {"plan.xml", "<?xml version=\"1.0\"?>\n<plan><step n=\"1\">Draw</step></plan>\n", true},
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

int WaitForChild(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    WaitForChild(swapper);
    EXPECT_GT(accepted, 0);
}

// Copies older than a day are removed when the next one is made; newer
// ones stay for the applications that may still read them.
TEST_F(LinkDocuments, CopiesOlderThanADayAreRemovedWhenTheNextIsMade)
{
    const fs::path folder = content / "AREA" / "AGED";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    const std::string document = Make(folder / "notes.txt");
    const std::optional<fs::path> first = Packhall::ResolveLinkDocument(document, folders);
    const std::optional<fs::path> second = Packhall::ResolveLinkDocument(document, folders);
    ASSERT_TRUE(first && second);
    const std::time_t now = std::time(nullptr);
    fs::last_write_time(first->parent_path(), now - 2 * 24 * 60 * 60);
    fs::last_write_time(second->parent_path(), now - 12 * 60 * 60);

    const std::optional<fs::path> third = Packhall::ResolveLinkDocument(document, folders);
    ASSERT_TRUE(third);
    EXPECT_FALSE(fs::exists(first->parent_path()));
    EXPECT_EQ(ReadFile(*second), "text");
    EXPECT_EQ(ReadFile(*third), "text");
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
