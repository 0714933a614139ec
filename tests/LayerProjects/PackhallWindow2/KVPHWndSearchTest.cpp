// The search index: tokenizing, matching, filtering grouped lists, building
// from the content folder and the catalogue, and the "index.txt" file.
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentLists.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWndSearch.h"

#include "Jovix/JXLog.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/SharedFiles.h"
#include "PageContentFixture.h"
#include "support/HashFlood.h"
#include "support/MemoryRise.h"
#include "support/OtherUser.h"
#include "support/PlantedEntries.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;
using namespace PageContentTest;
using Packhall::ISolutionInfo;

namespace {

class SearchIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        index().clear();
        fs::remove(KVPHWndSearch::IndexFilePath());
    }
    KVPHWndSearch& index() { return KVPHWndSearch::getInstance(); }

    // The pairs of the index in file order, as "word=identifier".
    std::vector<std::string> Pairs()
    {
        EXPECT_TRUE(index().save());
        const std::string bytes = PackhallTest::ReadFile(KVPHWndSearch::IndexFilePath());
        std::vector<std::string> pairs;
        std::size_t at = 0;
        while (at < bytes.size()) {
            const std::size_t wordEnd = bytes.find('\n', at);
            const std::size_t idEnd = bytes.find('\n', wordEnd + 1);
            pairs.push_back(bytes.substr(at, wordEnd - at) + "=" + bytes.substr(wordEnd + 1, idEnd - wordEnd - 1));
            at = idEnd + 1;
        }
        return pairs;
    }
};

std::unique_ptr<ISolutionInfo> Record(const std::string& identifier)
{
    std::unique_ptr<ISolutionInfo> record(ISolutionInfo::Create());
    record->identifier = CJXString::FromUTF8String(identifier.c_str());
    return record;
}

KVPHGroupedList List(const std::vector<std::vector<std::string>>& groups)
{
    KVPHGroupedList list;
    for (const auto& identifiers : groups) {
        KVPHGroup group;
        group.area = Record("area");
        for (const std::string& identifier : identifiers)
            group.items.push_back(list_item_copy(*Record(identifier)));
        list.push_back(std::move(group));
    }
    return list;
}

std::vector<std::vector<std::string>> Identifiers(const KVPHGroupedList& list)
{
    std::vector<std::vector<std::string>> out;
    for (const KVPHGroup& group : list) {
        out.emplace_back();
        for (const KVPHListItem& item : group.items)
            out.back().push_back(item.identifierUtf8);
    }
    return out;
}

} // namespace

TEST_F(SearchIndexTest, TokenizeSplitsAtSeparatorsFoldsAsciiAndSkipsShortWords)
{
    struct Case {
        std::string text;
        std::string identifier;
        std::vector<std::string> pairs;
    };
    const Case cases[] = {
        {"Flow-Chart (Basic), Mk 2.0", "A17", {"basic=A17", "flow-chart=A17"}},
        {"ABC abc", "X", {"abc=X"}},
        {"a,b.c:d;e?f(g)h[i]j\rk\nl\tm\"n o", "Y", {}},
        {"one,,two..three\r\nfour", "Z", {"four=Z", "one=Z", "three=Z", "two=Z"}},
        // Letters outside ASCII are not folded; a two-letter word of two-byte
        // letters is long enough.
        {"\xC3\x89t\xC3\xA9 \xC3\xA9t\xC3\xA9 \xD0\xAF\xD0\xAF", "U",
         {"\xC3\x89t\xC3\xA9=U", "\xC3\xA9t\xC3\xA9=U", "\xD0\xAF\xD0\xAF=U"}},
    };
    for (const Case& c : cases) {
        index().clear();
        index().Tokenize(c.text, c.identifier);
        EXPECT_EQ(Pairs(), c.pairs) << c.text;
    }
}

