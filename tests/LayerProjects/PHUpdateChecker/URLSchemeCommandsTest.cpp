#include "LayerProjects/PHUpdateChecker/URLSchemeCommands.h"

#include "UpdateCheckerFixture.h"
#include "support/OtherUser.h"
#include "support/PlantedEntries.h"

#include "Model/ServerClient/PackhallClient.h"
#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <optional>
#include <set>

using namespace UpdateCheckerTest;
using Packhall::ELinkOutcome_t;
using Packhall::PathManager;
using PackhallTest::ReadFile;
using PackhallTest::WriteFile;

namespace {

// Records what would have gone to the desktop.
class RecordingOpener : public Packhall::IPHDesktopOpener {
public:
    fs::path GetDefaultApplication(const fs::path&) override { return {}; }
    bool OpenInApplication(const fs::path& application, const fs::path& document) override
    {
        calls.push_back("app " + application.string() + " " + document.string());
        return true;
    }
    bool OpenWithDesktop(const std::string& target) override
    {
        calls.push_back(target);
        return true;
    }
    std::vector<std::string> calls;
};

const char kInstallAlert1[] = "Packhall|One solution is not installed.|OK";
const char kUpdateAlertYes[] =
    "Packhall|This action requires you to update Kestrova Packhall to latest version.\\nUpdate now?|Yes";

struct LinkCase {
    LinkCase(std::string link_, ELinkOutcome_t outcome_, std::vector<std::string> started_ = {},
             std::vector<std::string> opened_ = {}, std::vector<std::string> alerts_ = {}, std::optional<bool> endsAgent_ = false,
             std::function<void()> check_ = nullptr)
        : link(std::move(link_)), outcome(outcome_), started(std::move(started_)), opened(std::move(opened_)),
          alerts(std::move(alerts_)), endsAgent(endsAgent_), check(std::move(check_))
    {
    }

    std::string link;
    ELinkOutcome_t outcome;
    std::vector<std::string> started;  // stand-in programs, sorted
    std::vector<std::string> opened;   // what went to the desktop
    std::vector<std::string> alerts;
    // Whether the agent ends; unset where it depends on programs outside the
    // test (a menu-bar agent of another test may be running).
    std::optional<bool> endsAgent;
    std::function<void()> check;       // further effects
};

class SchemeLinks : public UpdateCheckerFixture {
protected:
    void SetUp() override
    {
        UpdateCheckerFixture::SetUp();
        Packhall::IPHDesktopOpener::SetInstance(&opener);
        Packhall::SetExitApplicationHandler([this] { ended = true; });
        home = fs::path(getenv("HOME"));
        fs::create_directories(home);
        available = PathManager::ProvideAvailableDirectory();
        selected = PathManager::ProvideSelectedDirectory();
        workspaces = PathManager::ProvideWorkspacesDirecory();
    }
    void TearDown() override
    {
        Packhall::IPHDesktopOpener::SetInstance(nullptr);
        Packhall::SetExitApplicationHandler(nullptr);
        UpdateCheckerFixture::TearDown();
    }

    void Run(const std::vector<LinkCase>& cases)
    {
        for (const LinkCase& c : cases) {
            SCOPED_TRACE(c.link);
            opener.calls.clear();
            ended = false;
            const size_t alertsBefore = Alerts().size();
            EXPECT_EQ(Packhall::HandleSchemeLink(c.link), c.outcome);
            EXPECT_EQ(Started(c.started.size()), c.started);
            EXPECT_EQ(opener.calls, c.opened);
            const std::vector<std::string> alerts = Alerts();
            EXPECT_EQ(std::vector<std::string>(alerts.begin() + static_cast<long>(alertsBefore), alerts.end()),
                      c.alerts);
            if (c.endsAgent) {
                EXPECT_EQ(ended, *c.endsAgent);
            }
            if (c.check)
                c.check();
        }
    }

    // A file in the user's Documents folder.
    std::string Document(const std::string& name, mode_t mode = 0644, const std::string& content = "text")
    {
        const fs::path file = home / "Documents" / name;
        fs::create_directories(file.parent_path());
        WriteFile(file, content);
        ::chmod(file.c_str(), mode);
        return file.string();
    }

    RecordingOpener opener;
    bool ended = false;
    fs::path home, available, selected, workspaces;
};

} // namespace

