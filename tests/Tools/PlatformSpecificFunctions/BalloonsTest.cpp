#include "Tools/PlatformSpecificFunctions/Balloons.h"
#include "Tools/PlatformSpecificFunctions/PlatformCommonFunctions.h"

#include "Jovix/JXLog.h"
#include "Jovix/JX_XMLDocument.h"
#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"

#include "support/ChildProgram.h"
#include "support/OtherUser.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using namespace PackhallTest;
using Packhall::PathManager;
using Packhall::PHClientTypes::Result_t;

using PackhallTest::Utf8;

namespace {

struct Balloon {
    std::string title;
    std::string message;
    std::string url;
    std::vector<std::string> localeAndType; // of the title's and the description's value
};

class Balloons : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(reports); }
    // The stand-ins the code started may still be ending.
    void TearDown() override { EndSiblingStandIns(); }

    // The user's own notice folder in the News folder.
    static fs::path Notices()
    {
        return PathManager::ProvideUserNoticesDirectory();
    }

    // The notice documents waiting, in the order the menu-bar agent reads
    // them.
    static std::vector<fs::path> NoticeFiles()
    {
        std::vector<fs::path> files;
        for (const std::string& name : FolderNames(Notices()))
            files.push_back(Notices() / name);
        return files;
    }

    // The newest balloon document as the menu-bar agent reads it.
    Balloon Read()
    {
        const std::vector<fs::path> files = NoticeFiles();
        EXPECT_FALSE(files.empty()) << "no balloon document";
        return files.empty() ? Balloon() : Read(files.back());
    }
    Balloon Read(const fs::path& file)
    {
        Balloon b;
        std::unique_ptr<IJX_XMLDocument> doc(IJX_XMLDocument::CreateWithContentsOfFile(file));
        EXPECT_TRUE(doc) << "no readable balloon document";
        if (!doc)
            return b;
        const IJX_XMLNode* root = doc->GetRootNode();
        EXPECT_EQ(Utf8(root->GetName()), "PackhallDocument");
        const IJX_XMLNode* message = root->FindFirstNode(CJXString(L"News"))->FindFirstNode(CJXString(L"Message"));
        CJXString url;
        EXPECT_TRUE(message->GetAttribute(CJXString(L"url"), url));
        b.url = Utf8(url);
        for (const wchar_t* part : {L"title", L"description"}) {
            const IJX_XMLNode* value = message->FindFirstNode(CJXString(part))->FindFirstNode(CJXString(L"localizedValue"));
            CJXString locale, type;
            value->GetAttribute(CJXString(L"locale"), locale);
            value->GetAttribute(CJXString(L"type"), type);
            b.localeAndType.push_back(Utf8(locale) + "/" + Utf8(type));
            (part[0] == L't' ? b.title : b.message) = Utf8(value->GetCharacters());
        }
        return b;
    }

    // Waits for the menu-bar agent's start and answers its argument count.
    std::string AgentStart()
    {
        std::map<pid_t, std::string> found;
        WaitUntil([&] {
            found = ReadChildReports(reports);
            return !found.empty();
        });
        fs::remove_all(reports);
        fs::create_directories(reports);
        return found.size() == 1 ? found.begin()->second : "starts: " + std::to_string(found.size());
    }

    TempDir dir;
    fs::path reports = dir / "reports";
    ScopedEnv reportEnv{"PACKHALL_CHILD_REPORT_DIR", (dir / "reports").string()};
};

} // namespace

