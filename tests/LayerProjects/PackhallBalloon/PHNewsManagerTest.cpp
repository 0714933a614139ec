#include "LayerProjects/PackhallBalloon/PHNewsManager.h"

#include "Jovix/JXLog.h"
#include "Jovix/JXRunLoop.h"
#include "support/ChildProgram.h"
#include "support/OtherUser.h"
#include "support/PlantedEntries.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>
#include <utime.h>

using namespace Packhall;
namespace fs = boost::filesystem;

namespace {

std::string NewsDocument(const std::string& messages)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PackhallDocument><News>" + messages +
           "</News></PackhallDocument>";
}

std::string Message(const std::string& url, const std::string& title, const std::string& description = "")
{
    return "<Message url=\"" + url + "\"><title>" + title + "</title><description>" + description +
           "</description></Message>";
}

struct Taken {
    std::string url, title, description;
    int type;
};

std::vector<Taken> TakeAll(IPHNewsManager& news)
{
    std::vector<Taken> out;
    while (!news.empty()) {
        std::unique_ptr<IPHNewsMessage> m = std::move(news.front());
        news.pop();
        out.push_back({JXUtf8(m->GetUrl()), JXUtf8(m->GetTitle()), JXUtf8(m->GetDescription()),
                       static_cast<int>(m->GetDescriptionType())});
    }
    return out;
}

void SetAge(const fs::path& file, int seconds)
{
    utimbuf times{};
    times.actime = times.modtime = std::time(nullptr) - seconds;
    ASSERT_EQ(0, ::utime(file.c_str(), &times));
}

class NewsTest : public ::testing::Test {
protected:
    PackhallTest::TempDir folder;
    std::unique_ptr<CPHNewsManager> Manager() { return std::make_unique<CPHNewsManager>(folder.Path()); }
};

} // namespace