TEST_F(SearchIndexTest, PairsOfOneWordKeepTheOrderTheyWereAddedIn)
{
    index().Tokenize("ABC abc", "X");
    index().Tokenize("ABC abc", "Y");
    index().Tokenize("abc", "X");
    index().Tokenize("abc", "B");
    EXPECT_EQ(Pairs(), (std::vector<std::string>{"abc=X", "abc=Y", "abc=B"}));
    EXPECT_TRUE(index().find_match("abc", "Y"));
    EXPECT_FALSE(index().find_match("ab", "Y"));
    EXPECT_FALSE(index().find_match("ABC", "Y"));
    EXPECT_FALSE(index().find_match("abc", "y"));
}

TEST_F(SearchIndexTest, FilterKeepsOnlyMatchingItemsAndDropsEmptyGroups)
{
    index().Tokenize("Org Chart", "A1");
    index().Tokenize("Chart Flow", "B1");
    index().Tokenize("Flow", "B2");
    index().Tokenize("Chart", "\xC3\x89" "1");
    struct Case {
        std::string word;
        bool result;
        std::vector<std::vector<std::string>> left;
    };
    const std::vector<std::vector<std::string>> all = {{"A1", "A2"}, {"B1", "B2", "\xC3\x89" "1"}};
    const Case cases[] = {
        {"chart", true, {{"A1"}, {"B1", "\xC3\x89" "1"}}},
        {"CHART", true, {{"A1"}, {"B1", "\xC3\x89" "1"}}},
        {"flow", true, {{"B1", "B2"}}},
        {"", false, all},          // an empty word changes nothing
        {"or", false, {}},         // too short to be indexed
        {"org chart", false, {}},  // a separator inside: no such word
        {"nothing", false, {}},
    };
    for (const Case& c : cases) {
        KVPHGroupedList list = List(all);
        EXPECT_EQ(index().filterList(list, c.word), c.result) << c.word;
        EXPECT_EQ(Identifiers(list), c.left) << c.word;
    }
}

TEST_F(SearchIndexTest, MatchingIdentifiersAreThoseOfEveryWord)
{
    index().Tokenize("Org Chart", "A1");
    index().Tokenize("Chart Flow", "B1");
    index().Tokenize("Flow", "B2");
    struct Case {
        std::vector<std::string> words;
        std::optional<std::set<std::string>> matches;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"", ""}, std::nullopt},
        {{"CHART"}, std::set<std::string>{"A1", "B1"}},
        {{"flow", "", "chart"}, std::set<std::string>{"B1"}},
        {{"flow", "nothing"}, std::set<std::string>{}},
        {{"nothing", "flow"}, std::set<std::string>{}},
    };
    for (const Case& c : cases) {
        const auto matches = index().matchingIdentifiers(c.words);
        ASSERT_EQ(matches.has_value(), c.matches.has_value()) << ::testing::PrintToString(c.words);
        if (matches) {
            EXPECT_EQ(std::set<std::string>(matches->begin(), matches->end()), *c.matches)
                << ::testing::PrintToString(c.words);
        }
    }
}

TEST_F(SearchIndexTest, LoadReadsPairsAndIgnoresAnIncompleteLastPair)
{
    const fs::path file = KVPHWndSearch::IndexFilePath();
    struct Case {
        std::string bytes;
        std::vector<std::string> pairs;
    };
    const Case cases[] = {
        {"flow\nA17\ntree\n", {"flow=A17"}},
        {"flow\nA17\ntree", {"flow=A17"}},
        {"flow\nA17", {"flow=A17"}},
        {"", {}},
        // A carriage return stays part of the line, so such pairs never match.
        {"flow\r\nA17\r\n", {}},
    };
    for (const Case& c : cases) {
        index().Tokenize("previous", "P");
        PackhallTest::WriteFile(file, c.bytes);
        index().load();
        for (const std::string& pair : c.pairs) {
            const std::size_t eq = pair.find('=');
            EXPECT_TRUE(index().find_match(pair.substr(0, eq), pair.substr(eq + 1))) << c.bytes;
        }
        EXPECT_FALSE(index().find_match("previous", "P")) << c.bytes;
        EXPECT_FALSE(index().find_match("flow", "A17\r"));
        EXPECT_EQ(index().size(), c.bytes.find('\r') == std::string::npos ? c.pairs.size() : 1u) << c.bytes;
    }
}

