/*
 * Checks how PHServerSettings reads the server settings: "key = value" lines with "#" comments,
 * origins that are normalized or refused, and an account file that sits beside the settings or is
 * named by account-file. A file is used only if its type, owner and mode pass; this covers FIFOs,
 * links, group or other bits, and other users. Tests also cover the lookup order (environment
 * variable, then the user's config folder, then the system folder), the window and time-limit
 * values with their defaults, and the messages that explain a refused account. Some steps chown or
 * run children as other ids, so they need root.
 */
#include "Model/ServerClient/PHServerSettings.h"

#include "Jovix/JXLog.h"
#include "Model/PathManager.h"
#include "support/ProgramAsUser.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>

using namespace Packhall;
using PackhallTest::TempDir;
using PackhallTest::TempRoot;
using PackhallTest::WriteFile;
namespace fs = boost::filesystem;

namespace {

// Writes the text and then sets the mode, which defaults to owner-only 0600. The ASSERT inside
// this void helper returns only from the helper, so the calling test goes on after a failed chmod.
void WritePrivate(const boost::filesystem::path& path, const std::string& text, mode_t mode = 0600)
{
    WriteFile(path, text);
    ASSERT_EQ(0, ::chmod(path.c_str(), mode));
}

} // namespace

// A relative ca-file is resolved against the settings file's folder. With no account-file named,
// the login comes from "server-account" beside the settings. A value is split at its first '='
// only, so "pa=ss word" keeps its later '=' and its inner space. CatalogueHost is the origin
// without its scheme.
TEST(PHServerSettingsTest, ReadsOriginsAndTheAccountFromTheirFiles)
{
    TempDir dir;
    WriteFile(dir / "server.conf",
              "# catalogue server\n"
              "catalogue-origin = https://127.0.0.1:8443/\n"
              "helpdesk-origin=https://localhost:9443\n"
              "website-origin = https://www.example.test\n"
              "account-origin = http://account.example.test\n"
              "ca-file = ca.pem\n");
    WritePrivate(dir / "server-account", "login = srvuser1\npassword = pa=ss word\n");

    SPHServerSettings s = PHServerSettings::ReadFile(dir / "server.conf");
    EXPECT_EQ(CJXString(L"https://127.0.0.1:8443"), s.catalogueOrigin);
    EXPECT_EQ(CJXString(L"127.0.0.1:8443"), s.CatalogueHost());
    EXPECT_EQ(CJXString(L"https://localhost:9443"), s.helpDeskOrigin);
    EXPECT_EQ(CJXString(L"https://www.example.test"), s.websiteOrigin);
    EXPECT_TRUE(s.accountOrigin.IsEmpty()) << "plain http is refused";
    EXPECT_EQ(CJXString::FromUTF8String((dir / "ca.pem").c_str()), s.caFile);
    EXPECT_EQ(CJXString(L"srvuser1"), s.login);
    EXPECT_EQ(CJXString(L"pa=ss word"), s.password);
}

// Each mode in the loop gives the group or others read or write access, so the account is dropped
// while the origin from the same settings is still used. Owner-only 0400 passes.
TEST(PHServerSettingsTest, AnAccountFileOthersCanReadIsNotUsed)
{
    TempDir dir;
    WriteFile(dir / "server.conf", "catalogue-origin = https://127.0.0.1\naccount-file = " + (dir / "acc").string() + "\n");
    for (mode_t mode : {0644, 0640, 0604, 0660, 0606}) {
        SCOPED_TRACE(mode);
        WritePrivate(dir / "acc", "login = u\npassword = p\n", mode);
        SPHServerSettings s = PHServerSettings::ReadFile(dir / "server.conf");
        EXPECT_TRUE(s.login.IsEmpty());
        EXPECT_TRUE(s.password.IsEmpty());
        EXPECT_EQ(CJXString(L"https://127.0.0.1"), s.catalogueOrigin);
    }
    WritePrivate(dir / "acc", "login = u\npassword = p\n", 0400);
    EXPECT_EQ(CJXString(L"p"), PHServerSettings::ReadFile(dir / "server.conf").password);

    // A link to a private file is not followed.
    boost::filesystem::remove(dir / "acc");
    WritePrivate(dir / "real", "login = u\npassword = p\n");
    boost::filesystem::create_symlink(dir / "real", dir / "acc");
    EXPECT_TRUE(PHServerSettings::ReadFile(dir / "server.conf").password.IsEmpty());
}

