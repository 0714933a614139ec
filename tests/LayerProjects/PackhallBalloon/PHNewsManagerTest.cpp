#include "LayerProjects/PackhallBalloon/PHNewsManager.h"

#include "Jovix/JXLog.h"
#include "Jovix/JXRunLoop.h"
#include "support/ChildProgram.h"
#include "support/OtherUser.h"
#include "support/PlantedEntries.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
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

std::vector<std::string> Urls(IPHNewsManager& news)
{
    std::vector<std::string> urls;
    for (const Taken& t : TakeAll(news))
        urls.push_back(t.url);
    return urls;
}

// Writes the news document as the user's update checker does: whole, renamed
// into place.
void RenewNews(const fs::path& folder, const std::string& messages)
{
    PackhallTest::WriteFile(folder / ".News.phdx.new", NewsDocument(messages));
    fs::rename(folder / ".News.phdx.new", folder / "News.phdx");
}

// The user's own news folder (the news of the user's update check), notice
// folder and state folder (which remembers the news shown).
class NewsTest : public ::testing::Test {
protected:
    PackhallTest::TempDir folder;
    PackhallTest::TempDir own;
    PackhallTest::TempDir state;
    std::unique_ptr<CPHNewsManager> Manager()
    {
        return std::make_unique<CPHNewsManager>(folder.Path(), own.Path(), state / "NewsShown");
    }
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
        PackhallTest::WriteFile(own / "custom_balloon.phdx", NewsDocument(Message("u", c.title, c.description)));
        auto news = Manager();
        auto taken = TakeAll(*news);
        ASSERT_EQ(1u, taken.size());
        EXPECT_EQ(c.expected.url, taken[0].url);
        EXPECT_EQ(c.expected.title, taken[0].title);
        EXPECT_EQ(c.expected.description, taken[0].description);
        EXPECT_EQ(c.expected.type, taken[0].type);
    }
}

// One scan takes the news document's messages, then every notice of the
// user's own folder, oldest (first in name order) first, and tells once. The
// notices are removed, the news document stays (the next check renews it).
TEST_F(NewsTest, OneScanTakesTheNewsThenEveryNoticeInOrderWithOneNotification)
{
    RenewNews(folder.Path(), Message("a", "") + Message("b", ""));
    PackhallTest::WriteFile(own / "custom_balloon.3.phdx", NewsDocument(Message("c3", "")));
    PackhallTest::WriteFile(own / "custom_balloon.1.phdx", NewsDocument(Message("c1", "")));
    PackhallTest::WriteFile(own / "custom_balloon.2.phdx", NewsDocument(Message("c2", "")));
    PackhallTest::WriteFile(own / "empty-news.phdx", NewsDocument(""));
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
    EXPECT_EQ(Urls(*news), (std::vector<std::string>{"a", "b", "c1", "c2", "c3"}));
    EXPECT_TRUE(fs::is_empty(own.Path()));
    EXPECT_TRUE(fs::exists(folder / "News.phdx"));

    // A change that brings nothing new tells nobody; one that does, tells once.
    news->OnDirectoryChange(nullptr);
    EXPECT_EQ(0, counter.count);
    PackhallTest::WriteFile(own / "custom_balloon.4.phdx", NewsDocument(Message("d", "")));
    news->OnDirectoryChange(nullptr);
    EXPECT_EQ(1, counter.count);
    EXPECT_EQ(Urls(*news), std::vector<std::string>{"d"});
    news->RemoveListener(&counter);
}

// Everything the agent took was shown: each message taken from the queue
// is reported as shown, its url answered.
std::vector<std::string> ShowAll(IPHNewsManager& news)
{
    std::vector<std::string> urls;
    while (!news.empty()) {
        std::unique_ptr<IPHNewsMessage> m = std::move(news.front());
        news.pop();
        news.MessageTaken(*m, true);
        urls.push_back(JXUtf8(m->GetUrl()));
    }
    return urls;
}