TEST_F(SearchIndexTest, LoadWithoutFileKeepsTheIndexAndAnUnreadableFileEmptiesIt)
{
    index().Tokenize("kept words", "K");
    index().load();
    EXPECT_TRUE(index().find_match("kept", "K"));

    fs::create_directory(KVPHWndSearch::IndexFilePath()); // exists, cannot be read as a file
    index().load();
    EXPECT_EQ(index().size(), 0u);
    fs::remove(KVPHWndSearch::IndexFilePath());
}

TEST_F(SearchIndexTest, SaveAndLoadRoundTrip)
{
    index().Tokenize("chart flow", "A17");
    index().Tokenize("chart", "B02");
    ASSERT_TRUE(index().save());
    EXPECT_EQ(PackhallTest::ReadFile(KVPHWndSearch::IndexFilePath()), "chart\nA17\nchart\nB02\nflow\nA17\n");
    index().clear();
    index().load();
    EXPECT_TRUE(index().find_match("chart", "B02"));
    EXPECT_TRUE(index().find_match("flow", "A17"));
    EXPECT_EQ(index().size(), 3u);
}

TEST_F(SearchIndexTest, SaveLeavesOutShortWordsEmptyIdentifiersAndLineBreaks)
{
    // Loaded pairs are taken as they stand, so a file can bring any of these.
    PackhallTest::WriteFile(KVPHWndSearch::IndexFilePath(), "ab\nX\nabc\n\nword\nok\n");
    index().load();
    index().Tokenize("word", "bad\nid");
    index().Tokenize("word", "bad\rid");
    ASSERT_TRUE(index().save());
    EXPECT_EQ(PackhallTest::ReadFile(KVPHWndSearch::IndexFilePath()), "word\nok\n");
}

TEST_F(SearchIndexTest, SaveReplacesTheFileWholeByRenaming)
{
    const fs::path file = KVPHWndSearch::IndexFilePath();
    PackhallTest::WriteFile(file, "old\nOLD\n");
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    index().Tokenize("new", "NEW");
    ASSERT_TRUE(index().save());
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    // A new file took the old one's place; nothing else is left in the folder.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(PackhallTest::ReadFile(file), "new\nNEW\n");
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        entries += entry.path().filename().string().find("index") != std::string::npos;
    EXPECT_EQ(entries, 1u);
}

// A folder where the file should be (another member's, say) is moved aside
// and the index saved; where the name cannot be freed (a folder nobody may
// move) the save fails and the folder stays.
TEST_F(SearchIndexTest, SaveReplacesAFolderAtItsNameAndFailsWhereTheNameCannotBeFreed)
{
    const fs::path file = KVPHWndSearch::IndexFilePath();
    fs::create_directories(file / "inside");
    index().Tokenize("word", "W");
    EXPECT_TRUE(index().save());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    // The folder went with what it held (this user may remove it).
    for (const std::string& name : PackhallTest::FolderNames(file.parent_path()))
        EXPECT_TRUE(name == "index.txt" || name.find("index.txt") == std::string::npos) << name;

    fs::remove(file);
    fs::create_directory(file);
    PackhallTest::ScopedImmutable immutable(file);
    if (!immutable.Made())
        GTEST_SKIP() << "no immutable folders here";
    EXPECT_FALSE(index().save());
    EXPECT_TRUE(fs::is_directory(file));
    immutable.Lift();
    fs::remove(file);
}

