/*
 * Checks CPHErrorManager and the status-file functions WriteErrorLog and CleanErrorLog against the
 * user state folder. Each pushed error appends one tab-separated line to error.log and, unless it
 * is a database record, is passed to a report client. RecordingReportClient keeps those calls and
 * the proxy settings in vectors the fixture owns. The manager also queues the newest 101 records:
 * PeekError shows the newest and PopError drops the oldest. Further tests cover concurrent
 * appends, the status file's two-character codes, and the ownership, permissions and link handling
 * of both files.
 */
#include "Model/PHErrorManager.h"

#include "Model/PathManager.h"

#include "support/OtherUser.h"
#include "support/PlantedEntries.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using namespace PackhallTest;
using Packhall::CPHErrorManager;
using Packhall::IPHErrorManager;
using Packhall::PathManager;
using Packhall::PHClientTypes::Result_t;

using PackhallTest::Utf8;

namespace {

using PHError = IPHErrorManager::PHError;

// Defaulted == lets the tests compare recorded uploads as whole vectors.
struct Upload {
    std::string helpDesk, unit, ids, code, message;
    bool operator==(const Upload&) const = default;
};

// Records what would have been uploaded.
class RecordingReportClient : public Packhall::IPHErrorReportClient {
public:
    // Appends to vectors the fixture owns: auto detection as "auto", settings as one line with the
    // password included, so the log check has a text to search for.
    explicit RecordingReportClient(std::vector<Upload>* uploads, std::vector<std::string>* proxy)
        : m_uploads(uploads), m_proxy(proxy)
    {
    }
    void SetAutomaticProxyDetection() override { m_proxy->push_back("auto"); }
    void SetProxySettings(const CJXString& type, const CJXString& host, unsigned port, bool auth,
                          const CJXString& user, const CJXString& password) override
    {
        m_proxy->push_back(Utf8(type) + " " + Utf8(host) + ":" + std::to_string(port) + " " + (auth ? "auth " : "")
                           + Utf8(user) + " " + Utf8(password));
    }
    void LogError(const CJXString& helpDesk, const CJXString& unit, const CJXString& ids, const CJXString& code,
                  const CJXString& message) override
    {
        m_uploads->push_back({Utf8(helpDesk), Utf8(unit), Utf8(ids), Utf8(code), Utf8(message)});
    }

private:
    std::vector<Upload>* m_uploads;
    std::vector<std::string>* m_proxy;
};

class ErrorManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = PathManager::ProvideUserStateDirectory();
        ASSERT_FALSE(folder.empty());
        // Removing both files lets each test read only its own lines and status.
        fs::remove(folder / "error.log");
        fs::remove(folder / "error");
    }

    // Splits error.log at newlines, giving one entry per pushed error.
    std::vector<std::string> LogLines()
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(folder / "error.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    fs::path folder;
    std::vector<Upload> uploads;
    std::vector<std::string> proxy;
    // Declared after uploads and proxy, so both exist before the client takes their addresses and
    // outlive the manager, which is destroyed first.
    CPHErrorManager manager{std::make_unique<RecordingReportClient>(&uploads, &proxy)};
};

// Result 3 with the network kind: Network(403) gives the code HRE.NE.403, plus the detail in
// parentheses when one is given.
PHError Network(unsigned long code, const wchar_t* detail = L"", const wchar_t* message = L"m")
{
    return PHError(3, IPHErrorManager::ErrorTypeNetwork, code, CJXString(detail),
                   CJXString(message));
}

} // namespace