TEST(PHServerSettingsTest, OnlyHttpsOriginsOfAHostAreAccepted)
{
    // A trailing "/" is the only path that passes, and it is stripped. An explicit port is kept as
    // written, even the default one. An empty host, user info, any other path, port 0, ports over
    // 65535, an empty port, and any scheme other than https each yield an empty result.
    struct Case { const wchar_t* text; const wchar_t* expected; } cases[] = {
        {L"https://catalogue.example", L"https://catalogue.example"},
        {L"https://catalogue.example/", L"https://catalogue.example"},
        {L"https://catalogue.example:443", L"https://catalogue.example:443"},
        {L"https://[::1]:8443", L"https://[::1]:8443"},
        {L"http://catalogue.example", L""},
        {L"https://", L""},
        {L"https://user:pw@catalogue.example", L""},
        {L"https://catalogue.example/2013", L""},
        {L"https://catalogue.example:0", L""},
        {L"https://catalogue.example:99999", L""},
        {L"https://catalogue.example:", L""},
        {L"ftp://catalogue.example", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CJXString(c.text));
        EXPECT_EQ(CJXString(c.expected), PHServerSettings::NormalizeOrigin(CJXString(c.text)));
    }
}

TEST(PHServerSettingsTest, TheFileIsFoundThroughTheEnvironmentThenTheUserThenTheSystem)
{
    TempRoot root;
    // With the variable unset and nothing under TempRoot, no file is found and every origin stays
    // empty.
    unsetenv(PHServerSettings::kSettingsVariable);
    EXPECT_TRUE(PHServerSettings::FindSettingsFile().empty());
    EXPECT_TRUE(PHServerSettings::Read().catalogueOrigin.IsEmpty());

    boost::filesystem::path system = root.SystemRoot() / "etc/Norvane/Packhall/server.conf";
    boost::filesystem::create_directories(system.parent_path());
    WriteFile(system, "catalogue-origin = https://system.example\n");
    EXPECT_EQ(CJXString(L"https://system.example"), PHServerSettings::Read().catalogueOrigin);

    // The user file must come from XDG_CONFIG_HOME, so the test stops if it is unset. Once
    // written, the user file wins over the system file already in place.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(nullptr, config);
    boost::filesystem::path user = boost::filesystem::path(config) / "Norvane/Packhall/server.conf";
    boost::filesystem::create_directories(user.parent_path());
    WriteFile(user, "catalogue-origin = https://user.example\n");
    EXPECT_EQ(CJXString(L"https://user.example"), PHServerSettings::Read().catalogueOrigin);

    TempDir other;
    WriteFile(other / "s.conf", "catalogue-origin = https://named.example\n");
    // The environment variable wins over both files. It is unset afterwards so later tests in the
    // process do not read this file.
    setenv(PHServerSettings::kSettingsVariable, (other / "s.conf").c_str(), 1);
    EXPECT_EQ(CJXString(L"https://named.example"), PHServerSettings::Read().catalogueOrigin);
    unsetenv(PHServerSettings::kSettingsVariable);
}

namespace {

// Reads the settings on another thread; a reader still blocked after a few
// seconds is let go by opening the FIFO's other end, and counts as a failure.
bool ReadsWithoutBlocking(const boost::filesystem::path& settings, const boost::filesystem::path& fifo,
                          SPHServerSettings& out)
{
    // The path is captured by value, so the reading thread holds its own copy whatever the caller
    // does with its arguments.
    auto reading = std::async(std::launch::async, [settings] { return PHServerSettings::ReadFile(settings); });
    bool inTime = reading.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!inTime) {
        // Opening the write end and closing it again lets a reader stuck in open or read on the
        // FIFO go on and see end of file. With O_NONBLOCK the open fails with no reader waiting,
        // which is why fd is checked.
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    // get() waits for the thread in every case. A future from std::async would also block in its
    // destructor, so the reader has to be freed first, or the test would hang instead of failing.
    out = reading.get();
    return inTime;
}

} // namespace