// Each message of the news document is shown once: a renewed document shows
// only its new messages, an agent started again shows none of them again,
// and a user who was shown many more news since is still not shown the
// present ones again.
TEST_F(NewsTest, EachNewsMessageIsShownOnce)
{
    RenewNews(folder.Path(), Message("a", "A") + Message("b", "B"));
    auto mine = Manager();
    EXPECT_EQ(ShowAll(*mine), (std::vector<std::string>{"a", "b"}));

    RenewNews(folder.Path(), Message("b", "B") + Message("c", "C") + Message("c", "C"));
    EXPECT_TRUE(mine->Update());
    EXPECT_EQ(ShowAll(*mine), std::vector<std::string>{"c"});
    EXPECT_FALSE(mine->Update()) << "an unchanged document is not read again";

    mine.reset();
    EXPECT_TRUE(Manager()->empty()) << "the news shown are remembered in the user's own state";
    RenewNews(folder.Path(), Message("a", "A") + Message("b", "B") + Message("c", "C"));
    EXPECT_TRUE(Manager()->empty()) << "the news of an earlier document are remembered too";

    // Many news later, the present document's messages are still known.
    for (size_t round = 0; round < CPHNewsManager::kMaxRememberedNews / 10; ++round) {
        std::string messages;
        for (int i = 0; i < 15; ++i)
            messages += Message("n" + std::to_string(round) + "-" + std::to_string(i), "");
        RenewNews(folder.Path(), messages + Message("c", "C"));
        EXPECT_EQ(ShowAll(*Manager()).size(), 15u) << round;
    }
    const std::string shown = PackhallTest::ReadFile(state / "NewsShown");
    EXPECT_EQ(static_cast<size_t>(std::count(shown.begin(), shown.end(), '\n')), CPHNewsManager::kMaxRememberedNews);
}

// A news message is remembered as shown when the agent reports it shown, not
// when it is queued: news still queued when the agent ends, and those taken
// while nothing could show them, come again at the next start. A renewed
// document does not queue again what still waits in the queue.
TEST_F(NewsTest, NewsAreRememberedWhenShownNotWhenQueued)
{
    RenewNews(folder.Path(), Message("a", "A") + Message("b", "B") + Message("c", "C"));
    EXPECT_EQ(Manager()->size(), 3u);
    EXPECT_FALSE(fs::exists(state / "NewsShown")) << "nothing was shown yet";

    auto news = Manager();
    ASSERT_EQ(news->size(), 3u) << "the news queued when the agent ended come again";
    // "a" is shown, "b" taken without a notification service, "c" still
    // waits when the document is renewed.
    for (bool shown : {true, false}) {
        std::unique_ptr<IPHNewsMessage> m = std::move(news->front());
        news->pop();
        news->MessageTaken(*m, shown);
    }
    RenewNews(folder.Path(), Message("a", "A") + Message("b", "B") + Message("c", "C") + Message("d", "D"));
    EXPECT_TRUE(news->Update());
    EXPECT_EQ(ShowAll(*news), (std::vector<std::string>{"c", "b", "d"}));
    news.reset();
    EXPECT_TRUE(Manager()->empty());

    // The agent's own notices and those of the user's programs are not news
    // and are never remembered.
    news = Manager();
    news->AddMessage(CJXString(L"a"), CJXString(L"A"), CJXString(), IPHNewsMessage::DescriptionNone);
    const std::string before = PackhallTest::ReadFile(state / "NewsShown");
    EXPECT_EQ(ShowAll(*news), std::vector<std::string>{"a"});
    EXPECT_EQ(PackhallTest::ReadFile(state / "NewsShown"), before);
}