TEST_F(Balloons, DiskSpaceNotice)
{
    Result_t full(Packhall::PHClientTypes::ResultDiskFull);
    full.httpStatus = 1536;
    full.hostHeader = L"/";
    Packhall::ShowDriveSpaceErrorBallon(full, CJXString(L"installing"));
    Balloon b = Read();
    // One line: no line break after it.
    EXPECT_EQ(b.title, "Disk space error.");
    EXPECT_EQ(b.message, "There is insufficient free space on the drive / for installing these files. You will need "
                         "at least 2 KB of free space to complete this installation. Please free up more space and try again.");
    EXPECT_EQ(b.url, "");
    EXPECT_EQ(b.localeAndType, (std::vector<std::string>{"en-US/text", "en-US/text"}));
    EXPECT_EQ(AgentStart(), "exe=KVPHbln\nargc=0\n");

    // A volume name with format characters is inserted as it is.
    full.hostHeader = L"Data %s %n";
    Packhall::ShowDriveSpaceErrorBallon(full, CJXString(L"downloading"));
    EXPECT_NE(Read().message.find("drive Data %s %n for downloading these"), std::string::npos);
    AgentStart();

    // The size the check found missing, whole: 240 GiB is beyond a 32-bit
    // count.
    Packhall::ShowDriveSpaceErrorBallon(Packhall::checkFSSize(INT64_C(240) << 30, "/proc/package.zip"),
                                        CJXString(L"installing"));
    EXPECT_NE(Read().message.find("You will need at least 240 GB of free space"), std::string::npos);
    AgentStart();
}

TEST_F(Balloons, ResultNoticesWithFixedTexts)
{
    Packhall::ShowNetworkErrorBalloon(Result_t(Packhall::PHClientTypes::ResultFailed));
    Balloon b = Read();
    EXPECT_EQ(b.title, "Internet connection failed.");
    EXPECT_EQ(b.message, "Possible reasons are incorrect network settings, firewall or proxy rules.");
    EXPECT_EQ(b.url, "kestrovaph:ph_browse;KVPH_PROXY");
    EXPECT_EQ(b.localeAndType, (std::vector<std::string>{"en-US/text", "en-US/text"}));
    EXPECT_EQ(AgentStart(), "exe=KVPHbln\nargc=0\n");

    Result_t refused(Packhall::PHClientTypes::ResultRefused);
    refused.reason = L"Forbidden";
    refused.serverHeader = L"kv/2";
    refused.actionHeader = L"wnd KVPH_NEWS";
    Packhall::ShowNetworkForbiddenErrorBalloon(refused);
    b = Read();
    EXPECT_EQ(b.title, "Internet connection blocked.");
    EXPECT_EQ(b.message, "Contact your system administrator to check your network security policy."
                         "\n_____\nServer kv/2\nresponded: Forbidden");
    EXPECT_EQ(b.url, "phlaunch://" + PathManager::GetUserInterfaceModulePHUrl().string() + "?KVPH_NEWS");
    AgentStart();

    refused.serverHeader = L"";
    Packhall::ShowBadAuthorizationBalloon(refused);
    b = Read();
    EXPECT_EQ(b.title, "Authorization failed.");
    EXPECT_EQ(b.message, "Please verify your account information.\n_____\nServer responded: Forbidden");
    AgentStart();

    Packhall::ShowMistypedAuthorizationBalloon(Result_t(Packhall::PHClientTypes::ResultRejected));
    EXPECT_EQ(Read().title, "Incorrect email or password.");
    AgentStart();

    Packhall::ShowOfflineModeBalloon();
    b = Read();
    EXPECT_EQ(b.title, "Kestrova Packhall");
    EXPECT_EQ(b.message, "Kestrova is currently in offline mode and can't download products.");
    EXPECT_EQ(b.url, "");
    AgentStart();
}

// The downloader's notice for a package request that got no reply says why,
// under a headline that names the cause, as the alert does.
TEST_F(Balloons, ANoticeForARequestWithoutReplySaysWhy)
{
    Result_t failed(Packhall::PHClientTypes::ResultFailed);
    failed.transferFailure = EJXTransferFailure::eUntrustedCertificate;
    failed.failedAt = L"packages.example";
    Packhall::ShowNetworkErrorBalloon(failed);
    Balloon b = Read();
    EXPECT_EQ(b.title, "Server certificate not trusted.");
    EXPECT_EQ(b.message, "The certificate of the server packages.example is not trusted, so no connection was made.\n"
                         "If the server has a certificate authority of its own, name its certificate (a PEM file) in "
                         "a \"ca-file = ...\" line of the server settings (server.conf).");
    AgentStart();

    failed.transferFailure = EJXTransferFailure::eTooSlow;
    Packhall::ShowNetworkErrorBalloon(failed);
    b = Read();
    EXPECT_EQ(b.title, "Server too slow.");
    EXPECT_EQ(b.message, "The server packages.example took too long to answer, so the request was given up. Please "
                         "try again later.");
    AgentStart();
}