TEST(PHServerSettingsTest, AFifoInPlaceOfAFileIsNotWaitedFor)
{
    TempDir dir;
    ASSERT_EQ(0, ::mkfifo((dir / "server.conf").c_str(), 0600));
    SPHServerSettings s;
    // The settings path is itself the FIFO, so the same path is given as the end to open. Nothing
    // is read, and the origin stays empty.
    EXPECT_TRUE(ReadsWithoutBlocking(dir / "server.conf", dir / "server.conf", s));
    EXPECT_TRUE(s.catalogueOrigin.IsEmpty());

    WriteFile(dir / "other.conf", "catalogue-origin = https://127.0.0.1\naccount-file = acc\n");
    ASSERT_EQ(0, ::mkfifo((dir / "acc").c_str(), 0600));
    // With only the account file as a FIFO, the settings still apply and just the login is
    // missing.
    EXPECT_TRUE(ReadsWithoutBlocking(dir / "other.conf", dir / "acc", s));
    EXPECT_EQ(CJXString(L"https://127.0.0.1"), s.catalogueOrigin);
    EXPECT_TRUE(s.login.IsEmpty());
}

TEST(PHServerSettingsTest, ASettingsFileOthersCouldHaveWrittenIsNotUsed)
{
    TempDir dir;
    WritePrivate(dir / "server-account", "login = u\npassword = p\n");
    const std::string text = "catalogue-origin = https://127.0.0.1\nca-file = ca.pem\n";
    // Each of these modes gives the group or others write access. The whole file is then ignored,
    // including ca-file and the account it leads to. Read access for others, as in 0644, is
    // allowed.
    for (mode_t mode : {0664, 0646, 0666, 0620}) {
        SCOPED_TRACE(mode);
        WritePrivate(dir / "server.conf", text, mode);
        SPHServerSettings s = PHServerSettings::ReadFile(dir / "server.conf");
        EXPECT_TRUE(s.catalogueOrigin.IsEmpty());
        EXPECT_TRUE(s.caFile.IsEmpty());
        EXPECT_TRUE(s.login.IsEmpty());
    }
    for (mode_t mode : {0644, 0600, 0400}) {
        SCOPED_TRACE(mode);
        WritePrivate(dir / "server.conf", text, mode);
        SPHServerSettings s = PHServerSettings::ReadFile(dir / "server.conf");
        EXPECT_EQ(CJXString(L"https://127.0.0.1"), s.catalogueOrigin);
        EXPECT_EQ(CJXString(L"p"), s.password);
    }
    // A file of another user, where the test may hand one over.
    if (::geteuid() == 0) {
        WritePrivate(dir / "server.conf", text, 0644);
        ASSERT_EQ(0, ::chown((dir / "server.conf").c_str(), 4321, 4321));
        EXPECT_TRUE(PHServerSettings::ReadFile(dir / "server.conf").catalogueOrigin.IsEmpty());
    }
}

