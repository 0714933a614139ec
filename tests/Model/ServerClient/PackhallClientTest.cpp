/*
 * Drives the server client against a local HTTPS catalogue server and checks both what it sends
 * (paths, methods, forms, headers) and what it returns: result kinds, times, files and the records
 * it writes to the error log. One server and one settings file serve the whole suite. SetUp resets
 * the server's scripts and sessions, records how many requests and log bytes already exist, and
 * builds a fresh client. Sent and LogLines then return only what the current test added. Many
 * tests loop over tables of scripted replies, each paired with its expected result and logged
 * code.
 */
#include "Model/ServerClient/PackhallClient.h"

#include "Jovix/JXHttpRequest/JXHttpSession.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXStreamAccessor.h"
#include "Jovix/JX_XMLDocument.h"
#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/PlatformCommonFunctions.h"
#include "Tools/md5.h"

#include "support/CatalogueServer.h"
#include "support/LoopbackServer.h"
#include "support/Sha256.h"
#include "support/SmallVolume.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/date_time/posix_time/time_parsers.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>

using namespace Packhall;
using namespace Packhall::PHClientTypes;
using PackhallTest::CataloguePackage;
using PackhallTest::CatalogueServer;
using PackhallTest::LoopbackReply;
using PackhallTest::LoopbackRequest;
using PackhallTest::Str;
using PackhallTest::TempDir;
using PackhallTest::Utf8;
namespace fs = boost::filesystem;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