// The notices of the user's own downloader and installer come from the
// user's own notice folder, watched beside the news folder; what lies in
// the news folder but the news document is nobody's notice.
TEST_F(NewsTest, NoticesOfTheUsersOwnProgramsAreReadAndOtherUsersAreNot)
{
    fs::create_directories(folder / "1002");
    RenewNews(folder.Path(), Message("shared", ""));
    PackhallTest::WriteFile(own / "custom_balloon.phdx", NewsDocument(Message("mine", "")));
    PackhallTest::WriteFile(folder / "1002/custom_balloon.phdx", NewsDocument(Message("theirs", "")));
    PackhallTest::WriteFile(folder / "custom_balloon.phdx", NewsDocument(Message("dropped", "")));
    auto news = Manager();
    EXPECT_EQ(Urls(*news), (std::vector<std::string>{"shared", "mine"}));
    EXPECT_TRUE(fs::exists(folder / "1002/custom_balloon.phdx"));
    EXPECT_TRUE(fs::exists(folder / "custom_balloon.phdx"));
    EXPECT_FALSE(fs::exists(own / "custom_balloon.phdx"));

    // A notice written later is seen through the watch on the user's folder.
    PackhallTest::WriteFile(own / "custom_balloon.phdx", NewsDocument(Message("later", "")));
    ASSERT_TRUE(CJXRunLoop::GetCurrent()->RunUntil([&] { return !news->empty(); }, 10000));
    EXPECT_EQ(TakeAll(*news).front().url, "later");
}

TEST_F(NewsTest, BadDocumentsNeverStopTheAgent)
{
    // Not XML and old: given up and removed. Not XML and just written: maybe
    // still being written, so left for a later look. A writer's hidden
    // temporary file is never touched. Too large: removed unread.
    PackhallTest::WriteFile(own / "broken.phdx", "<PackhallDocument><News>");
    SetAge(own / "broken.phdx", 3600);
    PackhallTest::WriteFile(own / "growing.phdx", "<PackhallDocument><News><Message url=\"x\"");
    PackhallTest::WriteFile(own / ".custom_balloon.phdx.AbC123", "<Packh");
    PackhallTest::WriteFile(own / "huge.phdx",
                            NewsDocument(std::string(CPHNewsManager::kMaxDocumentSize, ' ') + Message("h", "")));
    PackhallTest::WriteFile(own / "good.phdx", NewsDocument(Message("g", "")));
    auto news = Manager();
    EXPECT_FALSE(fs::exists(own / "broken.phdx"));
    EXPECT_TRUE(fs::exists(own / "growing.phdx"));
    EXPECT_TRUE(fs::exists(own / ".custom_balloon.phdx.AbC123"));
    EXPECT_FALSE(fs::exists(own / "huge.phdx"));
    auto taken = TakeAll(*news);
    ASSERT_EQ(1u, taken.size());
    EXPECT_EQ("g", taken[0].url);

    // A news document that is no document is passed over, and left as it
    // is for the next check to renew.
    PackhallTest::WriteFile(folder / "News.phdx", "<PackhallDocument><News>");
    SetAge(folder / "News.phdx", 3600);
    EXPECT_FALSE(news->Update());
    EXPECT_TRUE(fs::exists(folder / "News.phdx"));

    // Once the writer is done, the next change picks it up.
    PackhallTest::WriteFile(own / "growing.phdx", NewsDocument(Message("x", "")));
    EXPECT_TRUE(news->Update());
    EXPECT_EQ(1u, news->size());
}

TEST_F(NewsTest, ADocumentWithoutNewsIsRemovedAndEndsTheScan)
{
    auto news = Manager();
    PackhallTest::WriteFile(own / "other.phdx", "<PackhallDocument><AreaList/></PackhallDocument>");
    EXPECT_FALSE(news->Update());
    EXPECT_FALSE(fs::exists(own / "other.phdx"));
    EXPECT_TRUE(news->empty());
}