// With no window keys, pagePrefix is the catalogue origin plus "/", and the port is 0. A relative
// browser-program is resolved against the settings folder, like ca-file.
TEST(PHServerSettingsTest, WindowSettings)
{
    TempDir dir;
    WriteFile(dir / "server.conf", "catalogue-origin = https://shop.example:8443\n");
    SPHServerSettings s = PHServerSettings::ReadFile(dir / "server.conf");
    EXPECT_EQ(CJXString(L"https://shop.example:8443/"), s.pagePrefix);
    EXPECT_EQ(CJXString(L"/usr/bin/chromium"), s.browserProgram);
    EXPECT_EQ(0u, s.remoteDebuggingPort);

    WriteFile(dir / "server.conf", "page-prefix = https://pages.invalid/kvph/\nbrowser-program = bin/browser\n"
                                   "remote-debugging-port = 4646\n");
    s = PHServerSettings::ReadFile(dir / "server.conf");
    EXPECT_EQ(CJXString(L"https://pages.invalid/kvph/"), s.pagePrefix);
    EXPECT_EQ(CJXString::FromUTF8String((dir / "bin/browser").c_str()), s.browserProgram);
    EXPECT_EQ(4646u, s.remoteDebuggingPort);

    // Only https addresses whose path cannot carry pattern characters or
    // climb out of the prefix.
    for (const char* bad : {"http://pages.invalid/", "https://pages.invalid", "https://pages.invalid/a",
                            "https://pages.invalid/a*/", "https://pages.invalid/a?b/", "https://pages.invalid/../",
                            "https://pages.invalid//", "https://user@pages.invalid/", "file:///tmp/"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(PHServerSettings::NormalizePagePrefix(CJXString::FromUTF8String(bad)).IsEmpty());
    }
    // Values over 65535, negative values, values with trailing letters, and over-long digit
    // strings all leave the port at its default of 0.
    for (const char* port : {"70000", "-1", "46x", "123456"}) {
        WriteFile(dir / "server.conf", std::string("remote-debugging-port = ") + port + "\n");
        EXPECT_EQ(0u, PHServerSettings::ReadFile(dir / "server.conf").remoteDebuggingPort) << port;
    }
}

TEST(PHServerSettingsTest, ExchangeTimeLimit)
{
    TempDir dir;
    const struct {
        const char* value;
        unsigned seconds;
    } cases[] = {{nullptr, 600}, {"2", 2}, {"86400", 86400}, {"0", 600}, {"86401", 600}, {"-5", 600}, {"1m", 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "none");
        WriteFile(dir / "server.conf", c.value ? std::string("exchange-time-limit = ") + c.value + "\n" : "");
        EXPECT_EQ(c.seconds, PHServerSettings::ReadFile(dir / "server.conf").exchangeTimeLimitSeconds);
    }
}

// The account for every user of the machine: a file of root and of the
// product's group (the group of the shared product folder the install made)
// that besides root only that group may read. A user in the group gets the
// account; a user outside it is told which file cannot be read and why, in
// the log and in what the programs show; the same file with another group is
// not used.
TEST(PHServerSettingsTest, AnAccountFileOfRootAndTheProductGroupServesTheGroup)
{
    // A group id chosen for the test. Like the chown calls below, setting it needs root.
    const gid_t productGroup = 12346;
    const fs::path product = PathManager::GetPackhallDirectory();
    fs::create_directories(product);
    // The product folder and its parent become root's, in the product group, with setgid mode
    // 02775, so files made in them take that group.
    for (const fs::path& folder : {product.parent_path(), product}) {
        ASSERT_EQ(0, ::chown(folder.c_str(), 0, productGroup));
        ASSERT_EQ(0, ::chmod(folder.c_str(), 02775));
    }
    // The other user gets through the test's temporary folders.
    for (fs::path folder = product; folder.has_parent_path() && folder != "/tmp"; folder = folder.parent_path())
        ASSERT_EQ(0, ::chmod(folder.c_str(), 0755 | (fs::status(folder).permissions() & fs::set_gid_on_exe)));
    TempDir dir;
    ASSERT_EQ(0, ::chmod(dir.Path().c_str(), 0755));
    const fs::path settings = dir / "server.conf";
    const fs::path account = dir / "server-account";
    WriteFile(settings, "catalogue-origin = https://127.0.0.1\n");
    // Mode 0640 under root and the product group is the shared form of the account file: only root
    // and members of the group can read it.
    WritePrivate(account, "login = u\npassword = p\n", 0640);
    ASSERT_EQ(0, ::chown(account.c_str(), 0, productGroup));
    PackhallTest::ScopedEnv named(PHServerSettings::kSettingsVariable, settings.string());

    // The lambda catches every log line through a sink and removes the sink before it returns. It
    // packs login, password, accountProblem, the DescribeMissing text and the log into one
    // "|"-joined string, so a child process can report all of them at once.
    const auto read = [&] {
        std::string logged;
        JXLogSetSink([&](EJXLogLevel, const std::string& text) { logged += text + "\n"; });
        const SPHServerSettings s = PHServerSettings::ReadFile(settings);
        JXLogSetSink(nullptr);
        return JXUtf8(s.login) + "|" + JXUtf8(s.password) + "|" + JXUtf8(s.accountProblem) + "|" +
               JXUtf8(PHServerSettings::DescribeMissing(PHServerSettings::ENeed_t::eCatalogue)) + "|" + logged;
    };
    // A member of the group gets the account, and there is no problem text, no missing-settings
    // text and no log line.
    EXPECT_EQ("u|p|||", PackhallTest::RunAsUserInChild({12345, 12345, {productGroup}}, read));

    const std::string refused = PackhallTest::RunAsUserInChild({12345, 12345, {}}, read);
    // Outside the group, open fails with EACCES. The same sentence becomes accountProblem and
    // starts the DescribeMissing text, which adds what the catalogue server does. It is also
    // logged once.
    const std::string why = "The server account file " + account.string() + " cannot be read: Permission denied. It "
                            "must be yours with mode 0600, or, for every user of this computer, belong to root and "
                            "the group \"12346\" with mode 0640 (and you must be in that group).";
    EXPECT_EQ("||" + why + "|" + why + " Until then the catalogue server refuses the requests.|" + why + "\n", refused);

    // Root's file of another group is not used, not even by root.
    ASSERT_EQ(0, ::chown(account.c_str(), 0, productGroup + 1));
    const SPHServerSettings other = PHServerSettings::ReadFile(settings);
    EXPECT_TRUE(other.login.IsEmpty());
    EXPECT_NE(JXUtf8(other.accountProblem).find("The server account file " + account.string() +
                                                " is not used: it is not a regular file, or others may read or "
                                                "change it."),
              std::string::npos)
        << JXUtf8(other.accountProblem);
}

// Why the server refused the server account, read from the settings as they
// are now: the account file named (the one of this computer when the
// machine-wide settings are in use); one that became unusable since, with why.
TEST(PHServerSettingsTest, ARefusedAccountIsExplainedWithItsFile)
{
    TempRoot root;
    unsetenv(PHServerSettings::kSettingsVariable);
    // With no settings file at all, the message says no account is named.
    EXPECT_EQ(JXUtf8(PHServerSettings::DescribeRefusedAccount()),
              "No settings file names a server account, and the catalogue server asks for one.");

    const fs::path folder = root.SystemRoot() / "etc/Norvane/Packhall";
    fs::create_directories(folder);
    WriteFile(folder / "server.conf", "catalogue-origin = https://system.example\n");
    const std::string account = (folder / "server-account").string();
    // Machine-wide settings without a usable server-account file name the file that should hold
    // the two lines.
    EXPECT_EQ(JXUtf8(PHServerSettings::DescribeRefusedAccount()),
              "The server account file " + account + " does not exist or holds no \"login = ...\" and "
              "\"password = ...\" lines, and the catalogue server asks for them.");
    WritePrivate(folder / "server-account", "login = srv\npassword = wrong\n");
    // With the file present and owner-only, the message says the server turned down this
    // computer's account and points to the administrator.
    EXPECT_EQ(JXUtf8(PHServerSettings::DescribeRefusedAccount()),
              "The catalogue server did not accept the server account of this computer, in the file " + account +
                  ". The administrator can check its login and password.");
    // Made readable for others while the programs run: not used, and why.
    ASSERT_EQ(0, ::chmod(account.c_str(), 0644));
    // Calling rfind with position 0 tests that the text starts with the prefix. The reason after
    // "is not used:" is left open here.
    EXPECT_EQ(JXUtf8(PHServerSettings::DescribeRefusedAccount()).rfind("The server account file " + account +
                                                                          " is not used:", 0),
              0u);

    TempDir own;
    WriteFile(own / "s.conf", "catalogue-origin = https://own.example\naccount-file = mine\n");
    WritePrivate(own / "mine", "login = srv\npassword = wrong\n");
    setenv(PHServerSettings::kSettingsVariable, (own / "s.conf").c_str(), 1);
    // Settings named through the environment give the personal wording, which points at the named
    // file and has the user check it.
    EXPECT_EQ(JXUtf8(PHServerSettings::DescribeRefusedAccount()),
              "The catalogue server did not accept the server account in the file " + (own / "mine").string() +
                  ". Check its login and password.");
    unsetenv(PHServerSettings::kSettingsVariable);
}