TEST_F(NewsTest, LocalisedTitlesAndDescriptions)
{
    struct Case {
        const char* name;
        std::string title;
        std::string description;
        Taken expected;
    } cases[] = {
        {"en-US replaces an earlier locale",
         R"(<localizedValue locale="de-DE">Neu</localizedValue><localizedValue locale="en-US">New</localizedValue>)",
         R"(<localizedValue locale="de-DE" type="url">https://d</localizedValue><localizedValue locale="en-US" type="url">https://e</localizedValue>)",
         {"u", "New", "https://e", 1}},
        {"the walk stops at en-US",
         R"(<localizedValue locale="en-US">New</localizedValue><localizedValue locale="fr-FR">Nouveau</localizedValue>)",
         R"(<localizedValue locale="en-US" type="text">Text</localizedValue><localizedValue locale="fr-FR">Texte</localizedValue>)",
         {"u", "New", "Text", 2}},
        {"values without a locale are passed over",
         R"(<localizedValue>Nameless</localizedValue><localizedValue locale="">Empty</localizedValue>)",
         R"(<localizedValue>x</localizedValue>)", {"u", "", "", 0}},
        {"an empty first title does not count, an empty first description does",
         R"(<localizedValue locale="de-DE"></localizedValue><localizedValue locale="fr-FR">Nouveau</localizedValue>)",
         R"(<localizedValue locale="de-DE"></localizedValue><localizedValue locale="fr-FR">Texte</localizedValue>)",
         {"u", "Nouveau", "", 2}},
        {"xhtml keeps its markup; an unknown type is text",
         R"(<localizedValue locale="en-US">T</localizedValue>)",
         R"(<localizedValue locale="en-US" type="xhtml"><p>Hi <b>there</b></p></localizedValue>)",
         {"u", "T", "<p>Hi <b>there</b></p>", 3}},
        {"unknown type", R"(<localizedValue locale="en-US">T</localizedValue>)",
         R"(<localizedValue locale="en-US" type="rtf">R</localizedValue>)", {"u", "T", "R", 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackhallTest::WriteFile(folder / "News.phdx", NewsDocument(Message("u", c.title, c.description)));
        auto news = Manager();
        auto taken = TakeAll(*news);
        ASSERT_EQ(1u, taken.size());
        EXPECT_EQ(c.expected.url, taken[0].url);
        EXPECT_EQ(c.expected.title, taken[0].title);
        EXPECT_EQ(c.expected.description, taken[0].description);
        EXPECT_EQ(c.expected.type, taken[0].type);
    }
}

TEST_F(NewsTest, EveryDocumentIsConsumedInOneScanWithOneNotification)
{
    PackhallTest::WriteFile(folder / "News.phdx", NewsDocument(Message("a", "") + Message("b", "")));
    PackhallTest::WriteFile(folder / "custom_balloon.phdx", NewsDocument(Message("c", "")));
    PackhallTest::WriteFile(folder / "empty-news.phdx", NewsDocument(""));
    auto news = Manager(); // the first scan happens at creation

    struct Counter : CJXListener {
        int count = 0;
        bool OnNotify(const CJXBroadcaster*, CJXNotification* n) override
        {
            count += dynamic_cast<IPHNewsManager::CPHNewsUpdateNotification*>(n) != nullptr;
            return true;
        }
    } counter;
    news->AddListener(&counter);
    EXPECT_EQ(3u, news->size());
    EXPECT_TRUE(fs::is_empty(folder.Path()));

    // A change that brings nothing new tells nobody; one that does, tells once.
    news->OnDirectoryChange(nullptr);
    EXPECT_EQ(0, counter.count);
    PackhallTest::WriteFile(folder / "News.phdx", NewsDocument(Message("d", "")));
    news->OnDirectoryChange(nullptr);
    EXPECT_EQ(1, counter.count);
    std::vector<std::string> urls;
    for (const Taken& t : TakeAll(*news))
        urls.push_back(t.url);
    ASSERT_EQ(4u, urls.size());
    EXPECT_EQ("d", urls.back());
    news->RemoveListener(&counter);
}

// The notices of the user's own downloader and installer come from the
// user's own folder, watched beside the shared News folder; what lies in
// the shared folder under a user's name is nobody's notice.
TEST_F(NewsTest, NoticesOfTheUsersOwnProgramsAreReadAndOtherUsersAreNot)
{
    PackhallTest::TempDir own;
    fs::create_directories(folder / "1002");
    PackhallTest::WriteFile(folder / "News.phdx", NewsDocument(Message("shared", "")));
    PackhallTest::WriteFile(own / "custom_balloon.phdx", NewsDocument(Message("mine", "")));
    PackhallTest::WriteFile(folder / "1002/custom_balloon.phdx", NewsDocument(Message("theirs", "")));
    CPHNewsManager news(folder.Path(), nullptr, own.Path());
    std::vector<std::string> urls;
    for (const Taken& t : TakeAll(news))
        urls.push_back(t.url);
    EXPECT_EQ(urls, (std::vector<std::string>{"shared", "mine"}));
    EXPECT_TRUE(fs::exists(folder / "1002/custom_balloon.phdx"));
    EXPECT_FALSE(fs::exists(own / "custom_balloon.phdx"));

    // A notice written later is seen through the watch on the user's folder.
    PackhallTest::WriteFile(own / "custom_balloon.phdx", NewsDocument(Message("later", "")));
    ASSERT_TRUE(CJXRunLoop::GetCurrent()->RunUntil([&] { return !news.empty(); }, 10000));
    EXPECT_EQ(TakeAll(news).front().url, "later");
}

TEST_F(NewsTest, BadDocumentsNeverStopTheAgent)
{
    // Not XML and old: given up and removed. Not XML and just written: maybe
    // still being written, so left for a later look. A writer's hidden
    // temporary file is never touched. Too large: removed unread.
    PackhallTest::WriteFile(folder / "broken.phdx", "<PackhallDocument><News>");
    SetAge(folder / "broken.phdx", 3600);
    PackhallTest::WriteFile(folder / "growing.phdx", "<PackhallDocument><News><Message url=\"x\"");
    PackhallTest::WriteFile(folder / ".custom_balloon.phdx.AbC123", "<Packh");
    PackhallTest::WriteFile(folder / "huge.phdx",
                            NewsDocument(std::string(CPHNewsManager::kMaxDocumentSize, ' ') + Message("h", "")));
    PackhallTest::WriteFile(folder / "good.phdx", NewsDocument(Message("g", "")));
    auto news = Manager();
    EXPECT_FALSE(fs::exists(folder / "broken.phdx"));
    EXPECT_TRUE(fs::exists(folder / "growing.phdx"));
    EXPECT_TRUE(fs::exists(folder / ".custom_balloon.phdx.AbC123"));
    EXPECT_FALSE(fs::exists(folder / "huge.phdx"));
    auto taken = TakeAll(*news);
    ASSERT_EQ(1u, taken.size());
    EXPECT_EQ("g", taken[0].url);

    // Once the writer is done, the next change picks it up.
    PackhallTest::WriteFile(folder / "growing.phdx", NewsDocument(Message("x", "")));
    EXPECT_TRUE(news->Update());
    EXPECT_EQ(1u, news->size());
}

TEST_F(NewsTest, ADocumentWithoutNewsIsRemovedAndEndsTheScan)
{
    auto news = Manager();
    PackhallTest::WriteFile(folder / "other.phdx", "<PackhallDocument><AreaList/></PackhallDocument>");
    EXPECT_FALSE(news->Update());
    EXPECT_FALSE(fs::exists(folder / "other.phdx"));
    EXPECT_TRUE(news->empty());
}

// A document that cannot be removed (a folder the agent may not write) is
// consumed once: later changes of the folder do not queue it again, while a
// document written anew under its name counts as new.
TEST_F(NewsTest, ADocumentThatCannotBeRemovedIsConsumedOnce)
{
    PackhallTest::WriteFile(folder / "News.phdx", NewsDocument(Message("a", "")));
    int refusals = 0;
    CPHNewsManager news(folder.Path(), [&](const CJXSharedFolder&, const std::string&) {
        ++refusals;
        return false;
    });
    for (int change = 0; change < 3; ++change)
        news.OnDirectoryChange(nullptr);
    EXPECT_EQ(1u, news.size());
    EXPECT_EQ(1, refusals);
    EXPECT_TRUE(fs::exists(folder / "News.phdx"));

    PackhallTest::WriteFile(folder / "News.phdx", NewsDocument(Message("bb", "")));
    news.OnDirectoryChange(nullptr);
    news.OnDirectoryChange(nullptr);
    std::vector<std::string> urls;
    for (const Taken& t : TakeAll(news))
        urls.push_back(t.url);
    EXPECT_EQ((std::vector<std::string>{"a", "bb"}), urls);
}

// One document raises a bounded number of notices; the rest of its messages
// are dropped with one log line.
TEST_F(NewsTest, OneDocumentRaisesABoundedNumberOfNotices)
{
    std::string messages;
    for (int i = 0; i < 100000; ++i)
        messages += "<Message/>";
    PackhallTest::WriteFile(folder / "News.phdx", NewsDocument(messages));
    PackhallTest::WriteFile(folder / "custom_balloon.phdx", NewsDocument(Message("c", "")));
    std::vector<std::string> lines;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) { lines.push_back(line); });
    auto news = Manager();
    JXLogSetSink(nullptr);
    EXPECT_EQ(CPHNewsManager::kMaxMessagesPerDocument + 1, news->size());
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(lines[0].find(std::to_string(100000 - CPHNewsManager::kMaxMessagesPerDocument)), std::string::npos)
        << lines[0];
    EXPECT_TRUE(fs::is_empty(folder.Path()));
}