TEST_F(SearchIndexTest, BuildsFromTheContentFolderAndTheCatalogueTitles)
{
    PackhallTest::TempDir content;
    const fs::path solution = content.Path() / "AREA1" / "A17";
    fs::create_directories(solution / "Samples");
    fs::create_directories(solution / "~Preview");
    fs::create_directories(solution / "Samples" / "Deeper");
    fs::create_directories(solution / "Broken");
    PackhallTest::WriteFile(solution / "~Index.scdx",
                            "<SolutionContentDocument><Title>Network Diagrams</Title><Keywords>topology</Keywords>"
                            "<Directory><Title>nested</Title></Directory>"
                            "<Files><File><Title>Rack Layout</Title><Description>servers</Description></File>"
                            "<File><Title>Cabling</Title></File></Files></SolutionContentDocument>");
    PackhallTest::WriteFile(solution / "Samples" / "~Index.scdx",
                            "<SolutionContentDocument><Author>Kestrova</Author></SolutionContentDocument>");
    PackhallTest::WriteFile(solution / "Samples" / "Org Chart.kvd", "x");
    PackhallTest::WriteFile(solution / "Samples" / "~tmp.kvd", "x");
    PackhallTest::WriteFile(solution / "Samples" / ".hidden", "x");
    PackhallTest::WriteFile(solution / "Samples" / "Deeper" / "Buried.kvd", "x");
    PackhallTest::WriteFile(solution / "~Preview" / "Preview Image.png", "x");
    PackhallTest::WriteFile(solution / "Loose File.kvd", "x");
    PackhallTest::WriteFile(content.Path() / "AREA1" / "~Index.scdx", "<Area><Title>areaword</Title></Area>");
    PackhallTest::WriteFile(solution / "Broken" / "~Index.scdx", "<not closed");
    Packhall::IPreferencesManager::GetInstance()->SetGallerinePath(
        CJXString::FromUTF8String((content.Str() + "/").c_str()));

    WriteCatalogue({{"AREA1", "Area", "1", ""}}, {{"B5", "1.0", "Solution", "AREA1", "Business  Process"}}, {});

    index().createIndex();
    const std::vector<std::string> expected = {
        "business=B5", "cabling=A17", "chart=A17",   "diagrams=A17", "kestrova=A17", "layout=A17",
        "network=A17", "org=A17",     "process=B5",  "rack=A17",     "servers=A17",  "topology=A17",
    };
    EXPECT_EQ(Pairs(), expected);
}

TEST_F(SearchIndexTest, FilteringAnEmptyIndexBuildsItInMemoryOnce)
{
    Packhall::IPreferencesManager::GetInstance()->SetGallerinePath(CJXString(L"/nonexistent/"));
    WriteCatalogue({{"AREA1", "Area", "1", ""}}, {{"B5", "1.0", "Solution", "AREA1", "Swimlane Charts"}}, {});
    KVPHGroupedList list = List({{"B5", "C1"}});
    EXPECT_TRUE(index().filterList(list, "Swimlane"));
    EXPECT_EQ(Identifiers(list), (std::vector<std::vector<std::string>>{{"B5"}}));
    EXPECT_FALSE(fs::exists(KVPHWndSearch::IndexFilePath())); // built in memory, not saved
}

TEST_F(SearchIndexTest, RebuildAndSaveWritesTheFileFromScratch)
{
    Packhall::IPreferencesManager::GetInstance()->SetGallerinePath(CJXString(L"/nonexistent/"));
    WriteCatalogue({{"AREA1", "Area", "1", ""}}, {{"B5", "1.0", "Solution", "AREA1", "Swimlane"}}, {});
    index().Tokenize("stale", "S");
    ASSERT_TRUE(index().rebuildAndSave());
    EXPECT_EQ(PackhallTest::ReadFile(KVPHWndSearch::IndexFilePath()), "swimlane\nB5\n");
}