TEST_F(ErrorManager, LogLineFormat)
{
    manager.SetIds(CJXString(L"KVPHdwnld"), CJXString(L"HD1"), CJXString(L"U7"));
    // The detail's surrounding spaces and tab are trimmed inside the parentheses.
    const PHError error = Network(403, L" \t Forbidden by policy  ", L"AR03: Authorize error");
    manager.PushError(error);

    const std::string time = boost::posix_time::to_iso_extended_string(error.errorTime);
    // 2013-02-01T10:20:30: digits where the pattern has 9.
    const std::string pattern = "9999-99-99T99:99:99";
    ASSERT_EQ(time.size(), pattern.size()) << time;
    for (size_t i = 0; i < pattern.size(); ++i)
        EXPECT_TRUE(pattern[i] == '9' ? std::isdigit(static_cast<unsigned char>(time[i])) != 0 : time[i] == pattern[i]) << time;
    // The ids field joins SetIds' first argument and the session tag with a dot; the second and
    // third arguments reach only the upload, as help desk and unit.
    const std::string ids = "KVPHdwnld." + Utf8(manager.GetSessionTag());
    // Fields are tab-separated: the time with a colon, ids, code, an empty field, then the
    // message.
    EXPECT_EQ(ReadFile(folder / "error.log"),
              time + ":\t" + ids + "\tHRE.NE.403 (Forbidden by policy)\t\tAR03: Authorize error\n");
    EXPECT_EQ(uploads, (std::vector<Upload>{{"HD1", "U7", ids, "HRE.NE.403 (Forbidden by policy)", "AR03: Authorize error"}}));

    // The session tag is a number from 1000 to 9998.
    const int tag = std::stoi(Utf8(manager.GetSessionTag()));
    EXPECT_GE(tag, 1000);
    EXPECT_LE(tag, 9998);
}

TEST_F(ErrorManager, CodesByResultAndKind)
{
    struct Case {
        int result;
        int kind;
        unsigned long code;
        std::string expected;
    };
    // The result picks the first part: 0 SU, 1 UNF, 2 NC, 3 HRE, 4 UE. The kind picks the second:
    // 0 UE, 1 XE, 2 NE, 3 AE, and 7, outside the kinds, UE like 0. Result 9 gives UE.0, with no
    // kind part.
    const Case cases[] = {
        {0, 1, 200, "SU.XE.200"}, {1, 2, 0, "UNF.NE.0"}, {2, 2, 7, "NC.NE.7"},   {3, 3, 500, "HRE.AE.500"},
        {4, 0, 1, "UE.UE.1"},     {9, 0, 0, "UE.0"},     {4, 7, 5, "UE.UE.5"},
    };
    for (const auto& c : cases) {
        uploads.clear();
        manager.PushError(PHError(c.result,
                                  static_cast<IPHErrorManager::EErrorType_t>(c.kind), c.code, CJXString(), CJXString(L"x")));
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0].code, c.expected);
        // Before SetIds the ids are empty.
        EXPECT_NE(LogLines().back().find(":\t\t" + c.expected + "\t\tx"), std::string::npos) << LogLines().back();
    }
}

TEST_F(ErrorManager, DatabaseRecordsAreLoggedButNotUploaded)
{
    // A DB-kind record is logged and queued but never handed to the report client.
    manager.PushError(PHError(4, IPHErrorManager::ErrorTypeDB, 3, CJXString(), CJXString(L"db")));
    EXPECT_EQ(LogLines().size(), 1u);
    EXPECT_NE(LogLines()[0].find("\tUE.DB.3\t\tdb"), std::string::npos);
    EXPECT_TRUE(uploads.empty());
    EXPECT_EQ(manager.GetSize(), 1u);
}

TEST_F(ErrorManager, QueueKeepsTheNewest101)
{
    // 150 pushes leave 101 queued, so the oldest 49 are dropped, while every push still reaches
    // the log and the client.
    for (unsigned long i = 1; i <= 150; ++i)
        manager.PushError(Network(i));
    EXPECT_EQ(manager.GetSize(), 101u);
    EXPECT_EQ(manager.PeekError().errorCode, 150u);
    // Popping takes the oldest: after 100 pops the newest is the one left.
    for (int i = 0; i < 100; ++i)
        manager.PopError();
    EXPECT_EQ(manager.GetSize(), 1u);
    EXPECT_EQ(manager.PeekError().errorCode, 150u);
    EXPECT_EQ(LogLines().size(), 150u);
    EXPECT_EQ(uploads.size(), 150u);
}

TEST_F(ErrorManager, PeekAndPop)
{
    // An empty queue peeks as a default record: result 4, no kind, code 0 and empty texts. Popping
    // it leaves the size at 0.
    const PHError empty = manager.PeekError();
    EXPECT_EQ(static_cast<int>(empty.httpResult), 4);
    EXPECT_EQ(empty.errorType, IPHErrorManager::ErrorTypeNone);
    EXPECT_EQ(empty.errorCode, 0u);
    EXPECT_TRUE(empty.errorDetail.IsEmpty());
    EXPECT_TRUE(empty.errorMessage.IsEmpty());
    manager.PopError();
    EXPECT_EQ(manager.GetSize(), 0u);

    manager.PushError(Network(1, L"A"));
    // Peek shows B, the newest, and one pop removes A, the oldest.
    manager.PushError(Network(2, L"B"));
    EXPECT_EQ(Utf8(manager.PeekError().errorDetail), "B");
    manager.PopError();
    EXPECT_EQ(manager.GetSize(), 1u);
    EXPECT_EQ(Utf8(manager.PeekError().errorDetail), "B");
}