// The News folder is a drop box every member of the group writes into. A
// link planted in place of the folder (or of the user's own notice folder)
// is not listed through, so no file of the user's elsewhere is read or
// removed; a link, a hard link, a FIFO or a folder planted in it is left as
// it is, and a FIFO is never waited on.
TEST_F(NewsTest, PlantedEntriesAreNeitherFollowedNorWaitedOnNorRemoved)
{
    PackhallTest::TempDir home;
    const PackhallTest::SVictim victim =
        PackhallTest::MakeVictim(home / "private.phdx", NewsDocument(Message("secret", "private")));
    PackhallTest::WriteFile(home / "old.txt", "an old file of the user's");
    SetAge(home / "old.txt", 3600);
    SetAge(victim.file, 3600);
    PackhallTest::ShareFolder(folder.Path());
    std::vector<fs::path> planted;
    for (PackhallTest::EPlanted what : PackhallTest::kEveryPlanted) {
        planted.push_back(folder / (std::string("planted-") + PackhallTest::PlantedName(what)));
        ASSERT_TRUE(PackhallTest::Plant(what, planted.back(), victim));
    }
    const fs::path own = folder / std::to_string(::geteuid());
    ASSERT_TRUE(PackhallTest::AsOtherUser([&] { return ::symlink(home.Path().c_str(), own.c_str()) == 0; }));
    std::unique_ptr<CPHNewsManager> news;
    EXPECT_TRUE(PackhallTest::EndsWithoutWaiting([&] { news = Manager(); }, planted));
    ASSERT_TRUE(news);
    EXPECT_TRUE(news->empty());
    for (std::size_t i = 0; i < planted.size(); ++i)
        EXPECT_TRUE(PackhallTest::StillPlanted(PackhallTest::kEveryPlanted[i], planted[i], victim));
    EXPECT_TRUE(fs::exists(home / "old.txt"));

    // The whole folder a link: nothing in its target is read or removed.
    PackhallTest::TempDir shared;
    const fs::path linked = shared / "News";
    ASSERT_EQ(0, ::symlink(home.Path().c_str(), linked.c_str()));
    CPHNewsManager throughLink(linked);
    EXPECT_TRUE(throughLink.empty());
    EXPECT_EQ(PackhallTest::ReadFile(victim.file), victim.bytes);
    EXPECT_TRUE(fs::exists(home / "old.txt"));
}