// "index.txt" lies in the shared Preferences folder: whatever another member
// plants at its name is neither followed nor waited on, and a file larger
// than any real index (a catalogue of 100,000 items writes 8.5 MB) is
// refused with one log line, leaving the index empty.
TEST_F(SearchIndexTest, LoadRefusesAPlantedOrHugeIndex)
{
    using PackhallTest::EPlanted;
    const fs::path file = KVPHWndSearch::IndexFilePath();
    PackhallTest::TempDir home;
    const PackhallTest::SVictim victim = PackhallTest::MakeVictim(home / "private", "secret\nS\n");
    PackhallTest::ShareFolder(file.parent_path());
    for (EPlanted what : PackhallTest::kEveryPlanted) {
        SCOPED_TRACE(PackhallTest::PlantedName(what));
        ASSERT_TRUE(PackhallTest::Plant(what, file, victim));
        EXPECT_TRUE(PackhallTest::EndsWithoutWaiting([&] { index().load(); }, {file}));
        // A second name of the file is the file itself, read as any file.
        EXPECT_EQ(index().find_match("secret", "S"), what == EPlanted::HardLink);
        EXPECT_TRUE(PackhallTest::StillPlanted(what, file, victim));
        fs::remove(file);
    }

    PackhallTest::WriteFile(file, "secret\nS\n" + std::string(Packhall::SSharedFileLimits::kSearchIndex, 'x'));
    std::vector<std::string> lines;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) { lines.push_back(line); });
    index().load();
    JXLogSetSink(nullptr);
    EXPECT_EQ(index().size(), 0u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("index.txt"), std::string::npos) << lines[0];
}

// An index of 100,000 items holds some 555,000 pairs of some 200,000 words
// and identifiers. A file of as many pairs, or as many different words and
// identifiers, as an index may hold is read; one of more leaves the index
// empty, said once for that version of the file. A build from the content
// folder and the catalogue stops at the same bounds.
TEST_F(SearchIndexTest, AnIndexIsReadAndBuiltUpToAsManyPairsAndTextsAsAnyCatalogueHas)
{
    using Packhall::SSharedFileLimits;
    const fs::path file = KVPHWndSearch::IndexFilePath();
    // Pairs of `words` words and `identifiers` identifiers, each pair once
    // while there are enough of both.
    const auto write = [&](std::size_t count, std::size_t words, std::size_t identifiers) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += "w" + std::to_string(i % words) + "\nK" + std::to_string((i / words + i) % identifiers) + "\n";
        PackhallTest::WriteFile(file, text);
    };
    const struct {
        const char* file;
        std::size_t pairs, words, identifiers;
    } cases[] = {
        {"as many pairs as an index holds", SSharedFileLimits::kSearchIndexPairs, 1000, 1000},
        {"as many words and identifiers as an index holds", SSharedFileLimits::kSearchIndexTexts / 2,
         SSharedFileLimits::kSearchIndexTexts / 2, SSharedFileLimits::kSearchIndexTexts / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write(c.pairs, c.words, c.identifiers);
        index().load();
        EXPECT_EQ(index().size(), c.pairs);
        EXPECT_TRUE(index().find_match("w0", "K0"));

        write(c.pairs + 1, c.words + (c.words == c.pairs), c.identifiers);
        std::vector<std::string> lines;
        JXLogSetSink([&](EJXLogLevel, const std::string& line) { lines.push_back(line); });
        index().load();
        index().load();
        JXLogSetSink(nullptr);
        EXPECT_EQ(index().size(), 0u);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(file.string() + " not read: "), std::string::npos) << lines[0];
    }

    index().clear();
    std::string words;
    for (std::size_t i = 0; i < SSharedFileLimits::kSearchIndexTexts; ++i)
        words += "word" + std::to_string(i) + " ";
    index().Tokenize(words, "K");
    EXPECT_EQ(index().size(), SSharedFileLimits::kSearchIndexTexts - 1);
    EXPECT_TRUE(index().find_match("word0", "K"));
}