TEST_F(Balloons, MarkedRefusalUsesTheServersWordingAndTextsArriveUnchanged)
{
    Result_t refused(Packhall::PHClientTypes::ResultRejected);
    refused.reason = L"Licence <b>expired</b> & more (KVPH)";
    refused.errorBody = L"Renew at <a href=\"x\">shop</a> \u00fc & \"now\"";
    Packhall::ShowNetworkErrorBalloon(refused);
    Balloon b = Read();
    EXPECT_EQ(b.title, "Licence <b>expired</b> & more ");
    EXPECT_EQ(b.message, "Renew at <a href=\"x\">shop</a> \xc3\xbc & \"now\"");
    EXPECT_EQ(b.url, "");
    AgentStart();

    const std::string raw = LastNotice(Notices());
    EXPECT_EQ(raw.find("<b>"), std::string::npos) << raw;
    EXPECT_NE(raw.find("&lt;b&gt;"), std::string::npos) << raw;
    // Nothing but the document is left in the user's notice folder.
    size_t entries = 0;
    for (fs::directory_iterator it(Notices()), end; it != end; ++it)
        ++entries;
    EXPECT_EQ(entries, 1u);
}

// The notice goes into the user's own folder of the shared News folder, and
// nowhere else: a link planted in place of the News folder or of the user's
// folder is never followed (the notice is then not written; the agent still
// starts).
TEST_F(Balloons, ANoticeNeverFollowsAPlantedLink)
{
    const fs::path news = PathManager::ProvideNewsDirectory();
    const fs::path own = news / std::to_string(::geteuid());
    fs::create_directories(dir / "victim" / std::to_string(::geteuid()));
    ShareFolder(news.parent_path());
    ShareFolder(news);
    for (const fs::path& at : {own, news}) {
        SCOPED_TRACE(at.string());
        fs::remove_all(at);
        ASSERT_TRUE(AsOtherUser([&] {
            return ::symlink((at == news ? dir / "victim" : dir / "victim" / std::to_string(::geteuid())).c_str(),
                             at.c_str()) == 0;
        }));
        Packhall::ShowOfflineModeBalloon();
        AgentStart();
        EXPECT_TRUE(FolderNames(dir / "victim" / std::to_string(::geteuid())).empty());
        EXPECT_EQ(FolderNames(dir / "victim"), std::vector<std::string>{std::to_string(::geteuid())});
        fs::remove(at);
    }
}

// Each notice is a document of its own, kept until the menu-bar agent reads
// them, oldest first: notices written one after the other while no agent
// reads them are all there, in the order they were written. Their number is
// bounded: the oldest give way to new ones, with a log line.
TEST_F(Balloons, EveryNoticeIsKeptInOrderUpToABound)
{
    const Result_t failed(Packhall::PHClientTypes::ResultFailed);
    for (const wchar_t* title : {L"One", L"Two", L"Three"}) {
        Packhall::ShowCustomBalloon(failed, CJXString(title), CJXString(L"text"));
        AgentStart();
    }
    std::vector<std::string> titles;
    for (const fs::path& file : NoticeFiles())
        titles.push_back(Read(file).title);
    EXPECT_EQ(titles, (std::vector<std::string>{"One", "Two", "Three"}));

    std::vector<std::string> lines;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) { lines.push_back(line); });
    for (size_t i = 0; i < Packhall::kMaxWaitingNotices; ++i)
        Packhall::ShowCustomBalloon(failed, CJXString::FromUTF8String(std::to_string(i).c_str()), CJXString(L"text"));
    JXLogSetSink(nullptr);
    const std::vector<fs::path> files = NoticeFiles();
    ASSERT_EQ(files.size(), Packhall::kMaxWaitingNotices);
    EXPECT_EQ(Read(files.front()).title, "0");
    EXPECT_EQ(Read(files.back()).title, std::to_string(Packhall::kMaxWaitingNotices - 1));
    EXPECT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    for (const std::string& line : lines)
        EXPECT_NE(line.find("dropped unread"), std::string::npos) << line;
    EXPECT_TRUE(WaitUntil([&] { return ReadChildReports(reports).size() == Packhall::kMaxWaitingNotices; }));
}