// Links that open files and start programs: only plain documents in the home
// and content folders, only the system's own programs with the arguments
// meant for links; links in another letter case are ignored.
TEST_F(SchemeLinks, OpeningAndLaunching)
{
    const std::string doc = Document("plain doc.txt");
    const std::string wnd = PathManager::GetUserInterfaceModulePath().string();
    const std::string upd = PathManager::GetUpdateChecketModulePath().string();
    const std::string crafted = Document("crafted.phdx", 0644, "<PackhallDocument/>");
    const fs::path content = fs::path(Utf8(prefs->GetGallerinePath())) / "AREA" / "S1";
    fs::create_directories(content);
    WriteFile(content / "chart.kvd", "chart");
    WriteFile(dir / "elsewhere.txt", "not the user's document");
    Run({
        {"phlaunch://" + wnd + "?KVPH_NEWS", ELinkOutcome_t::eHandled, {"KVPHwnd KVPH_NEWS"}, {}, {}},
        {"phlaunch:///bin/sh?-c", ELinkOutcome_t::eRefused, {}, {}, {}},
        {"phlaunch://" + wnd + "?KVPH_QUIT", ELinkOutcome_t::eRefused, {}, {}, {}},
        {"phlaunch://" + wnd + "?KVPH_CANCELALLDOWNLOADS", ELinkOutcome_t::eRefused, {}, {}, {}},
        {"phlaunch://" + upd + "?" + crafted, ELinkOutcome_t::eRefused, {}, {}, {}},
        {"phopen://" + doc, ELinkOutcome_t::eHandled, {}, {doc}, {}},
        {"phopen://" + home.string() + "/Documents/plain%20doc.txt", ELinkOutcome_t::eHandled, {}, {doc}, {}},
        {"phopen://~/Documents/plain doc.txt", ELinkOutcome_t::eHandled, {}, {doc}, {}},
        {"phopen://" + (content / "chart.kvd").string(), ELinkOutcome_t::eHandled, {}, {(content / "chart.kvd").string()}, {}},
        {"PHOPEN://" + doc, ELinkOutcome_t::eIgnored, {}, {}, {}},
        {"phopen://" + Document("tool", 0755), ELinkOutcome_t::eRefused, {}, {}, {}},
        {"phopen://" + Document("run.desktop", 0644, "[Desktop Entry]\nExec=x\n"), ELinkOutcome_t::eRefused, {}, {}, {}},
        {"phopen://" + Document("script.txt", 0644, "#!/bin/sh\necho\n"), ELinkOutcome_t::eRefused, {}, {}, {}},
        {"phopen://" + Document("install.sh", 0644, "echo\n"), ELinkOutcome_t::eRefused, {}, {}, {}},
        {"phopen://" + Document("page.html", 0644, "<script>x()</script>"), ELinkOutcome_t::eRefused, {}, {}, {}},
        {"phopen://" + home.string(), ELinkOutcome_t::eRefused, {}, {}, {}},
        {"phopen:///etc/passwd", ELinkOutcome_t::eRefused, {}, {}, {}},
        {"phopen://~/Documents/../../../../../../../../../../etc/shadow", ELinkOutcome_t::eRefused, {}, {}, {}},
        {"phopen://" + (dir / "elsewhere.txt").string(), ELinkOutcome_t::eRefused, {}, {}, {}},
        {"kestrovaph:ph_open;" + doc, ELinkOutcome_t::eHandled, {}, {doc}, {}},
        {"kestrovaph:ph_open;" + Document("tool2", 0700), ELinkOutcome_t::eRefused, {}, {}, {}},
        {"kestrovaph:ph_open;/etc/passwd", ELinkOutcome_t::eRefused, {}, {}, {}},
        {"kestrovaph:ph_open;~/Documents/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
         ELinkOutcome_t::eRefused, {}, {}, {}},
        {"KESTROVAPH:ph_open;/etc/passwd", ELinkOutcome_t::eIgnored, {}, {}, {}},
        {"Kestrovaph:ph_open;" + doc, ELinkOutcome_t::eIgnored, {}, {}, {}},
        {"kestrovaph:ph_open;%ZZ", ELinkOutcome_t::eIgnored, {}, {}, {}},
        {"kestrovaph:ph_getprofile", ELinkOutcome_t::eHandled, {}, {}, {}},
        {"mailto:someone", ELinkOutcome_t::eIgnored, {}, {}, {}},
    });
    // Pictures cut short within their signature are refused, whatever their
    // length.
    for (const std::string& bytes : {std::string("RIFF"), std::string("RIFF\x24"), std::string("RIFF\x24\0", 6),
                                     std::string("RIFF\x24\0\0", 7), std::string("RIFF\x24\0\0\0WEB", 11)}) {
        Document("x.webp", 0644, bytes);
        Run({{"kestrovaph:ph_open;~/Documents/x.webp", ELinkOutcome_t::eRefused, {}, {}, {}}});
    }
}