// "index.txt" and the index documents of the content folder may be written
// by any member: what reading them costs the window stays within a few tens
// of MB (measured in a child of its own, against a generous bound), whether
// the file is taken or refused. For each, the costliest files: as many pairs,
// elements or words as fit in its limit, and as many pairs as the index
// keeps, of as many different words and identifiers as it keeps.
TEST_F(SearchIndexTest, AMembersFileCostsTheIndexAFewTensOfMBAtMost)
{
    using Packhall::SSharedFileLimits;
    PackhallTest::TempDir content;
    const fs::path solution = content.Path() / "AREA1" / "A17";
    fs::create_directories(solution);
    Packhall::IPreferencesManager::GetInstance()->SetGallerinePath(
        CJXString::FromUTF8String((content.Str() + "/").c_str()));
    WriteCatalogue({{"AREA1", "Area", "1", ""}}, {}, {});
    const auto pairs = [](std::uint64_t size, std::size_t most, const std::function<std::string(std::size_t)>& pair) {
        std::string text;
        for (std::size_t i = 0; i < most; ++i) {
            const std::string next = pair(i);
            if (text.size() + next.size() > size)
                break;
            text += next;
        }
        return text;
    };
    const auto numbered = [](char letter, std::size_t i) {
        char text[32];
        std::snprintf(text, sizeof text, "%c%06zu", letter, i);
        return std::string(text);
    };
    struct Case {
        const char* file;
        fs::path path;
        std::function<std::string()> bytes;
        std::function<void()> read;
    };
    const Case cases[] = {
        {"a search index of as many pairs as fit in its limit", KVPHWndSearch::IndexFilePath(),
         [&] {
             return pairs(SSharedFileLimits::kSearchIndex, std::numeric_limits<std::size_t>::max(), [&](std::size_t i) {
                 return "w" + std::to_string(i % 50000) + "\n" + numbered('K', i) + "\n";
             });
         },
         [&] { index().load(); }},
        {"a search index of as many pairs as it keeps, with as many different words and identifiers",
         KVPHWndSearch::IndexFilePath(),
         [&] {
             const std::size_t texts = SSharedFileLimits::kSearchIndexTexts / 2;
             return pairs(SSharedFileLimits::kSearchIndex, SSharedFileLimits::kSearchIndexPairs, [&](std::size_t i) {
                 return numbered('w', i % texts) + "\n" + numbered('K', i / 4 % texts) + "\n";
             });
         },
         [&] { index().load(); }},
        {"an index document of as many elements as fit in its limit", solution / "~Index.scdx",
         [&] {
             std::string text = "<SolutionContentDocument><Title>flow</Title><Files>";
             while (text.size() + 4 + 64 < SSharedFileLimits::kContentIndex)
                 text += "<a/>";
             return text + "</Files></SolutionContentDocument>";
         },
         [&] { index().createIndex(); }},
        {"an index document of as many words as fit in its limit", solution / "~Index.scdx",
         [&] {
             std::string text = "<SolutionContentDocument><Keywords>";
             for (std::size_t i = 0; text.size() + 8 + 64 < SSharedFileLimits::kContentIndex; ++i)
                 text += numbered('w', i) + " ";
             return text + "</Keywords></SolutionContentDocument>";
         },
         [&] { index().createIndex(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        index().clear();
        PackhallTest::WriteFile(c.path, c.bytes());
        const PackhallTest::SMemoryRise rise = PackhallTest::MemoryRiseOf(c.read, PackhallTest::FewTensOfMiB());
        EXPECT_TRUE(rise.finished) << "ended at " << rise.peakKiB << " KiB";
        EXPECT_LE(rise.peakKiB, PackhallTest::FewTensOfMiB());
        fs::remove(c.path);
    }
}

// Any member may write "index.txt": words that the C++ library's fixed hash
// puts in one place cost the window about what ordinary words of their
// length cost. 20,000 pairs of such words (made beforehand, the same in
// every process) are loaded and 1,000 others of that hash looked up, timed
// against the same with ordinary words, in one process, the quickest of
// three runs of each.
TEST_F(SearchIndexTest, AMembersFileCostsTheIndexAboutWhatAnOrdinaryOneOfItsSizeCosts)
{
    constexpr std::size_t kPairs = 20000;
    const std::vector<std::string> crafted = PackhallTest::TextsOfOneStdHash(kPairs + 1000);
    ASSERT_TRUE(PackhallTest::ShareOneStdHash(crafted));
    const std::vector<std::string> ordinary = PackhallTest::NumberedTexts(crafted.size(), crafted[0].size(), 'w');
    const auto file = [&](const std::vector<std::string>& words) {
        std::string text;
        for (std::size_t i = 0; i < kPairs; ++i)
            text += words[i] + "\nK" + std::to_string(i) + "\n";
        return text;
    };
    const std::string craftedFile = file(crafted);
    const std::string ordinaryFile = file(ordinary);
    ASSERT_EQ(craftedFile.size(), ordinaryFile.size());
    const auto load = [&](const std::vector<std::string>& words) {
        index().load();
        ASSERT_EQ(index().size(), kPairs);
        for (std::size_t i = kPairs; i < words.size(); ++i)
            ASSERT_FALSE(index().find_match(words[i], "K0"));
    };
    const PackhallTest::STimeRatio time = PackhallTest::TimeRatioOf(
        [&] { load(crafted); }, [&] { load(ordinary); }, 3, [&](bool craftedNext) {
            PackhallTest::WriteFile(KVPHWndSearch::IndexFilePath(), craftedNext ? craftedFile : ordinaryFile);
        });
    EXPECT_LE(time.Ratio(), 10) << time.crafted << " s against " << time.ordinary << " s";
}

// Saving goes through the open Preferences folder: a link planted in place
// of that folder leads nowhere, and the user's files it points to stay.
TEST_F(SearchIndexTest, SaveNeverFollowsALinkInPlaceOfThePreferencesFolder)
{
    const fs::path folder = KVPHWndSearch::IndexFilePath().parent_path();
    PackhallTest::TempDir home;
    PackhallTest::WriteFile(home / "index.txt", "the user's own file");
    PackhallTest::ShareFolder(folder.parent_path());
    fs::remove_all(folder);
    ASSERT_TRUE(PackhallTest::AsOtherUser([&] { return ::symlink(home.Path().c_str(), folder.c_str()) == 0; }));
    index().Tokenize("word", "W");
    EXPECT_FALSE(index().save());
    EXPECT_EQ(PackhallTest::FolderNames(home.Path()), std::vector<std::string>{"index.txt"});
    EXPECT_EQ(PackhallTest::ReadFile(home / "index.txt"), "the user's own file");
}

// The content folder is walked through folder descriptors: a link to a folder
// elsewhere, at the level of an area, a solution or a folder of a solution,
// is not entered, and an index document larger than any real one is
// refused.
TEST_F(SearchIndexTest, BuildingNeverFollowsALinkAndRefusesAHugeIndexDocument)
{
    PackhallTest::TempDir content;
    PackhallTest::TempDir home;
    fs::create_directory(home / "S");
    PackhallTest::WriteFile(home / "S" / "~Index.scdx", "<SolutionContentDocument><Title>secret</Title>"
                                                        "</SolutionContentDocument>");
    PackhallTest::WriteFile(home / "S" / "~Index.scdx.kvd", "x");
    PackhallTest::WriteFile(home / "Private Notes.kvd", "x");
    const fs::path solution = content.Path() / "AREA1" / "A17";
    fs::create_directories(solution / "Samples");
    PackhallTest::WriteFile(solution / "Samples" / "Org Chart.kvd", "x");
    PackhallTest::WriteFile(solution / "~Index.scdx", "<SolutionContentDocument><Title>huge</Title>" +
                                                          std::string(Packhall::SSharedFileLimits::kContentIndex, ' ') +
                                                          "</SolutionContentDocument>");
    fs::create_directory_symlink(home.Path(), content.Path() / "AREA2");
    fs::create_directory_symlink(home / "S", content.Path() / "AREA1" / "B5");
    fs::create_directory_symlink(home.Path(), solution / "Linked");
    fs::create_symlink(home / "Private Notes.kvd", solution / "Samples" / "Notes.kvd");
    Packhall::IPreferencesManager::GetInstance()->SetGallerinePath(
        CJXString::FromUTF8String((content.Str() + "/").c_str()));
    WriteCatalogue({{"AREA1", "Area", "1", ""}}, {}, {});

    index().createIndex();
    EXPECT_EQ(Pairs(), (std::vector<std::string>{"chart=A17", "org=A17"}));
}