TEST_F(ErrorManager, ProxySettingsReachTheReportClientOnly)
{
    // Both proxy calls are passed to the report client as given.
    manager.SetAutomaticProxyDetection();
    manager.SetProxySettings(CJXString(L"HTTP"), CJXString(L"proxy.local"), 3128, true, CJXString(L"u"),
                             CJXString(L"pw-not-for-logs"));
    EXPECT_EQ(proxy, (std::vector<std::string>{"auto", "HTTP proxy.local:3128 auth u pw-not-for-logs"}));
    manager.PushError(Network(407, L"Proxy Authentication Required"));
    // The proxy password must not appear in the log.
    EXPECT_EQ(ReadFile(folder / "error.log").find("pw-not-for-logs"), std::string::npos);
}

TEST_F(ErrorManager, ProgramsLoggingAtOnceLoseNoLine)
{
    // Separate managers stand for separate programs: each opens, appends one
    // line and closes, at the same time as the others.
    constexpr int kWriters = 6;
    constexpr int kLines = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // Each writer owns a manager with no report client and logs 200 lines. Each message is 300
        // characters of one letter: a for writer 0, b for writer 1, and so on.
        writers.emplace_back([w] {
            CPHErrorManager own(nullptr);
            own.SetIds(CJXString::FromUTF8String(("writer" + std::to_string(w)).c_str()), CJXString(), CJXString());
            const CJXString message(std::wstring(300, L'a' + w).c_str());
            for (int i = 0; i < kLines; ++i)
                own.PushError(PHError(4, IPHErrorManager::ErrorTypeXml, i, CJXString(), message));
        });
    }
    for (auto& t : writers)
        t.join();
    const auto lines = LogLines();
    // 6 × 200 = 1200 lines must be there, none lost.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kLines));
    for (const auto& line : lines) {
        size_t last = line.rfind('\t');
        ASSERT_NE(last, std::string::npos);
        const std::string message = line.substr(last + 1);
        ASSERT_EQ(message.size(), 300u) << line;
        // A message of more than one letter would mean two writers' bytes were interleaved within
        // a line.
        EXPECT_EQ(message.find_first_not_of(message[0]), std::string::npos) << "mixed line: " << line;
    }
}

TEST_F(ErrorManager, StatusFileCodes)
{
    struct Case {
        std::function<void()> write;
        const char* code;
    };
    // Built outside the lambdas and captured by reference, so it lives through the loop.
    Packhall::SUpdatesResult updated(Packhall::UpdateDone, Result_t(Packhall::PHClientTypes::ResultOk));
    // Each write replaces the status file with a two-letter code. The cast value 9 and
    // ResultNotModified give "..", and a failed transfer marked too slow gives TS rather than UE.
    const Case cases[] = {
        {[] { Packhall::WriteErrorLog(Packhall::UpdateNothingNew); }, "NU"},
        {[&] { Packhall::WriteErrorLog(updated); }, "UP"},
        {[] { Packhall::WriteErrorLog(Packhall::UpdateBadAuthorization); }, "BA"},
        {[] { Packhall::WriteErrorLog(Packhall::UpdateEmptyProfile); }, "EP"},
        {[] { Packhall::WriteErrorLog(Packhall::UpdateError); }, "UE"},
        {[] { Packhall::WriteErrorLog(static_cast<Packhall::EUpdateResult>(9)); }, ".."},
        {[] { Packhall::WriteErrorLog(Result_t(Packhall::PHClientTypes::ResultOk)); }, "OK"},
        {[] { Packhall::WriteErrorLog(Result_t(Packhall::PHClientTypes::ResultRefused)); }, "NE"},
        {[] { Packhall::WriteErrorLog(Result_t(Packhall::PHClientTypes::ResultRejected)); }, "BA"},
        {[] { Packhall::WriteErrorLog(Result_t(Packhall::PHClientTypes::ResultUnavailable)); }, "IE"},
        {[] { Packhall::WriteErrorLog(Result_t(Packhall::PHClientTypes::ResultUnassigned)); }, "PE"},
        {[] { Packhall::WriteErrorLog(Result_t(Packhall::PHClientTypes::ResultFailed)); }, "UE"},
        {[] { Packhall::WriteErrorLog(Result_t(Packhall::PHClientTypes::ResultReauthorize)); }, "NR"},
        {[] { Packhall::WriteErrorLog(Result_t(Packhall::PHClientTypes::ResultNotModified)); }, ".."},
        {[] { Packhall::WriteErrorLog(Result_t(Packhall::PHClientTypes::ResultDiskFull)); }, "DE"},
        {[] {
             Result_t slow(Packhall::PHClientTypes::ResultFailed);
             slow.transferFailure = EJXTransferFailure::eTooSlow;
             Packhall::WriteErrorLog(slow);
         },
         "TS"},
    };
    for (const auto& c : cases) {
        c.write();
        // Two 32-bit characters in the machine's byte order (little-endian).
        const std::string expected = {c.code[0], 0, 0, 0, c.code[1], 0, 0, 0};
        EXPECT_EQ(ReadFile(folder / "error"), expected) << c.code;
    }
    // Only the status file is there: the temporary files were renamed.
    size_t entries = 0;
    // A leftover file whose name starts with .error would be a temporary file that was not renamed
    // over the status file.
    for (fs::directory_iterator it(folder), end; it != end; ++it)
        entries += it->path().filename().string().rfind(".error", 0) == 0;
    EXPECT_EQ(entries, 0u);

    // CleanErrorLog deletes the status file; a second call with no file there also leaves none.
    Packhall::CleanErrorLog();
    EXPECT_FALSE(fs::exists(folder / "error"));
    Packhall::CleanErrorLog();
    EXPECT_FALSE(fs::exists(folder / "error"));
}