// Window commands: only those meant for links pass; the agent ends unless the
// menu-bar agent runs. Publishing encodes the page and ends the agent.
TEST_F(SchemeLinks, BrowseAndPublish)
{
    prefs->SetPublishURL(Str("https://publish.example/"));
    prefs->SetLevelAbr(Str("pro"));
    Run({
        {"kestrovaph:ph_browse;KVPH_INSTALLED", ELinkOutcome_t::eHandled, {"KVPHwnd KVPH_INSTALLED"}, {}, {}, std::nullopt},
        {"kestrovaph:ph_browse;KVPH_ACCOUNT", ELinkOutcome_t::eHandled, {"KVPHwnd KVPH_ACCOUNT"}, {}, {}, std::nullopt},
        {"kestrovaph:ph_browse;KVPH_QUIT", ELinkOutcome_t::eRefused, {"KVPHwnd"}, {}, {}, std::nullopt},
        {"kestrovaph:ph_browse;KVPH_CANCELALLDOWNLOADS", ELinkOutcome_t::eRefused, {"KVPHwnd"}, {}, {}, std::nullopt},
        {"kestrovaph:ph_browse;KVPH_PROXY%20x", ELinkOutcome_t::eRefused, {"KVPHwnd"}, {}, {}, std::nullopt},
        {"kestrovaph:ph_publish;my%20page%2F..%2Fx", ELinkOutcome_t::eHandled, {},
         {"https://publish.example/pro/my%20page%2F..%2Fx"}, {}, true},
        {"kestrovaph:ph_publish", ELinkOutcome_t::eRefused, {}, {}, {}},
    });

    // With the menu-bar agent running, the agent stays.
    {
        PackhallTest::ScopedEnv stay("PACKHALL_CHILD_STAY", "1");
        ASSERT_TRUE(Packhall::RunApplication(PathManager::GetBalloonModulePath(), CJXString()));
        ASSERT_EQ(Started(1), std::vector<std::string>{"KVPHbln"});
    }
    ASSERT_TRUE(PackhallTest::WaitUntil(
        [] { return Packhall::IsApplicationAlreadyRunning(PathManager::GetBalloonModulePath()); }));
    Run({{"kestrovaph:ph_browse;KVPH_NEWS", ELinkOutcome_t::eHandled, {"KVPHwnd KVPH_NEWS"}, {}, {}, false}});
}

// Queueing solutions and the update offer.
TEST_F(SchemeLinks, InstallAndUpdateOffer)
{
    WriteFile(available / "abc.phdx", "abc descriptor");
    WriteFile(available / "Mixed.old.phdx", "mixed descriptor");
    WriteFile(available / "KVPH.phdx", "product descriptor");
    WriteFile(selected / "abc.phdx", "older abc");
    PackhallTest::ScopedEnv yes("PACKHALL_ALERT_ANSWER", "Yes");
    Run({
        // The agent, and the downloader for what was queued.
        {"kestrovaph:ph_install;ABC;;xyz", ELinkOutcome_t::eHandled, {"KVPHbln", "KVPHdwnld", "KVPHwnd"}, {},
         {kInstallAlert1}, false, [&] { EXPECT_EQ(ReadFile(selected / "abc.phdx"), "abc descriptor"); }},
        {"kestrovaph:ph_install;mixed%3Bnone1;none2", ELinkOutcome_t::eHandled, {"KVPHbln", "KVPHdwnld", "KVPHwnd"},
         {}, {"Packhall|Some solutions are not installed.|OK"}, false,
         [&] {
             // Queued under the entry's own name.
             EXPECT_EQ(ReadFile(selected / "Mixed.phdx"), "mixed descriptor");
             EXPECT_FALSE(fs::exists(selected / "mixed.phdx"));
         }},
        // The accepted update starts the downloader, as every queueing does.
        {"kestrovaph:nosuchcommand", ELinkOutcome_t::eHandled, {"KVPHbln", "KVPHdwnld"}, {}, {kUpdateAlertYes},
         false, [&] { EXPECT_EQ(ReadFile(selected / "KVPH.phdx"), "product descriptor"); }},
    });
}