// Account the shared server accepts; SetUpTestSuite registers it together with the password form
// and this secure id, and MakeClient logs in with the same three values.
const char kEmail[] = "anna@example.com";
const char kShdi[] = "SHDI-4711";
// Minimal documents; tests read the root names "Catalogue" and "UserProfile" through
// GetRootNode()->GetName().
const char kCatalogue[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Catalogue><Item id=\"A\"/></Catalogue>";
const char kProfile[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><UserProfile><Name>Anna</Name></UserProfile>";
const char kNews[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><News><Entry>Hello</Entry></News>";

// The client is handed md5 of md5 of the plain password. Tests that check masking build wrong
// passwords the same way, so they can search uploads for every stage of the hash.
std::string PasswordForm()
{
    return md5(md5(std::string("s3cret!")));
}

// Byte i is 'a' + (i*7) % 26. For example, bytes 0, 1, 2 and 4 are 'a', 'h', 'o' and 'c' (28 mod
// 26 = 2). The content is therefore not a palindrome, and a join at the wrong offset shows as a
// mismatch.
std::string Package(size_t size)
{
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>('a' + (i * 7) % 26);
    return content;
}

// Copies the whole stream into a string. The buffer is sized from GetLength and the read rewinds
// to the start, so an earlier read position does not matter. The string is then cut to the count
// ReadBuffer actually returned.
std::string ReadAll(CJXStreamReadAccessor& data)
{
    CJXStreamReadSession session(data);
    std::string bytes(static_cast<size_t>(data.GetLength()), '\0');
    session.Seek(0, CJXStreamBaseSession::JXSeekBegin);
    // An empty stream returns an empty string without calling ReadBuffer.
    if (!bytes.empty())
        bytes.resize(session.ReadBuffer(&bytes[0], bytes.size()));
    return bytes;
}

} // namespace

// One catalogue server for the whole program: the error manager's own client
// reads the settings once, the first time a record is pushed.
class PackhallClientTest : public ::testing::Test {
protected:
    // Lives for the whole suite. Its request history grows across tests, which is why Sent starts
    // counting at m_firstRequest instead of zero.
    static CatalogueServer* s_server;
    static TempDir* s_settingsDir;
    // Every client parses this file afresh. Tests that need another origin or no CA change their
    // parsed copy, never the file.
    static fs::path s_settings;

    static void SetUpTestSuite()
    {
        // In POSIX TZ form "+3:30" means local time is 3.5 hours behind UTC; the run-check report
        // later sends that offset as z = -3.5. tzset makes the C library apply it now.
        setenv("TZ", "ABC+3:30", 1);
        tzset();
        s_server = new CatalogueServer();
        s_settingsDir = new TempDir();
        s_settings = s_server->WriteSettings(s_settingsDir->Path());
        // Must be set before any client reads settings, so every test below finds the same server
        // through this variable.
        setenv(PHServerSettings::kSettingsVariable, s_settings.c_str(), 1);
        s_server->AddAccount(kEmail, PasswordForm(), kShdi);
    }
    static void TearDownTestSuite()
    {
        // Deleting the server closes its listener; the TempDir removes the settings folder with
        // it.
        delete s_server;
        delete s_settingsDir;
        s_server = nullptr;
    }

    void SetUp() override
    {
        // Drops every open session so each test begins with an opening. Tests count log.php
        // requests relative to this point.
        s_server->ExpireSessions();
        // The first time comes back as the products modify time after a session opens. The second
        // is the version reported with the fetched document (2013-02-01 10:20:30 in the catalogue
        // test).
        s_server->SetCatalogue(kCatalogue, "2013-01-15 08:00:00", "2013-02-01 10:20:30");
        // Profile times work the same way: the modify time is 2013-01-16 09:00:00 and the document
        // version is 2013-03-04 05:06:07.
        s_server->SetProfile(kProfile, "2013-01-16 09:00:00", "2013-03-04 05:06:07");
        s_server->SetNews(kNews);
        // A test may have moved the catalogue to the other host; each test starts with it on the
        // main origin.
        s_server->catalogueOnOtherHost = false;
        // Index of the first request made by this test; Sent skips everything before it.
        m_firstRequest = s_server->Server().Requests().size();
        m_logPath = PathManager::ProvideUserStateDirectory() / "error.log";
        // Byte length of the log before the test, so LogLines sees only new records.
        m_logStart = PackhallTest::ReadFile(m_logPath).size();
        // Removes partial package files from earlier tests, which would otherwise be resumed by
        // name.
        fs::remove_all(PathManager::ProvideTempDirectory());
        m_client = MakeClient();
    }

    std::unique_ptr<CPackhallClient> MakeClient()
    {
        // Each client reads the settings file again. The HDI value and the unit pair given here
        // are the ones the news and report forms are checked against.
        auto client = std::make_unique<CPackhallClient>(PHServerSettings::ReadFile(s_settings));
        client->SetLoginAndPassword(Str(kEmail), Str(PasswordForm()), Str(kShdi), L"HDI-1");
        client->SetUnitIdAndValue(L"UNIT-ID", L"UNIT-VALUE");
        return client;
    }

    // Requests since the test began, to one path (all when empty).
    std::vector<LoopbackRequest> Sent(const std::string& path = "") const
    {
        std::vector<LoopbackRequest> all = s_server->Server().Requests();
        std::vector<LoopbackRequest> result;
        // Starts at the remembered index. An empty path matches every request; otherwise only
        // exact path matches are kept.
        for (size_t i = m_firstRequest; i < all.size(); ++i)
            if (path.empty() || all[i].path == path)
                result.push_back(all[i]);
        return result;
    }

    // Lines added to "error.log" since the test began.
    std::vector<std::string> LogLines() const
    {
        // Only the bytes after m_logStart count. The text is split at '\n', and a final line
        // without a newline is still kept.
        std::string text = PackhallTest::ReadFile(m_logPath).substr(m_logStart);
        std::vector<std::string> lines;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos)
                end = text.size();
            // A record's message may have a second line; it starts without
            // the time stamp.
            std::string line = text.substr(pos, end - pos);
            // A line with no ":\t" is joined to the previous record. For example, "...AR04:
            // Authorize error" followed by "Cannot reach the server ..." becomes one entry, and
            // LogHas can match text across that break.
            if (!lines.empty() && line.find(":\t") == std::string::npos)
                lines.back() += "\n" + line;
            else
                lines.push_back(line);
            // Moves past the newline. For the last line end equals size, so pos passes the end and
            // the loop stops.
            pos = end + 1;
        }
        return lines;
    }

    // Substring match against each joined record, so a pattern may span a record's first and
    // second lines.
    bool LogHas(const std::string& text) const
    {
        for (const std::string& line : LogLines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Basic credentials of the server itself, not the user's login. Tests compare Authorization
    // headers with this to see which requests carry it and which must go without.
    std::string ServerAuthorization() const
    {
        return PackhallTest::BasicAuthorization(s_server->serverLogin, s_server->serverPassword);
    }

    // Set in SetUp and read by Sent.
    size_t m_firstRequest = 0;
    fs::path m_logPath;
    // Set in SetUp and read by LogLines.
    size_t m_logStart = 0;
    std::unique_ptr<CPackhallClient> m_client;
};

CatalogueServer* PackhallClientTest::s_server = nullptr;
TempDir* PackhallClientTest::s_settingsDir = nullptr;
fs::path PackhallClientTest::s_settings;

// ---------------------------------------------------------------------------
// Sessions and the account check

TEST_F(PackhallClientTest, OpensASessionWithTheAccountAndKeepsItsCookieInAPrivateFile)
{
    // The first check opens a session with one POST to log.php, carrying the server credentials, a
    // fixed user agent and a form with the secure id, platform, client version and OS version.
    Result_t result = m_client->CheckLoginAndPassword();
    ASSERT_EQ(ResultOk, result.resultKind);
    EXPECT_EQ(CPackhallClient::Authorized, m_client->GetAuthorizationState());

    std::vector<LoopbackRequest> opened = Sent("/2013/log.php");
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ("POST", opened[0].method);
    EXPECT_EQ(ServerAuthorization(), opened[0].Header("Authorization"));
    EXPECT_EQ("Kestrova (KVPH/2.0.0.1275) LibCURL", opened[0].Header("User-Agent"));
    auto form = CatalogueServer::Form(opened[0]);
    EXPECT_EQ(kShdi, form["shdi"]);
    EXPECT_EQ("linux", form["platf"]);
    EXPECT_EQ("2.0.0.1275", form["phversion"]);
    EXPECT_FALSE(form["osversion"].empty());

    // Both modify times come from the session document, not from separate requests.
    ptime time;
    EXPECT_EQ(ResultOk, m_client->GetProductsServerModifyTime(time).resultKind);
    EXPECT_EQ(time_from_string("2013-01-15 08:00:00"), time);
    EXPECT_EQ(ResultOk, m_client->GetProfileServerModifyTime(time).resultKind);
    EXPECT_EQ(time_from_string("2013-01-16 09:00:00"), time);
    // An open session answers without asking the server again.
    EXPECT_EQ(ResultOk, m_client->CheckLoginAndPassword().resultKind);
    // Still one opening: the repeated check was answered from the open session.
    EXPECT_EQ(1u, Sent("/2013/log.php").size());

    // The cookie reaches the file when the transfer handle ends; the file is
    // the user's alone.
    m_client->ResetAuthorizationState();
    // ResetAuthorizationState forces a second opening, after which the cookie file is expected on
    // disk.
    ASSERT_EQ(ResultOk, m_client->CheckLoginAndPassword().resultKind);
    fs::path cookies = CPackhallClient::GetCookieFilePath();
    // The cookie file sits under XDG_DATA_HOME. It is readable only by the user (0600), inside a
    // folder only the user can open (0700).
    EXPECT_NE(std::string::npos, cookies.string().find(std::getenv("XDG_DATA_HOME")));
    struct stat info;
    ASSERT_EQ(0, ::stat(cookies.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    ASSERT_EQ(0, ::stat(cookies.parent_path().c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777);
    // GetSID is static and reports the id kept by the cookie file. The test matches it against the
    // next-to-last id in the server's issued list.
    EXPECT_EQ(Str(s_server->SessionIds()[s_server->SessionIds().size() - 2]), CPackhallClient::GetSID());
    // A successful opening adds no record to the error log.
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(PackhallClientTest, AMarkedRefusalOfTheSessionRejectsTheAccountUntilReset)
{
    // An id the server does not know makes log.php answer with the marked 403 refusal.
    m_client->SetLoginAndPassword(Str(kEmail), Str(PasswordForm()), L"UNKNOWN", L"HDI-1");
    Result_t result = m_client->CheckLoginAndPassword();
    EXPECT_EQ(ResultRejected, result.resultKind);
    EXPECT_EQ(403, result.httpStatus);
    // The reason keeps the server's marker in parentheses, and the reply body is returned as
    // errorBody.
    EXPECT_EQ(CJXString(L"Account rejected (KVPH)"), result.reason);
    EXPECT_EQ(CJXString(L"Your account was not accepted."), result.errorBody);
    EXPECT_EQ(CPackhallClient::Rejected, m_client->GetAuthorizationState());
    // The record names the status and reason as HRE.NE.403 (...), followed by the AR03 code.
    EXPECT_TRUE(LogHas("HRE.NE.403 (Account rejected (KVPH))\t\tAR03: Authorize error"));

    // Nothing more goes out while rejected.
    size_t before = Sent().size();
    IPHPackhallClient::DocumentHolder document;
    CJXString id;
    CJXStreamReadAccessor data(nullptr);
    // While the state is Rejected, every entry point returns ResultRejected and the request count
    // stays the same. The profile time comes back as negative infinity.
    EXPECT_EQ(ResultRejected, m_client->CheckLoginAndPassword().resultKind);
    EXPECT_EQ(ResultRejected, m_client->ProductsInfoXmlRequest(document, nullptr).resultKind);
    EXPECT_EQ(ResultRejected, m_client->UserProfileXmlRequest(document, nullptr).resultKind);
    EXPECT_EQ(ResultRejected, m_client->NewsXmlRequest(document).resultKind);
    EXPECT_EQ(ResultRejected, m_client->DownloadProductRequest(L"A", id, 0, data, nullptr, nullptr).resultKind);
    ptime time;
    EXPECT_EQ(ResultRejected, m_client->GetProfileServerModifyTime(time).resultKind);
    EXPECT_TRUE(time.is_neg_infinity());
    EXPECT_EQ(before, Sent().size());

    // The same values change nothing; a new id asks again.
    m_client->SetLoginAndPassword(Str(kEmail), Str(PasswordForm()), L"UNKNOWN", L"HDI-1");
    // Passing the same rejected values again keeps the state Rejected.
    EXPECT_EQ(CPackhallClient::Rejected, m_client->GetAuthorizationState());
    m_client->SetLoginAndPassword(Str(kEmail), Str(PasswordForm()), Str(kShdi), L"HDI-1");
    // A different secure id clears the rejection, and the next check opens normally.
    EXPECT_EQ(ResultOk, m_client->CheckLoginAndPassword().resultKind);
}

TEST_F(PackhallClientTest, SessionRepliesBecomeResultsWithTheirCodes)
{
    LoopbackReply unmarked403;
    unmarked403.status = 403;
    unmarked403.reason = "Forbidden";
    LoopbackReply notXml;
    notXml.body = "not a document";
    LoopbackReply wrongRoot;
    wrongRoot.body = "<?xml version=\"1.0\"?><Other/>";
    struct Case {
        const char* name;
        LoopbackReply reply;
        EResult_t kind;
        const char* logged;
    } cases[] = {
        {"unmarked 403", unmarked403, ResultRefused, "HRE.NE.403 (Forbidden)\t\tAR05: Authorize error"},
        {"marked 401", CatalogueServer::MarkedReply(401, "Again"), ResultRefused, "HRE.NE.401 (Again (KVPH))\t\tAR05"},
        {"not a document", notXml, ResultFailed, "SU.XE.200 (OK)\t\tAR02: Authorize error"},
        {"wrong root", wrongRoot, ResultFailed, "\t\tAR02: Authorize error"},
    };
    // Each case starts from MustAuthorize so the scripted reply answers the opening. Unlike the
    // marked 403 above, none of these reject the account: the state stays MustAuthorize.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_client->ResetAuthorizationState();
        s_server->Script("/2013/log.php", c.reply);
        Result_t result = m_client->CheckLoginAndPassword();
        EXPECT_EQ(c.kind, result.resultKind);
        // httpStatus echoes the scripted status. notXml and wrongRoot keep LoopbackReply's default
        // status, which the expected log line shows as 200 (OK).
        EXPECT_EQ(c.reply.status, result.httpStatus);
        EXPECT_EQ(CPackhallClient::MustAuthorize, m_client->GetAuthorizationState());
        EXPECT_TRUE(LogHas(c.logged));
    }

    // The session document may leave out a time.
    LoopbackReply partial;
    // Only the downloads time is present, written with a 'T' between date and time.
    partial.body = "<CreateSessionOutput><Downloads_LastDateTime>2014-05-06T07:08:09</Downloads_LastDateTime>"
                   "</CreateSessionOutput>";
    s_server->Script("/2013/log.php", partial);
    m_client->ResetAuthorizationState();
    ASSERT_EQ(ResultOk, m_client->CheckLoginAndPassword().resultKind);
    ptime time;
    m_client->GetProfileServerModifyTime(time);
    // The missing profile time is reported as not-a-date-time, while the products time is parsed
    // from the T-form above.
    EXPECT_TRUE(time.is_not_a_date_time());
    m_client->GetProductsServerModifyTime(time);
    EXPECT_EQ(time_from_string("2014-05-06 07:08:09"), time);
}

TEST_F(PackhallClientTest, AServerThatCannotBeReachedIsAFailedOpening)
{
    // A port that was just free: nothing listens there.
    unsigned short port;
    {
        // The server goes out of scope at the end of the block, so nothing listens on its port
        // when the client connects.
        PackhallTest::LoopbackServer gone;
        port = gone.Port();
    }
    SPHServerSettings settings = PHServerSettings::ReadFile(s_settings);
    // Only this client's copy of the settings points at the closed port; the shared file stays as
    // it was.
    settings.catalogueOrigin = Str("https://127.0.0.1:" + std::to_string(port));
    CPackhallClient client(settings);
    client.SetLoginAndPassword(Str(kEmail), Str(PasswordForm()), Str(kShdi), L"HDI-1");

    ptime time;
    Result_t result = client.GetProfileServerModifyTime(time);
    // A failed opening leaves the profile time not-a-date-time and the state MustAuthorize. The
    // products time call that follows also fails and reports negative infinity.
    EXPECT_EQ(ResultFailed, result.resultKind);
    EXPECT_TRUE(time.is_not_a_date_time());
    EXPECT_EQ(CPackhallClient::MustAuthorize, client.GetAuthorizationState());
    EXPECT_EQ(ResultFailed, client.GetProductsServerModifyTime(time).resultKind);
    EXPECT_TRUE(time.is_neg_infinity());
    // Both the transfer failure record (NC.NE.) and the AR04 opening failure reach the log.
    EXPECT_TRUE(LogHas("NC.NE."));
    EXPECT_TRUE(LogHas("AR04: Authorize error"));

    // The account check names the login, never the password form.
    CJXString id = L"kept";
    EXPECT_EQ(ResultFailed, client.CheckLoginAndPassword(id).resultKind);
    // A failed check leaves the caller's id unchanged.
    EXPECT_EQ(CJXString(L"kept"), id);
    // The CLAP04 record carries the login on its second line; the password form must appear
    // nowhere in the log.
    EXPECT_TRUE(LogHas(std::string("CLAP04: Authorize error\n") + kEmail));
    EXPECT_FALSE(LogHas(PasswordForm()));
}

// A request that gets no reply says why, and for which server: an untrusted
// certificate and an unreachable server are told apart, in the result (for
// alerts and notices), the error record and the log.
TEST_F(PackhallClientTest, ARequestWithoutReplySaysWhyAndForWhichServer)
{
    // Port of a server that no longer exists, as in the previous test.
    unsigned short closedPort;
    {
        PackhallTest::LoopbackServer gone;
        closedPort = gone.Port();
    }
    // host:port without the scheme, the form in which failedAt and the messages name the server.
    const std::string served = s_server->Origin().substr(std::string("https://").size());
    const std::string closed = "127.0.0.1:" + std::to_string(closedPort);
    struct Case {
        const char* name;
        std::string origin;
        bool trusted;
        EJXTransferFailure failure;
        std::string server;
        std::string text;
    };
    // The unreachable case points at the closed port. The untrusted case reaches the real server,
    // but with caFile cleared its certificate cannot be verified.
    const Case cases[] = {
        {"unreachable", "https://" + closed, true, EJXTransferFailure::eUnreachable, closed,
         "Cannot reach the server " + closed},
        {"untrusted certificate", s_server->Origin(), false, EJXTransferFailure::eUntrustedCertificate, served,
         "The certificate of the server " + served + " is not trusted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SPHServerSettings settings = PHServerSettings::ReadFile(s_settings);
        settings.catalogueOrigin = Str(c.origin);
        if (!c.trusted)
            settings.caFile = CJXString();
        CPackhallClient client(settings);
        client.SetLoginAndPassword(Str(kEmail), Str(PasswordForm()), Str(kShdi), L"HDI-1");
        std::vector<std::string> logged;
        // The sink captures only what this call logs and is removed right after, so later tests
        // log normally.
        JXLogSetSink([&](EJXLogLevel, const std::string& text) { logged.push_back(text); });
        const Result_t result = client.CheckLoginAndPassword();
        JXLogSetSink(nullptr);
        EXPECT_EQ(ResultFailed, result.resultKind);
        EXPECT_EQ(c.failure, result.transferFailure);
        EXPECT_EQ(c.server, Utf8(result.failedAt));
        // In the error log, the reason sits on its own line under the AR04 code.
        EXPECT_TRUE(LogHas("AR04: Authorize error\n" + c.text)) << ::testing::PrintToString(LogLines());
        // rfind from position 0 is a starts-with test. The sink must show code and reason once, on
        // a single line joined by ": ".
        const auto said = std::count_if(logged.begin(), logged.end(), [&](const std::string& line) {
            return line.rfind("AR04: Authorize error: " + c.text, 0) == 0;
        });
        EXPECT_EQ(1, said) << ::testing::PrintToString(logged);
        // No captured line may contain the login.
        for (const std::string& line : logged)
            EXPECT_EQ(std::string::npos, line.find(kEmail)) << line;
    }
}

// A data folder that cannot be written: the session cookie could not be
// kept, so no session is opened, and the folder is named.
TEST_F(PackhallClientTest, ASessionThatCannotKeepItsCookieNamesTheFolder)
{
    // The cookie folder is moved aside and a plain file is put in its place, so nothing can be
    // created there. The original is restored right after the call, before any assertion can stop
    // the test.
    const fs::path folder = CPackhallClient::GetCookieFilePath().parent_path();
    const fs::path aside = folder.string() + ".aside";
    if (fs::exists(folder))
        fs::rename(folder, aside);
    fs::create_directories(folder.parent_path());
    PackhallTest::WriteFile(folder, "a file where the folder belongs");
    const Result_t result = m_client->CheckLoginAndPassword();
    fs::remove(folder);
    if (fs::exists(aside))
        fs::rename(aside, folder);

    EXPECT_EQ(ResultFailed, result.resultKind);
    // The failure kind is eLocalFolder and failedAt names the folder. No log.php request went out,
    // because the opening stops before sending.
    EXPECT_EQ(EJXTransferFailure::eLocalFolder, result.transferFailure);
    EXPECT_EQ(folder.string(), Utf8(result.failedAt));
    EXPECT_TRUE(Sent("/2013/log.php").empty());
    EXPECT_TRUE(LogHas("AR04: Authorize error\nCannot write the folder " + folder.string()));
}

TEST_F(PackhallClientTest, TheAccountCheckExchangesEmailAndPasswordForTheSecureId)
{
    CJXString id;
    // With an id argument, the check posts email and password form to getshdi.php with the server
    // credentials and returns the id from the reply.
    ASSERT_EQ(ResultOk, m_client->CheckLoginAndPassword(id).resultKind);
    EXPECT_EQ(Str(kShdi), id);
    auto form = CatalogueServer::Form(Sent("/2013/getshdi.php").at(0));
    EXPECT_EQ(kEmail, form["email"]);
    EXPECT_EQ(PasswordForm(), form["password"]);
    EXPECT_EQ(ServerAuthorization(), Sent("/2013/getshdi.php").at(0).Header("Authorization"));

    // An empty answer leaves the id alone.
    LoopbackReply empty;
    s_server->Script("/2013/getshdi.php", empty);
    id = L"before";
    EXPECT_EQ(ResultOk, m_client->CheckLoginAndPassword(id).resultKind);
    EXPECT_EQ(CJXString(L"before"), id);

    // Wrong password: rejected, logged with the login only.
    m_client->SetLoginAndPassword(Str(kEmail), Str(md5(md5(std::string("wrong")))), Str(kShdi), L"HDI-1");
    Result_t result = m_client->CheckLoginAndPassword(id);
    EXPECT_EQ(ResultRejected, result.resultKind);
    EXPECT_EQ(CPackhallClient::Rejected, m_client->GetAuthorizationState());
    EXPECT_TRUE(LogHas(std::string("CLAP02: Authorize error\n") + kEmail));
    // The wrong password form must not appear in the log.
    EXPECT_FALSE(LogHas(md5(md5(std::string("wrong")))));

    // Without login or password nothing is sent.
    size_t before = Sent().size();
    m_client->SetLoginAndPassword(L"", Str(PasswordForm()), Str(kShdi), L"HDI-1");
    EXPECT_EQ(ResultRejected, m_client->CheckLoginAndPassword(id).resultKind);
    // An empty login is rejected before any request is sent.
    EXPECT_EQ(before, Sent().size());
}

// ---------------------------------------------------------------------------
// Documents

TEST_F(PackhallClientTest, TheCatalogueComesFromTheAddressTheServerRedirectsTo)
{
    IPHPackhallClient::DocumentHolder document;
    ptime version;
    // getinfo.php redirects to the document. The version returned is the second time given to
    // SetCatalogue.
    ASSERT_EQ(ResultOk, m_client->ProductsInfoXmlRequest(document, &version).resultKind);
    ASSERT_TRUE(document);
    EXPECT_EQ(CJXString(L"Catalogue"), document->GetRootNode()->GetName());
    EXPECT_EQ(time_from_string("2013-02-01 10:20:30"), version);

    // On the same host, the document fetch carries the server credentials.
    std::vector<LoopbackRequest> files = Sent("/files/catalogue.xml");
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("GET", files[0].method);
    EXPECT_EQ(ServerAuthorization(), files[0].Header("Authorization"));
    // A single opening happens first, and its cookie goes with the getinfo.php request.
    EXPECT_EQ(1u, Sent("/2013/log.php").size());
    EXPECT_FALSE(Sent("/2013/getinfo.php").at(0).Header("Cookie").empty());

    // On another host the document is fetched without the account.
    s_server->catalogueOnOtherHost = true;
    ASSERT_EQ(ResultOk, m_client->ProductsInfoXmlRequest(document, nullptr).resultKind);
    files = Sent("/files/catalogue.xml");
    ASSERT_EQ(2u, files.size());
    // The second fetch goes to the other host, named "localhost", and carries no Authorization
    // header.
    EXPECT_NE(std::string::npos, files[1].Header("Host").find("localhost"));
    EXPECT_FALSE(files[1].HasHeader("Authorization"));
}

TEST_F(PackhallClientTest, CatalogueRepliesThatFail)
{
    // ok answers 200 where a redirect is expected, and noLocation redirects without a Location
    // header.
    LoopbackReply ok;
    ok.body = kCatalogue;
    LoopbackReply noLocation;
    noLocation.status = 302;
    noLocation.reason = "Found";
    LoopbackReply badVersion = PackhallTest::LoopbackReply();
    badVersion.status = 302;
    badVersion.reason = "Found";
    badVersion.AddHeader("Location", s_server->Origin() + "/files/catalogue.xml");
    // February 31 is not a valid date, so this Content-Version cannot be parsed.
    badVersion.AddHeader("Content-Version", "2013-02-31 10:20:30");
    LoopbackReply elsewhere = badVersion;
    // elsewhere is a copy with its headers cleared: no Content-Version, and a Location pointing to
    // a file the server lacks.
    elsewhere.headers.clear();
    elsewhere.AddHeader("Location", s_server->Origin() + "/files/missing.xml");
    struct Case {
        const char* name;
        LoopbackReply reply;
        const char* code;
        size_t documentRequests;
    } cases[] = {
        {"200 instead of a redirect", ok, "PIXR02: Product info redirect error", 0},
        {"redirect without location", noLocation, "PIXR03: Location empty", 0},
        {"location not found", elsewhere, "PIXR04: Product info error", 0},
        {"version that is no time", badVersion, "PIXR02: Product info redirect error\nContent-Version", 1},
        {"marked 403", CatalogueServer::MarkedReply(403, "Closed"), "PIXR06", 0},
        {"other refusal", CatalogueServer::MarkedReply(500, "Broken"), "PIXR10", 0},
    };
    // Every failure leaves the holder empty and the version at its sentinel. documentRequests
    // counts document fetches the case still makes; only the bad-version case reaches the
    // document.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = Sent("/files/catalogue.xml").size();
        s_server->Script("/2013/getinfo.php", c.reply);
        IPHPackhallClient::DocumentHolder document;
        // min_date_time is the sentinel, which proves a failed call does not write the version.
        ptime version(boost::posix_time::min_date_time);
        Result_t result = m_client->ProductsInfoXmlRequest(document, &version);
        EXPECT_NE(ResultOk, result.resultKind);
        EXPECT_FALSE(document);
        EXPECT_EQ(ptime(boost::posix_time::min_date_time), version);
        EXPECT_TRUE(LogHas(c.code));
        EXPECT_EQ(before + c.documentRequests, Sent("/files/catalogue.xml").size());
    }

    // A document that cannot be read.
    s_server->SetCatalogue("<Catalogue>", "", "");
    IPHPackhallClient::DocumentHolder document;
    Result_t result = m_client->ProductsInfoXmlRequest(document, nullptr);
    EXPECT_EQ(ResultFailed, result.resultKind);
    EXPECT_TRUE(LogHas("SU.XE.200 (OK)\t\tPIXR05"));
}

TEST_F(PackhallClientTest, AnExpiredSessionIsOpenedAgainUpToSixTimes)
{
    // Two expired-session replies, then normal ones. That gives two reopenings: three log.php and
    // three getinfo.php requests in all, and no log records, because retries that succeed are not
    // errors.
    s_server->Script("/2013/getinfo.php", CatalogueServer::MarkedReply(401, "Session expired"), 2);
    IPHPackhallClient::DocumentHolder document;
    EXPECT_EQ(ResultOk, m_client->ProductsInfoXmlRequest(document, nullptr).resultKind);
    EXPECT_EQ(3u, Sent("/2013/log.php").size());
    EXPECT_EQ(3u, Sent("/2013/getinfo.php").size());
    EXPECT_TRUE(LogLines().empty());

    // Six expired replies in a row use up the retries. Each of the six getnews.php requests is
    // followed by an opening, so log.php reaches 3 + 6 = 9. The result is ResultReauthorize, with
    // one NXR01 record.
    s_server->Script("/2013/getnews.php", CatalogueServer::MarkedReply(401, "Session expired"), 6);
    Result_t result = m_client->NewsXmlRequest(document);
    EXPECT_EQ(ResultReauthorize, result.resultKind);
    EXPECT_EQ(9u, Sent("/2013/log.php").size());
    EXPECT_EQ(6u, Sent("/2013/getnews.php").size());
    ASSERT_EQ(1u, LogLines().size());
    EXPECT_NE(std::string::npos, LogLines()[0].find("NXR01: News authorization failed"));

    // The server's own session check: a forgotten session asks for a new one.
    m_client->CheckLoginAndPassword();
    // The server forgets the session while the client still holds its cookie. The profile request
    // must open a new session and still succeed.
    s_server->ExpireSessions();
    EXPECT_EQ(ResultOk, m_client->UserProfileXmlRequest(document, nullptr).resultKind);
}

TEST_F(PackhallClientTest, TheProfileIsAskedForWithTheSessionIdFromTheCookieFile)
{
    IPHPackhallClient::DocumentHolder document;
    ptime version;
    ASSERT_EQ(ResultOk, m_client->UserProfileXmlRequest(document, &version).resultKind);
    EXPECT_EQ(CJXString(L"UserProfile"), document->GetRootNode()->GetName());
    EXPECT_EQ(time_from_string("2013-03-04 05:06:07"), version);
    LoopbackRequest request = Sent("/2013/getprofile.php").at(0);
    EXPECT_EQ("POST", request.method);
    auto form = CatalogueServer::Form(request);
    // Field u carries the latest session id the server issued, and the form has no platform field.
    EXPECT_EQ(s_server->SessionIds().back(), form["u"]);
    EXPECT_EQ(0u, form.count("platf"));

    // Without a unit value the request carries no form at all.
    m_client->SetUnitIdAndValue(L"UNIT-ID", L"");
    ASSERT_EQ(ResultOk, m_client->UserProfileXmlRequest(document, nullptr).resultKind);
    request = Sent("/2013/getprofile.php").at(1);
    // The same request without a unit value goes as a GET with no body and no query.
    EXPECT_EQ("GET", request.method);
    EXPECT_TRUE(request.body.empty());
    EXPECT_TRUE(request.query.empty());

    LoopbackReply accepted;
    accepted.status = 202;
    accepted.reason = "Accepted";
    accepted.body = kProfile;
    s_server->Script("/2013/getprofile.php", accepted);
    // A 202 reply with a valid document is not taken as success; it is logged as UPXR02.
    EXPECT_EQ(ResultFailed, m_client->UserProfileXmlRequest(document, nullptr).resultKind);
    EXPECT_TRUE(LogHas("UPXR02: Profile error"));
}

TEST_F(PackhallClientTest, NewsThatDidNotChangeAreNotModified)
{
    IPHPackhallClient::DocumentHolder document;
    ASSERT_EQ(ResultOk, m_client->NewsXmlRequest(document).resultKind);
    ASSERT_TRUE(document);
    // Keeps the pointer to show that a not-modified reply leaves the held document in place.
    const IJX_XMLDocument* first = document.get();
    auto form = CatalogueServer::Form(Sent("/2013/getnews.php").at(0));
    // hdi is the fourth argument of SetLoginAndPassword, and u is the unit value.
    EXPECT_EQ("HDI-1", form["hdi"]);
    EXPECT_EQ("UNIT-VALUE", form["u"]);

    Result_t result = m_client->NewsXmlRequest(document);
    // The second request is answered as unchanged. That is ResultNotModified, not an error, so
    // nothing is logged.
    EXPECT_EQ(ResultNotModified, result.resultKind);
    EXPECT_EQ(first, document.get());
    EXPECT_TRUE(LogLines().empty());

    s_server->Script("/2013/getnews.php", CatalogueServer::MarkedReply(403, "No news for you", "", "open https://x"));
    result = m_client->NewsXmlRequest(document);
    EXPECT_EQ(ResultRejected, result.resultKind);
    // The action text of the marked refusal is returned in actionHeader; the record is NXR05.
    EXPECT_EQ(CJXString(L"open https://x"), result.actionHeader);
    EXPECT_TRUE(LogHas("NXR05: Access denied"));
}

// ---------------------------------------------------------------------------
// Package download

TEST_F(PackhallClientTest, APackageOnAnotherHostIsFetchedWithoutTheAccountAndConfirmed)
{
    const std::string content = Package(1000);
    CataloguePackage package;
    package.code = "PKG1";
    package.content = content;
    package.fileName = "Pack One.zip";
    s_server->AddPackage(package);

    CJXString downloadId, fileName, filePath;
    CJXStreamReadAccessor data(nullptr);
    // Arguments: package code, download id (in and out), the value sent as lid (3 here), the
    // stream, and out-parameters for the server's file name and the temp file path.
    Result_t result = m_client->DownloadProductRequest(L"PKG1", downloadId, 3, data, &fileName, &filePath);
    ASSERT_EQ(ResultOk, result.resultKind);
    EXPECT_EQ(content, ReadAll(data));
    EXPECT_EQ(CJXString(L"Pack One.zip"), fileName);
    // The temp name is code, length and a date, ending in .tmp. The date reads as Wed, 21 Oct 2015
    // 07:28:00 GMT with each comma, space and colon turned into a dot, so ", " becomes "..".
    fs::path expected = PathManager::ProvideTempDirectory() / "PKG1.1000.Wed..21.Oct.2015.07.28.00.GMT.tmp";
    EXPECT_EQ(Str(expected.string()), filePath);
    EXPECT_EQ(content, PackhallTest::ReadFile(expected));

    // The first post has no Gdid header because no id was kept yet. The id the server returns is
    // then sent to the package host as both Did and Gdid.
    const std::string did = Utf8(downloadId);
    EXPECT_FALSE(did.empty());
    LoopbackRequest post = Sent("/2013/download.php").at(0);
    EXPECT_FALSE(post.HasHeader("X-Kvph-Gdid"));
    auto form = CatalogueServer::Form(post);
    EXPECT_EQ("PKG1", form["code"]);
    EXPECT_EQ("3", form["lid"]);
    std::vector<LoopbackRequest> fetched = Sent("/packages/PKG1.zip");
    // Two fetches from the other host, HEAD and then GET. Neither carries the account or a query
    // string.
    ASSERT_EQ(2u, fetched.size());
    EXPECT_EQ("HEAD", fetched[0].method);
    EXPECT_EQ("GET", fetched[1].method);
    for (const LoopbackRequest& r : fetched) {
        EXPECT_FALSE(r.HasHeader("Authorization"));
        EXPECT_EQ(did, r.Header("X-Kvph-Did"));
        EXPECT_EQ(did, r.Header("X-Kvph-Gdid"));
        EXPECT_TRUE(r.query.empty());
    }
    // The confirmation goes back to the catalogue server with the download id and the server
    // credentials.
    LoopbackRequest confirmation = Sent("/2013/confirmdownload.php").at(0);
    EXPECT_EQ(did, CatalogueServer::Form(confirmation)["did"]);
    EXPECT_EQ(ServerAuthorization(), confirmation.Header("Authorization"));

    // A later attempt sends the kept id and keeps it.
    CJXString kept = downloadId;
    ASSERT_EQ(ResultOk, m_client->DownloadProductRequest(L"PKG1", downloadId, 4, data, nullptr, nullptr).resultKind);
    EXPECT_EQ(kept, downloadId);
    // The second post sends the kept id as Gdid. The server issues a new Did, and the package
    // fetch pairs that new Did with the old Gdid.
    post = Sent("/2013/download.php").at(1);
    EXPECT_EQ(did, post.Header("X-Kvph-Gdid"));
    std::string second = s_server->DownloadIds().back();
    EXPECT_NE(did, second);
    EXPECT_EQ(second, Sent("/packages/PKG1.zip").back().Header("X-Kvph-Did"));
    EXPECT_EQ(did, Sent("/packages/PKG1.zip").back().Header("X-Kvph-Gdid"));

    // The account came back for the next session opening.
    EXPECT_EQ(ServerAuthorization(), Sent("/2013/log.php").at(1).Header("Authorization"));
}

TEST_F(PackhallClientTest, APackageServedByTheDownloadPageKeepsFormAndAccount)
{
    CataloguePackage package;
    package.code = "PKG2";
    package.content = Package(300);
    package.where = CataloguePackage::EWhere::eDownloadPage;
    s_server->AddPackage(package);

    // fileName starts non-empty, to show that it is cleared when the reply names no file.
    CJXString downloadId, fileName = L"old";
    CJXStreamReadAccessor data(nullptr);
    ASSERT_EQ(ResultOk, m_client->DownloadProductRequest(L"PKG2", downloadId, 0, data, &fileName, nullptr).resultKind);
    EXPECT_EQ(package.content, ReadAll(data));
    EXPECT_TRUE(fileName.IsEmpty());
    std::vector<LoopbackRequest> sent = Sent("/2013/download.php");
    // Three posts to download.php: the first gives the download, then HEAD and GET fetch it from
    // the same page. Each repeats the code form and the server credentials.
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ("HEAD", sent[1].method);
    EXPECT_EQ("GET", sent[2].method);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ("PKG2", CatalogueServer::Form(sent[i])["code"]);
        EXPECT_EQ(ServerAuthorization(), sent[i].Header("Authorization"));
    }

    // A redirect on the catalogue origin keeps the account too.
    package.code = "PKG3";
    package.where = CataloguePackage::EWhere::eRedirectSameHost;
    package.redirectStatus = 307;
    s_server->AddPackage(package);
    // PKG3 is served through a 307 redirect on the same origin, and each package request keeps the
    // server credentials.
    ASSERT_EQ(ResultOk, m_client->DownloadProductRequest(L"PKG3", downloadId, 0, data, nullptr, nullptr).resultKind);
    for (const LoopbackRequest& r : Sent("/packages/PKG3.zip"))
        EXPECT_EQ(ServerAuthorization(), r.Header("Authorization"));
}

TEST_F(PackhallClientTest, APartialFileIsContinuedWhereItEnds)
{
    const std::string content = Package(1000);
    CataloguePackage package;
    package.code = "RES";
    package.content = content;
    s_server->AddPackage(package);
    // 100 bytes already sit under the name the client builds, so the download resumes from there.
    fs::path temp = PathManager::ProvideTempDirectory() / "RES.1000.Wed..21.Oct.2015.07.28.00.GMT.tmp";
    PackhallTest::WriteFile(temp, content.substr(0, 100));

    CJXString downloadId;
    CJXStreamReadAccessor data(nullptr);
    ASSERT_EQ(ResultOk, m_client->DownloadProductRequest(L"RES", downloadId, 0, data, nullptr, nullptr).resultKind);
    // The Range request starts at the partial file's length, byte 100. The finished file holds all
    // 1000 bytes.
    EXPECT_EQ("bytes=100-", Sent("/packages/RES.zip").back().Header("Range"));
    EXPECT_EQ(content, PackhallTest::ReadFile(temp));

    // Complete already: the server answers 416 and the download is done.
    data = CJXStreamReadAccessor(nullptr);
    // A complete file asks from byte 1000. The 416 reply counts as done and is confirmed, which
    // makes two confirmations.
    ASSERT_EQ(ResultOk, m_client->DownloadProductRequest(L"RES", downloadId, 1, data, nullptr, nullptr).resultKind);
    EXPECT_EQ("bytes=1000-", Sent("/packages/RES.zip").back().Header("Range"));
    EXPECT_EQ(2u, Sent("/2013/confirmdownload.php").size());

    // Longer than the package: 416 with another size removes the file.
    data = CJXStreamReadAccessor(nullptr);
    // 1003 bytes against a 1000-byte package: the record shows 1003/1000 as kept/expected, and the
    // file is deleted.
    PackhallTest::WriteFile(temp, content + "xyz");
    Result_t result = m_client->DownloadProductRequest(L"RES", downloadId, 2, data, nullptr, nullptr);
    EXPECT_EQ(ResultFailed, result.resultKind);
    EXPECT_EQ(416, result.httpStatus);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(LogHas("sDPR13: Range unsatisfiable\n1003/1000"));
}

TEST_F(PackhallClientTest, AResumeNeverJoinsTwoVersionsOfThePackage)
{
    // Two packages of the same length and date: only the ETag tells them
    // apart, and the partial file's name is the same for both.
    const std::string first = Package(1000);
    // The reverse of first has the same length but different bytes. first starts with 'a'; second
    // starts with 'z', because 999*7 = 6993 and 6993 mod 26 = 25.
    const std::string second = std::string(first.rbegin(), first.rend());
    CataloguePackage package;
    package.code = "SWAP";
    package.content = first;
    s_server->AddPackage(package);
    CJXString downloadId, filePath;
    std::string sha256;
    CJXStreamReadAccessor data(nullptr);
    // filePath gives the partial name that cut truncates later.
    ASSERT_EQ(ResultOk, m_client->DownloadProductRequest(L"SWAP", downloadId, 0, data, nullptr, &filePath).resultKind);
    data = CJXStreamReadAccessor(nullptr);
    const fs::path partial(Utf8(filePath));
    // The file as a kill after 100 bytes left it.
    auto cut = [&] { PackhallTest::WriteFile(partial, PackhallTest::ReadFile(partial).substr(0, 100)); };

    // The same package: continued, naming the package it continues.
    cut();
    ASSERT_EQ(ResultOk, m_client->DownloadProductRequest(L"SWAP", downloadId, 1, data, nullptr, nullptr).resultKind);
    data = CJXStreamReadAccessor(nullptr);
    EXPECT_EQ("bytes=100-", Sent("/packages/SWAP.zip").back().Header("Range"));
    // If-Range carries the ETag of the version the partial belongs to. Under HTTP rules the server
    // sends only the rest while that version is unchanged.
    EXPECT_EQ(CatalogueServer::PackageEtag(package), Sent("/packages/SWAP.zip").back().Header("If-Range"));
    EXPECT_EQ(first, PackhallTest::ReadFile(partial));

    // Swapped on the server meanwhile: the new package whole, and its digest.
    cut();
    package.content = second;
    s_server->AddPackage(package);
    // The ETag no longer matches, so the whole new package arrives and replaces the 100 kept bytes
    // instead of being added to them. The optional last argument receives its SHA-256.
    ASSERT_EQ(ResultOk,
              m_client->DownloadProductRequest(L"SWAP", downloadId, 2, data, nullptr, nullptr, &sha256).resultKind);
    data = CJXStreamReadAccessor(nullptr);
    EXPECT_EQ(second, PackhallTest::ReadFile(partial));
    EXPECT_EQ(PackhallTest::Sha256(second), sha256);
}

TEST_F(PackhallClientTest, AVolumeThatFillsDuringTheDownloadIsToldAsSuch)
{
    CataloguePackage package;
    package.code = "FILL";
    package.content = Package(512 * 1024);
    s_server->AddPackage(package);
    // The check before the transfer finds room; then the volume fills.
    PackhallTest::SmallVolume volume(PathManager::ProvideTempDirectory(), 1024 * 1024);
    SCOPED_TRACE(volume.Describe());
    int checks = 0;
    // The first check passes regardless and later ones use the real checkFSSize. The transfer
    // starts, then runs out of room on the filled volume.
    m_client->SetFreeSpaceCheck([&checks](std::int64_t bytes, const fs::path& target) {
        return ++checks == 1 ? Result_t(ResultOk) : checkFSSize(bytes, target);
    });
    // Only 64 KiB stay free for a 512 KiB package.
    volume.FillLeaving(64 * 1024);

    CJXString downloadId;
    CJXStreamReadAccessor data(nullptr);
    Result_t result = m_client->DownloadProductRequest(L"FILL", downloadId, 0, data, nullptr, nullptr);
    data = CJXStreamReadAccessor(nullptr);
    // Space is freed and the check reset before any assertion, so a failed expectation cannot
    // leave the volume full.
    volume.Empty();
    m_client->SetFreeSpaceCheck([](std::int64_t, const fs::path&) { return Result_t(ResultOk); });
    EXPECT_TRUE(LogHas("The package could not be written to"));
    EXPECT_FALSE(LogHas("File corrupted"));
    // Without a mounted volume the write failure is plain ResultFailed. On the mounted one the
    // result is ResultDiskFull, with byteCount = 512 * 1024 = 524288, the package size.
    if (volume.Mounted()) {
        EXPECT_EQ(ResultDiskFull, result.resultKind);
        EXPECT_EQ(512 * 1024, result.byteCount);
    } else {
        EXPECT_EQ(ResultFailed, result.resultKind);
    }
    // A failed download is not confirmed.
    EXPECT_TRUE(Sent("/2013/confirmdownload.php").empty());
}

TEST_F(PackhallClientTest, AFileLongerOrShorterThanAnnouncedFails)
{
    // LONG sends 1000 bytes after announcing 500, and SHORT sends 1000 after announcing 2000.
    // Ranges are off for both.
    CataloguePackage longer;
    longer.code = "LONG";
    longer.content = Package(1000);
    longer.announcedLength = 500;
    longer.acceptRanges = false;
    s_server->AddPackage(longer);
    CataloguePackage shorter = longer;
    shorter.code = "SHORT";
    shorter.announcedLength = 2000;
    s_server->AddPackage(shorter);

    CJXString downloadId;
    CJXStreamReadAccessor data(nullptr);
    // Too many bytes fails with an action and a reason passed back to the caller, logged as
    // sDPR19.
    Result_t result = m_client->DownloadProductRequest(L"LONG", downloadId, 0, data, nullptr, nullptr);
    EXPECT_EQ(ResultFailed, result.resultKind);
    EXPECT_EQ(CJXString(L"Cancel current"), result.actionHeader);
    EXPECT_EQ(CJXString(L"Range request not supported by proxy"), result.reason);
    EXPECT_TRUE(LogHas("sDPR19: Download size exceeded"));

    downloadId.Clear();
    result = m_client->DownloadProductRequest(L"SHORT", downloadId, 0, data, nullptr, nullptr);
    EXPECT_EQ(ResultFailed, result.resultKind);
    // 1000/2000 in the record is received/announced.
    EXPECT_TRUE(LogHas("sDPR20: File corrupted\n1000/2000"));

    EXPECT_TRUE(Sent("/2013/confirmdownload.php").empty());
}

TEST_F(PackhallClientTest, PackageRefusalsAndAFullDisk)
{
    CataloguePackage package;
    package.code = "FULL";
    package.content = Package(4096);
    s_server->AddPackage(package);

    // Not enough room: no transfer, no error record, the account is back.
    std::int64_t asked = 0;
    // The stub reports a full disk and records the size it was asked about; the test expects 4096,
    // the package length.
    m_client->SetFreeSpaceCheck([&asked](std::int64_t bytes, const fs::path&) {
        asked = bytes;
        Result_t full(ResultDiskFull);
        full.httpStatus = static_cast<int>(bytes);
        full.hostHeader = L"/";
        return full;
    });
    CJXString downloadId;
    CJXStreamReadAccessor data(nullptr);
    Result_t result = m_client->DownloadProductRequest(L"FULL", downloadId, 0, data, nullptr, nullptr);
    EXPECT_EQ(ResultDiskFull, result.resultKind);
    EXPECT_EQ(4096, asked);
    // One package request and no further transfer. A refused space check writes no error record.
    EXPECT_EQ(1u, Sent("/packages/FULL.zip").size());
    EXPECT_TRUE(LogLines().empty());
    EXPECT_EQ(ServerAuthorization(), Sent("/2013/log.php").empty() ? "" : Sent("/2013/log.php").back().Header("Authorization"));
    // Restores a passing check for the cases below.
    m_client->SetFreeSpaceCheck([](std::int64_t, const fs::path&) { return Result_t(ResultOk); });

    // The package address is not there.
    downloadId.Clear();
    package.code = "GONE";
    s_server->AddPackage(package);
    // A 404 route overrides the package. The record names the code and the full location on the
    // other host.
    s_server->Server().Route("/packages/GONE.zip", PackhallTest::TextHandler(404, "Not Found", "gone"));
    result = m_client->DownloadProductRequest(L"GONE", downloadId, 0, data, nullptr, nullptr);
    EXPECT_EQ(ResultRefused, result.resultKind);
    EXPECT_EQ(404, result.httpStatus);
    EXPECT_TRUE(LogHas("sDPR07: Redirect error (Not found) Code: GONE, Location: " + s_server->OtherOrigin() +
                       "/packages/GONE.zip"));

    // Marked refusal of the download page, and a page that asks for a new
    // session with 203.
    s_server->Script("/2013/download.php", CatalogueServer::MarkedReply(403, "Not yours"));
    // A marked 403 from the download page rejects the download with sDPR14.
    EXPECT_EQ(ResultRejected, m_client->DownloadProductRequest(L"FULL", downloadId, 0, data, nullptr, nullptr).resultKind);
    EXPECT_TRUE(LogHas("sDPR14: Authorization failed"));
    LoopbackReply again;
    again.status = 203;
    again.reason = "Non-Authoritative Information";
    s_server->Script("/2013/download.php", again);
    // Openings are counted before the call. The 203 leads to two more, and the download still ends
    // in ResultOk.
    size_t openings = Sent("/2013/log.php").size();
    EXPECT_EQ(ResultOk, m_client->DownloadProductRequest(L"FULL", downloadId, 0, data, nullptr, nullptr).resultKind);
    EXPECT_EQ(openings + 2, Sent("/2013/log.php").size());

    // A package address that is not https is not followed.
    LoopbackReply plain;
    plain.status = 302;
    plain.reason = "Found";
    plain.AddHeader("Location", "http://127.0.0.1:" + std::to_string(s_server->Server().Port()) + "/packages/FULL.zip");
    s_server->Script("/2013/download.php", plain);
    // The package count before the call; a non-https Location must not add to it.
    size_t fetched = Sent("/packages/FULL.zip").size();
    EXPECT_EQ(ResultFailed, m_client->DownloadProductRequest(L"FULL", downloadId, 0, data, nullptr, nullptr).resultKind);
    EXPECT_EQ(fetched, Sent("/packages/FULL.zip").size());
}

TEST_F(PackhallClientTest, NamesFromRepliesStayInsideTheTempFolder)
{
    // Code, file name and Last-Modified each contain ".." components.
    CataloguePackage package;
    package.code = "../escape";
    package.content = Package(50);
    package.where = CataloguePackage::EWhere::eDownloadPage;
    package.fileName = "../../etc/evil.zip";
    package.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT/../../x";
    s_server->AddPackage(package);

    CJXString downloadId, fileName, filePath;
    CJXStreamReadAccessor data(nullptr);
    ASSERT_EQ(ResultOk, m_client->DownloadProductRequest(Str(package.code), downloadId, 0, data, &fileName, &filePath).resultKind);
    // Only the last component of the reply's file name is kept.
    EXPECT_EQ(CJXString(L"evil.zip"), fileName);
    fs::path written(Utf8(filePath));
    // The written file sits directly in the temp folder, whatever the names in the reply.
    EXPECT_EQ(PathManager::ProvideTempDirectory(), written.parent_path());
    EXPECT_EQ(package.content, PackhallTest::ReadFile(written));
}

// ---------------------------------------------------------------------------
// Reports

TEST_F(PackhallClientTest, ReportsGoWithoutTheAccountWhereTheyMust)
{
    m_client->CheckLoginAndPassword();
    // The run check goes to helpdeskcheck.php without the account. u is present but empty, z is
    // -3.5 from the TZ set in SetUpTestSuite, and o starts with the platform name.
    m_client->PerformRunCheck(L"HDI-1", L"", L"2.0.0.1275", ptime(), L"s");
    LoopbackRequest run = Sent("/helpdeskcheck.php").at(0);
    EXPECT_FALSE(run.HasHeader("Authorization"));
    auto form = CatalogueServer::Form(run);
    EXPECT_EQ(1u, form.count("u"));
    EXPECT_EQ("", form["u"]);
    EXPECT_EQ("kvph", form["p"]);
    EXPECT_EQ("s", form["m"]);
    EXPECT_EQ("en", form["pl"]);
    EXPECT_EQ("-3.5", form["z"]);
    EXPECT_EQ(0u, form["o"].rfind("linux", 0));
    // The report leaves the session state as it was.
    EXPECT_EQ(CPackhallClient::Authorized, m_client->GetAuthorizationState());

    // confirmprofile.php carries the server credentials but no u field.
    m_client->ConfirmProfile(L"HDI-1", L"");
    LoopbackRequest confirm = Sent("/2013/confirmprofile.php").at(0);
    EXPECT_EQ(ServerAuthorization(), confirm.Header("Authorization"));
    form = CatalogueServer::Form(confirm);
    EXPECT_EQ(0u, form.count("u"));
    EXPECT_EQ(0u, form["osversion"].rfind("linux", 0));

    // LogError joins the code and message with a newline into t. er receives the third argument
    // and u the unit.
    m_client->LogError(L"HDI-1", L"UNIT", L"KVPHupd.1234", L"HRE.NE.500", L"NXR06: News error\nsecond line");
    LoopbackRequest upload = Sent("/2013/logerror.php").back();
    EXPECT_FALSE(upload.HasHeader("Authorization"));
    form = CatalogueServer::Form(upload);
    EXPECT_EQ("HRE.NE.500\nNXR06: News error\nsecond line", form["t"]);
    EXPECT_EQ("KVPHupd.1234", form["er"]);
    EXPECT_EQ("UNIT", form["u"]);

    // After the reports the account is back.
    m_client->ResetAuthorizationState();
    m_client->CheckLoginAndPassword();
    // After the reports, the next opening again sends the server credentials.
    EXPECT_EQ(ServerAuthorization(), Sent("/2013/log.php").back().Header("Authorization"));
}

TEST_F(PackhallClientTest, EveryRecordIsUploadedWithoutPasswordOrHash)
{
    // A misspelled password form is rejected, and the rejection is uploaded as one record to
    // logerror.php.
    m_client->SetLoginAndPassword(Str(kEmail), Str(md5(md5(std::string("typo")))), Str(kShdi), L"HDI-1");
    CJXString id;
    EXPECT_EQ(ResultRejected, m_client->CheckLoginAndPassword(id).resultKind);
    std::vector<LoopbackRequest> uploads = Sent("/2013/logerror.php");
    ASSERT_EQ(1u, uploads.size());
    EXPECT_FALSE(uploads[0].HasHeader("Authorization"));
    auto form = CatalogueServer::Form(uploads[0]);
    EXPECT_NE(std::string::npos, form["t"].find(std::string("CLAP02: Authorize error\n") + kEmail));
    // The body may contain no stage of the hash, not the plain text, and not the server password.
    for (const std::string& secret : {md5(md5(std::string("typo"))), md5(std::string("typo")),
                                      std::string("typo"), s_server->serverPassword})
        EXPECT_EQ(std::string::npos, uploads[0].body.find(secret)) << secret;

    // Even a text that holds the password form is masked.
    m_client->LogError(L"HDI-1", L"", L"x", L"UE.0", Str("echo " + md5(md5(std::string("typo")))));
    EXPECT_EQ(std::string::npos, Sent("/2013/logerror.php").back().body.find(md5(md5(std::string("typo")))));
}

TEST_F(PackhallClientTest, ATempFolderThatCannotBeMadeIsARecordedFailure)
{
    CataloguePackage package;
    package.code = "NOTEMP";
    package.content = Package(100);
    s_server->AddPackage(package);
    // A file where the temp folder belongs, so the folder cannot be created.
    const fs::path temp = PathManager::ProvideTempDirectory();
    fs::remove_all(temp);
    PackhallTest::WriteFile(temp, "a file where the folder belongs");

    CJXString downloadId;
    CJXStreamReadAccessor data(nullptr);
    Result_t result = m_client->DownloadProductRequest(L"NOTEMP", downloadId, 0, data, nullptr, nullptr);
    // Removed before the assertions, so later tests can create the folder.
    fs::remove(temp);
    EXPECT_EQ(ResultFailed, result.resultKind);
    EXPECT_TRUE(LogHas("sDPR18: Download error\nNo temporary folder"));
    // Only the HEAD reached the package; the GET never went out.
    EXPECT_TRUE(Sent("/packages/NOTEMP.zip").size() == 1u && Sent("/packages/NOTEMP.zip")[0].method == "HEAD");
}

TEST_F(PackhallClientTest, ReportsLeaveRedirectsOnForTheNextRequest)
{
    // The account check is answered through a redirect, which the client
    // follows when redirects are on.
    s_server->Server().Route("/moved-shdi", PackhallTest::TextHandler(200, "OK", "SHDI-MOVED"));
    LoopbackReply moved;
    moved.status = 302;
    moved.reason = "Found";
    moved.AddHeader("Location", s_server->Server().Url("/moved-shdi"));
    // Each report runs first and the redirect is scripted after it, so only the check meets the
    // redirect. The check must still follow it and return SHDI-MOVED.
    for (int report = 0; report < 3; ++report) {
        SCOPED_TRACE(report);
        if (report == 0)
            m_client->PerformRunCheck(L"HDI-1", L"", L"2.0.0.1275", ptime(), L"s");
        else if (report == 1)
            m_client->ConfirmProfile(L"HDI-1", L"");
        else
            m_client->LogError(L"HDI-1", L"", L"x", L"UE.0", L"message");
        s_server->Script("/2013/getshdi.php", moved);
        CJXString id;
        EXPECT_EQ(ResultOk, m_client->CheckLoginAndPassword(id).resultKind);
        EXPECT_EQ(CJXString(L"SHDI-MOVED"), id);
    }
}