// The log and the status file are about this user's exchanges only: they lie
// in the user's own folder, closed to the other members of the group, so
// nothing another member writes or plants there keeps them from being
// written, or shows in this user's window. What stands at their names is
// never written through.
TEST_F(ErrorManager, TheLogAndTheStatusFileAreTheUsersOwn)
{
    // Even a folder left open is closed again before it is written.
    ShareFolder(folder);
    manager.PushError(Network(7));
    Packhall::WriteErrorLog(Packhall::UpdateError);
    for (const char* name : {"error.log", "error"}) {
        // Both files must belong to the effective user and have no group or other permission bits;
        // the folder is checked the same way below.
        struct stat st {};
        ASSERT_EQ(0, ::stat((folder / name).c_str(), &st)) << name;
        EXPECT_EQ(st.st_uid, ::geteuid()) << name;
        EXPECT_EQ(st.st_mode & 077, 0u) << name;
    }
    struct stat st {};
    ASSERT_EQ(0, ::stat(folder.c_str(), &st));
    EXPECT_EQ(st.st_mode & 077, 0u);
    // Only as root can the test act as another user, who must fail both to create a FIFO in the
    // folder and to remove the status file.
    if (::geteuid() == 0) {
        EXPECT_FALSE(PackhallTest::AsOtherUser([&] {
            return ::mkfifo((folder / "planted").c_str(), 0666) == 0 || ::unlink((folder / "error").c_str()) == 0;
        }));
    }

    PackhallTest::TempDir home;
    const SVictim victim = MakeVictim(home / "private", "private bytes");
    fs::remove(folder / "error.log");
    // error.log is replaced by a symbolic link to a private file outside the folder.
    ASSERT_EQ(0, ::symlink(victim.file.c_str(), (folder / "error.log").c_str()));
    // Pushing must return without blocking, and the link and the private file must still be as
    // planted.
    EXPECT_TRUE(EndsWithoutWaiting([&] { manager.PushError(Network(7)); }, {}));
    EXPECT_TRUE(StillPlanted(EPlanted::Link, folder / "error.log", victim));
    // The status file is replaced whole, whatever stands at its name.
    fs::remove(folder / "error");
    // A link at the status file's name gets replaced by a regular file, and the file it pointed to
    // keeps its bytes.
    ASSERT_EQ(0, ::symlink(victim.file.c_str(), (folder / "error").c_str()));
    Packhall::WriteErrorLog(Packhall::UpdateError);
    EXPECT_EQ(ReadFile(victim.file), victim.bytes);
    EXPECT_FALSE(fs::is_symlink(folder / "error"));
}