// Upload requests: the request file for the uploader, which lies outside the
// system (its start fails and is logged), then silent mode.
TEST_F(SchemeLinks, UploadRequests)
{
    Run({
        {"kestrovaph:ph_upload;a%26b%3Cc%22d;report.txt", ELinkOutcome_t::eHandled, {}, {}, {}, false,
         [&] {
             EXPECT_EQ(ReadFile(workspaces / "report.phdx"),
                       "<?xml version='1.0' encoding='utf-8'?><PackhallDocument><Uploads><UploadItem "
                       "url=\"a&amp;b&lt;c&quot;d\"></UploadItem></Uploads></PackhallDocument>");
             EXPECT_TRUE(app.IsSilentMode());
         }},
        {"kestrovaph:ph_upload;u;noext", ELinkOutcome_t::eHandled, {}, {}, {}, false,
         [&] { EXPECT_TRUE(fs::exists(workspaces / "noext.phdx")); }},
        {"kestrovaph:ph_upload;u;..", ELinkOutcome_t::eRefused, {}, {}, {}},
        {"kestrovaph:ph_upload;u;a%2Fb.txt", ELinkOutcome_t::eRefused, {}, {}, {}},
        {"kestrovaph:ph_upload;u", ELinkOutcome_t::eRefused, {}, {}, {}},
    });
    std::set<std::string> names;
    for (fs::directory_iterator it(workspaces), end; it != end; ++it)
        names.insert(it->path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"noext.phdx", "report.phdx"}));
}

// The account link: only while a sign-in is pending, only to the configured
// site, and the id only from a successful, non-empty answer.
TEST_F(SchemeLinks, AccountLink)
{
    const fs::path numberFile = PathManager::ProvideUserStateDirectory() / "P";
    const fs::path cookies = Packhall::CPackhallClient::GetCookieFilePath();
    std::mutex lock;
    std::vector<PackhallTest::LoopbackRequest> received;
    int status = 200;
    server.Server().Route("/ph/done.php", [&](const PackhallTest::LoopbackRequest& request,
                                               PackhallTest::LoopbackReply& reply) {
        std::lock_guard<std::mutex> guard(lock);
        received.push_back(request);
        reply.status = status;
        reply.body = "SHDI-NEW\n";
    });
    auto posts = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return received;
    };
    auto setStatus = [&](int value) {
        std::lock_guard<std::mutex> guard(lock);
        status = value;
    };
    server.AcceptShdi("SHDI-NEW");
    const std::string link = "kestrovaph:ph_activate;" + server.Origin() + "/ph/done.php?u=1&s=TOKEN%2B1";
    app.SetSilentMode(true);

    // No sign-in pending: nothing is sent.
    Run({{link, ELinkOutcome_t::eRefused, {}, {}, {}}});
    // Another site than the configured one.
    WriteFile(numberFile, "8154711\nrest");
    Run({{"kestrovaph:ph_activate;" + server.OtherOrigin() + "/ph/done.php?s=T", ELinkOutcome_t::eRefused, {}, {}, {}},
         {"kestrovaph:ph_activate;http://127.0.0.1:1/ph/done.php?s=T", ELinkOutcome_t::eRefused, {}, {}, {}}});
    EXPECT_TRUE(posts().empty());

    // A failed answer keeps the account, but the one-time number is used up.
    setStatus(500);
    Run({{link, ELinkOutcome_t::eHandled, {}, {}, {}}});
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_FALSE(fs::exists(numberFile));
    prefs->TryLoadPreferences();
    EXPECT_EQ(Utf8(prefs->GetSHelpDeskId()), kShdi);

    // The real completion.
    setStatus(200);
    WriteFile(numberFile, "8154711\n");
    fs::create_directories(cookies.parent_path());
    WriteFile(cookies, "cookie");
    const size_t profileRequests = RequestsTo("/2013/getprofile.php");
    Run({{link, ELinkOutcome_t::eHandled, {}, {}, {}}});
    const auto all = posts();
    ASSERT_EQ(all.size(), 2u);
    const auto form = PackhallTest::CatalogueServer::Form(all[1]);
    EXPECT_EQ(form.at("s"), "TOKEN+1");
    EXPECT_EQ(form.at("p"), "8154711");
    EXPECT_EQ(all[1].path, "/ph/done.php");
    EXPECT_EQ(all[1].query, "");
    EXPECT_FALSE(fs::exists(numberFile));
    // The old session cookie is gone (the check that followed made a new one).
    EXPECT_NE(ReadFile(cookies), "cookie");
    prefs->TryLoadPreferences();
    EXPECT_EQ(Utf8(prefs->GetSHelpDeskId()), "SHDI-NEW");
    EXPECT_GT(RequestsTo("/2013/getprofile.php"), profileRequests);
    EXPECT_FALSE(app.IsSilentMode());
    EXPECT_TRUE(app.IsAfterStart());
}

