/*
 * Tests the modal alerts that are built from a Result_t or from fixed texts. With
 * PACKHALL_ALERT_RECORD set, each alert is appended to that file as one line of title, message,
 * buttons and answer separated by tabs. The answer is OK unless PACKHALL_ALERT_ANSWER or an answer
 * file says otherwise. Recorded reads and deletes the file, so each check sees only the alerts
 * since the last call, while Started reads the programs that the chosen answer started. The cases
 * check when the server's reason and body replace the fixed texts and which answer starts which
 * window.
 */
#include "Tools/PlatformSpecificFunctions/Alerts.h"

#include "Jovix/JXTimer.h"

#include "support/ChildProgram.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using namespace PackhallTest;
using Packhall::PHClientTypes::Result_t;

namespace {

class Alerts : public ::testing::Test {
protected:
    // Programs started by an alert's answer write their reports into this folder, so it must exist
    // before the first alert.
    void SetUp() override { fs::create_directories(reports); }
    // The stand-ins the code started may still be ending.
    void TearDown() override { EndSiblingStandIns(); }

    // Splits the record into lines and deletes the file, so the next call starts from an empty
    // record.
    std::vector<std::string> Recorded()
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(record));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        fs::remove(record);
        return lines;
    }

    // The stand-in programs started since the last call, as "program argument".
    std::vector<std::string> Started(size_t expected) { return TakeStartedPrograms(reports, expected); }

    // Builds a refused result with status 403 and the given texts; the defaults leave the server,
    // body and action empty.
    static Result_t MakeResult(const wchar_t* reason, const wchar_t* server = L"", const wchar_t* body = L"",
                               const wchar_t* action = L"")
    {
        Result_t r(Packhall::PHClientTypes::ResultRefused);
        r.httpStatus = 403;
        r.reason = reason;
        r.serverHeader = server;
        r.errorBody = body;
        r.actionHeader = action;
        return r;
    }

    TempDir dir;
    // Members are built in declaration order, so dir exists before record, reports and the two
    // environment values that are derived from it.
    fs::path record = dir / "alerts.txt";
    fs::path reports = dir / "reports";
    // Points the alert code at the record file for as long as the fixture lives.
    ScopedEnv recordEnv{"PACKHALL_ALERT_RECORD", (dir / "alerts.txt").string()};
    ScopedEnv reportEnv{"PACKHALL_CHILD_REPORT_DIR", (dir / "reports").string()};
};

} // namespace

TEST_F(Alerts, FixedAlertsHaveOneButton)
{
    // Four alerts with fixed texts and a single OK button. None of them starts a program, and the
    // reason in the mistyped-authorization result is not shown.
    Packhall::ShowNotFoundMessage();
    Packhall::ShowOfflineModeMessage();
    Packhall::ShowConnectToAccountMessage_CheckForUpd();
    Packhall::ShowMistypedAuthorizationMessage(MakeResult(L"ignored (KVPH)"));
    EXPECT_EQ(Recorded(), (std::vector<std::string>{
        "title=Solution not found.\tmessage=This solution is not available at the moment. Please try again later.\tbuttons=OK\tanswer=OK",
        "title=Offline mode\tmessage=Kestrova Packhall is currently in offline mode and can't download products.\tbuttons=OK\tanswer=OK",
        "title=Connect to Account\tmessage=Please connect with your Kestrova account to Check for Updates.\tbuttons=OK\tanswer=OK",
        "title=Incorrect email or password\tmessage=Please verify your account information and try again.\tbuttons=OK\tanswer=OK",
    }));
    EXPECT_TRUE(Started(0).empty());

    // Unlike the four before it, answering OK here starts the window on its account page.
    Packhall::ShowConnectToAccountMessage_download();
    EXPECT_EQ(Recorded(), std::vector<std::string>{
        "title=Connect to Account\tmessage=Please connect with your Kestrova account to download products and solutions.\tbuttons=OK\tanswer=OK"});
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHwnd KVPH_ACCOUNT"});
}

TEST_F(Alerts, ResultWithoutReasonShowsTheFixedTextsAndFallsBackOnOK)
{
    // A result with no reason keeps the fixed title and message, and with no server action, OK
    // falls back to opening the account page.
    Packhall::ShowBadAuthorizationMessage(Result_t(Packhall::PHClientTypes::ResultRejected));
    EXPECT_EQ(Recorded(), std::vector<std::string>{
        "title=Authorization failed\tmessage=Please verify your account information.\tbuttons=OK|Cancel\tanswer=OK"});
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHwnd KVPH_ACCOUNT"});

    // performAction does not carry out "Cancel current", so OK falls back to the proxy settings
    // page.
    Packhall::ShowNetworkErrorMessage(MakeResult(L"", L"", L"", L"Cancel current"));
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHwnd KVPH_PROXY"});
    // Only clears the record; these texts are checked in other tests.
    Recorded();

    // For the rest of the test the recorded answer is Cancel, which starts nothing.
    ScopedEnv cancel("PACKHALL_ALERT_ANSWER", "Cancel");
    Packhall::ShowNetworkForbiddenErrorMessage(Result_t(Packhall::PHClientTypes::ResultFailed));
    EXPECT_EQ(Recorded(), std::vector<std::string>{
        "title=Internet connection blocked\tmessage=Contact your system administrator to check your network security policy.\tbuttons=OK|Cancel\tanswer=Cancel"});
    EXPECT_TRUE(Started(0).empty());
}