// A document that cannot be removed (a folder the agent may not write) is
// consumed once: later changes of the folder do not queue it again, while a
// document written anew under its name counts as new.
TEST_F(NewsTest, ADocumentThatCannotBeRemovedIsConsumedOnce)
{
    PackhallTest::WriteFile(own / "custom_balloon.phdx", NewsDocument(Message("a", "")));
    int refusals = 0;
    CPHNewsManager news(folder.Path(), own.Path(), fs::path(), [&](const CJXSharedFolder&, const std::string&) {
        ++refusals;
        return false;
    });
    for (int change = 0; change < 3; ++change)
        news.OnDirectoryChange(nullptr);
    EXPECT_EQ(1u, news.size());
    EXPECT_EQ(1, refusals);
    EXPECT_TRUE(fs::exists(own / "custom_balloon.phdx"));

    PackhallTest::WriteFile(own / "custom_balloon.phdx", NewsDocument(Message("bb", "")));
    news.OnDirectoryChange(nullptr);
    news.OnDirectoryChange(nullptr);
    EXPECT_EQ((std::vector<std::string>{"a", "bb"}), Urls(news));
}

// One document raises a bounded number of notices; the rest of its messages
// are dropped with one log line, said once for the news document however
// often the folder changes.
TEST_F(NewsTest, OneDocumentRaisesABoundedNumberOfNotices)
{
    std::string messages;
    for (int i = 0; i < 100000; ++i)
        messages += "<Message url=\"" + std::to_string(i) + "\"/>";
    RenewNews(folder.Path(), messages);
    PackhallTest::WriteFile(own / "custom_balloon.phdx", NewsDocument(Message("c", "")));
    std::vector<std::string> lines;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) { lines.push_back(line); });
    auto news = Manager();
    news->OnDirectoryChange(nullptr);
    JXLogSetSink(nullptr);
    EXPECT_EQ(CPHNewsManager::kMaxMessagesPerDocument + 1, news->size());
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(lines[0].find(std::to_string(100000 - CPHNewsManager::kMaxMessagesPerDocument)), std::string::npos)
        << lines[0];
    EXPECT_TRUE(fs::is_empty(own.Path()));
}

// Whatever stands at the news document's name that is no plain file of one
// name (a link or a hard link to a file of the user's, a FIFO, a folder) is
// neither read nor followed, never waited on, and left as it is; a link in
// place of the folder is not listed through, so no file of the user's
// elsewhere is read or removed.
TEST_F(NewsTest, PlantedEntriesAreNeitherFollowedNorWaitedOnNorRemoved)
{
    PackhallTest::TempDir home;
    const PackhallTest::SVictim victim =
        PackhallTest::MakeVictim(home / "private.phdx", NewsDocument(Message("secret", "private")));
    PackhallTest::WriteFile(home / "News.phdx", NewsDocument(Message("secret too", "private")));
    SetAge(home / "News.phdx", 3600);
    SetAge(victim.file, 3600);
    PackhallTest::ShareFolder(folder.Path());
    const fs::path at = folder / "News.phdx";
    for (PackhallTest::EPlanted what : PackhallTest::kEveryPlanted) {
        SCOPED_TRACE(PackhallTest::PlantedName(what));
        ASSERT_TRUE(PackhallTest::Plant(what, at, victim));
        std::unique_ptr<CPHNewsManager> news;
        EXPECT_TRUE(PackhallTest::EndsWithoutWaiting([&] { news = Manager(); }, {at}));
        ASSERT_TRUE(news);
        EXPECT_TRUE(news->empty());
        EXPECT_TRUE(PackhallTest::StillPlanted(what, at, victim));
        fs::remove_all(at);
    }

    // The whole folder a link: nothing in its target is read or removed.
    PackhallTest::TempDir shared;
    const fs::path linked = shared / "News";
    ASSERT_EQ(0, ::symlink(home.Path().c_str(), linked.c_str()));
    CPHNewsManager throughLink(linked, own.Path());
    EXPECT_TRUE(throughLink.empty());
    EXPECT_EQ(PackhallTest::ReadFile(victim.file), victim.bytes);
    EXPECT_TRUE(fs::exists(home / "News.phdx"));
}