// Links read and copy files of the shared product folder only through its
// one way in. The sign-in number "P" is the user's own: another member's
// file, a link or a FIFO at its name is not read (nothing is sent, nothing
// waits). A catalogue descriptor is queued only when it is a plain file
// with no second name: a link or a hard link to the user's private file in
// Available never becomes a queue file every user can read.
TEST_F(SchemeLinks, PlantedEntriesAreNeitherReadNorCopied)
{
    using PackhallTest::EPlanted;
    const PackhallTest::SVictim victim = PackhallTest::MakeVictim(home / "private", "8154711\n");
    const fs::path product = PathManager::ProvidePackhallDirectory();
    for (const fs::path& folder : {product, available})
        PackhallTest::ShareFolder(folder);
    int posts = 0;
    server.Server().Route("/ph/done.php", [&](const PackhallTest::LoopbackRequest&, PackhallTest::LoopbackReply& reply) {
        ++posts;
        reply.body = "SHDI-NEW\n";
    });
    PackhallTest::ScopedEnv yes("PACKHALL_ALERT_ANSWER", "Yes");
    app.SetSilentMode(true);
    for (EPlanted what : {EPlanted::Link, EPlanted::HardLink, EPlanted::Fifo}) {
        SCOPED_TRACE(PackhallTest::PlantedName(what));
        const fs::path number = product / "P";
        const fs::path offer = available / "KVPH.phdx";
        ASSERT_TRUE(PackhallTest::Plant(what, number, victim));
        ASSERT_TRUE(PackhallTest::Plant(what, offer, victim));
        EXPECT_TRUE(PackhallTest::EndsWithoutWaiting(
            [&] {
                Run({{"kestrovaph:ph_activate;" + server.Origin() + "/ph/done.php?s=T", ELinkOutcome_t::eRefused,
                      {}, {}, {}},
                     {"kestrovaph:nosuchcommand", ELinkOutcome_t::eHandled, {}, {}, {kUpdateAlertYes}}});
            },
            {number, offer}));
        EXPECT_EQ(0, posts);
        EXPECT_FALSE(fs::exists(selected / "KVPH.phdx"));
        EXPECT_TRUE(PackhallTest::StillPlanted(what, number, victim));
        EXPECT_TRUE(PackhallTest::StillPlanted(what, offer, victim));
        fs::remove(number);
        fs::remove(offer);
    }
    // An upload request goes into the shared Workspaces folder, never
    // through a link planted in its place.
    fs::create_directories(home / "Work");
    PackhallTest::ShareFolder(workspaces.parent_path());
    fs::remove_all(workspaces);
    ASSERT_TRUE(PackhallTest::AsOtherUser(
        [&] { return ::symlink((home / "Work").c_str(), workspaces.c_str()) == 0; }));
    Run({{"kestrovaph:ph_upload;u;report.txt", ELinkOutcome_t::eHandled, {}, {}, {}}});
    EXPECT_TRUE(PackhallTest::FolderNames(home / "Work").empty());

    // Another member's number file is not the user's sign-in.
    ASSERT_TRUE(PackhallTest::AsOtherUser([&] {
        PackhallTest::WriteFile(product / "P", "8154711\n");
        return true;
    }));
    if (::geteuid() == 0)
        Run({{"kestrovaph:ph_activate;" + server.Origin() + "/ph/done.php?s=T", ELinkOutcome_t::eRefused, {}, {}, {}}});
    EXPECT_EQ(0, posts);
}