TEST_F(Alerts, UnmarkedReasonIsAddedBelowTheFixedMessage)
{
    // A reason without the (KVPH) mark is appended below a rule line, with the server header, when
    // present, named before "responded". Markup in the reason is kept as given.
    Packhall::ShowNetworkErrorMessage(MakeResult(L"Forbidden", L"nginx/1.2"));
    Packhall::ShowNetworkErrorMessage(MakeResult(L"Bad <b>Gateway</b> & co"));
    EXPECT_EQ(Recorded(), (std::vector<std::string>{
        "title=Internet connection failed\tmessage=Possible reasons are incorrect network settings, firewall or proxy rules."
        "\\n_____\\nServer nginx/1.2\\nresponded: Forbidden\tbuttons=OK|Cancel\tanswer=OK",
        "title=Internet connection failed\tmessage=Possible reasons are incorrect network settings, firewall or proxy rules."
        "\\n_____\\nServer responded: Bad <b>Gateway</b> & co\tbuttons=OK|Cancel\tanswer=OK",
    }));
    // Both alerts were answered OK, and each one started the proxy page.
    EXPECT_EQ(Started(2), (std::vector<std::string>{"KVPHwnd KVPH_PROXY", "KVPHwnd KVPH_PROXY"}));
}

// A request that got no reply: the headline names the cause and the text says
// why (naming the server or the folder) and what helps. Where the network
// settings may be the cause (no answer, a slow answer: a proxy may be in the
// way) the user chooses between them and nothing; an untrusted certificate
// and a folder of the user's are not the network's, so there is only "OK". A
// failure of no known cause keeps the fixed texts.
TEST_F(Alerts, ARequestWithoutReplySaysWhy)
{
    // Each case sets the failure kind and the place where it happened; the expected texts name
    // that place.
    struct Case {
        EJXTransferFailure failure;
        const wchar_t* at;
        std::string title;
        std::string message;
        std::string buttons;
    };
    const std::string network = "Possible reasons are incorrect network settings, firewall or proxy rules.";
    const Case cases[] = {
        {EJXTransferFailure::eUntrustedCertificate, L"catalogue.example:8443", "Server certificate not trusted",
         "The certificate of the server catalogue.example:8443 is not trusted, so no connection was made.\\n"
         "If the server has a certificate authority of its own, name its certificate (a PEM file) in a "
         "\"ca-file = ...\" line of the server settings (server.conf).",
         "OK"},
        {EJXTransferFailure::eUnreachable, L"catalogue.example", "Server not reached",
         "Cannot reach the server catalogue.example: it did not answer, or its name is not known here.\\n" + network,
         "OK|Cancel"},
        {EJXTransferFailure::eTooSlow, L"catalogue.example", "Server too slow",
         "The server catalogue.example took too long to answer, so the request was given up. Please try again "
         "later.",
         "OK|Cancel"},
        {EJXTransferFailure::eLocalFolder, L"/home/anna/.local/share/Norvane/Kestrova Packhall",
         "Folder cannot be written",
         "Cannot write the folder /home/anna/.local/share/Norvane/Kestrova Packhall: the session with the server "
         "cannot be kept.",
         "OK"},
        {EJXTransferFailure::eOther, L"catalogue.example", "Internet connection failed",
         network + "\\n_____\\nThe connection to the server catalogue.example failed.", "OK|Cancel"},
    };
    // Answered with Cancel where there is a choice: no window starts, so no
    // stand-in of another test's is met.
    ScopedEnv cancel("PACKHALL_ALERT_ANSWER", "Cancel");
    for (const Case& c : cases) {
        Result_t failed(Packhall::PHClientTypes::ResultFailed);
        failed.transferFailure = c.failure;
        failed.failedAt = c.at;
        Packhall::ShowNetworkErrorMessage(failed);
        // Where the buttons are OK|Cancel the recorded answer is Cancel; with OK alone, OK is
        // recorded whatever the environment says.
        EXPECT_EQ(Recorded(), std::vector<std::string>{"title=" + c.title + "\tmessage=" + c.message + "\tbuttons=" +
                                                       c.buttons + "\tanswer=" + (c.buttons == "OK" ? "OK" : "Cancel")});
    }
    EXPECT_TRUE(Started(0).empty());
}

// "OK" on an unreachable or too slow server opens the network settings (or
// carries out the server's action); "OK" on an untrusted certificate or an
// unwritable folder starts nothing.
TEST_F(Alerts, OKOnANetworkCauseOpensTheNetworkSettings)
{
    const struct {
        EJXTransferFailure failure;
        std::vector<std::string> started;
    } cases[] = {
        {EJXTransferFailure::eUnreachable, {"KVPHwnd KVPH_PROXY"}},
        {EJXTransferFailure::eTooSlow, {"KVPHwnd KVPH_PROXY"}},
        {EJXTransferFailure::eUntrustedCertificate, {}},
        {EJXTransferFailure::eLocalFolder, {}},
    };
    for (const auto& c : cases) {
        // Labels any failure with the failure kind's number, since the loop has no other name for
        // its case.
        SCOPED_TRACE(static_cast<int>(c.failure));
        Result_t failed(Packhall::PHClientTypes::ResultFailed);
        failed.transferFailure = c.failure;
        failed.failedAt = L"catalogue.example";
        Packhall::ShowNetworkErrorMessage(failed);
        // Only clears the record; this test checks only what OK started.
        Recorded();
        EXPECT_EQ(Started(c.started.size()), c.started);
    }
}

TEST_F(Alerts, MarkedRefusalShowsTheServersWording)
{
    // Without an action: only "OK", which does nothing.
    Packhall::ShowBadAuthorizationMessage(MakeResult(L"Account locked (KVPH)", L"kv", L"Your account is locked."));
    // The marked reason becomes the title with the mark removed, keeping the blank in front of it,
    // and the body replaces the message.
    EXPECT_EQ(Recorded(), std::vector<std::string>{
        "title=Account locked \tmessage=Your account is locked.\tbuttons=OK\tanswer=OK"});
    EXPECT_TRUE(Started(0).empty());

    // With an action: "OK" and "Cancel"; "OK" carries out the action, no fallback.
    Packhall::ShowBadAuthorizationMessage(MakeResult(L"Licence expired(KVPH)", L"", L"", L"wnd KVPH_NEWS"));
    // Without a body the fixed message stays; with no blank before the mark, only the mark is
    // removed from the title.
    EXPECT_EQ(Recorded(), std::vector<std::string>{
        "title=Licence expired\tmessage=Please verify your account information.\tbuttons=OK|Cancel\tanswer=OK"});
    // OK carried out the server's action and did not fall back to the account page.
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHwnd KVPH_NEWS"});
}

TEST_F(Alerts, CustomMessageFallsBackToTheGivenTexts)
{
    // Tab, bar and backslash in the given texts are escaped in the record as \t, \| and \\, so the
    // line's separators stay unambiguous.
    Packhall::ShowCustomMessage(Result_t(Packhall::PHClientTypes::ResultFailed), CJXString(L"T"), CJXString(L"M\tx|y\\z"));
    EXPECT_EQ(Recorded(), std::vector<std::string>{"title=T\tmessage=M\\tx\\|y\\\\z\tbuttons=OK\tanswer=OK"});
    // An unmarked reason and a body still replace the given title and message.
    Packhall::ShowCustomMessage(MakeResult(L"Plain reason", L"", L"Body"), CJXString(L"T"), CJXString(L"M"));
    EXPECT_EQ(Recorded(), std::vector<std::string>{"title=Plain reason\tmessage=Body\tbuttons=OK\tanswer=OK"});
    EXPECT_TRUE(Started(0).empty());
}

TEST_F(Alerts, TheRunLoopKeepsTurningWhileAnAlertIsOpen)
{
    // With this set, the alert does not answer at once; it waits for an answer written to a file
    // named after the record with .answer appended.
    ScopedEnv wait("PACKHALL_ALERT_WAIT", "1");
    // A timer on this thread's loop answers the alert: the alert can only
    // return if the loop turned while it was open.
    struct Tick {
        fs::path answer;
        int fired = 0;
    } tick{fs::path(record.string() + ".answer")};
    // The callback counts its firings through the data pointer and, on the third, stops the timer
    // and writes Cancel as the answer. The alert can return only after the loop has fired the
    // timer three times while the alert was open.
    auto timer = IJXTimer::Create(
        [](IJXTimer* t) {
            auto* data = static_cast<Tick*>(t->GetDataPtr());
            if (++data->fired == 3) {
                t->Stop();
                WriteFile(data->answer, "Cancel");
            }
        },
        &tick);
    ASSERT_TRUE(timer->Start(10, true));
    Packhall::ShowBadAuthorizationMessage(MakeResult(L"", L"", L"", L"wnd KVPH_NEWS"));
    // Exactly three: the timer stopped itself, so no later firing ran.
    EXPECT_EQ(tick.fired, 3);
    EXPECT_EQ(Recorded(), std::vector<std::string>{
        "title=Authorization failed\tmessage=Please verify your account information.\tbuttons=OK|Cancel\tanswer=Cancel"});
    // The answer file was consumed, so no answer is left over for a later alert.
    EXPECT_FALSE(fs::exists(record.string() + ".answer"));
    EXPECT_TRUE(Started(0).empty());
}
