// The content page of an installed item over real content folders: the exact
// HTML of its sections and entries, the section order, the thumbnail choice,
// the description (hostile markup made harmless) and content that lies
// outside the content folder left out.
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHSolutionContent.h"

#include "Jovix/JXRunLoop.h"
#include "Jovix/JX_XMLDocument.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentListGenerator.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHDescriptionHtml.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHEngine.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHInstallManager.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageRouter.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHResources.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHSyncRequest.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHText.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/SharedFiles.h"
#include "PageContentFixture.h"
#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"

#include "support/ChildProgram.h"
#include "support/MemoryRise.h"
#include "support/RecordingOpener.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace PageContentTest;
namespace fs = boost::filesystem;
using PackhallTest::WriteFile;

using PackhallTest::RecordingOpener;

namespace {

const char kHostile[] =
    "<p onclick=\"steal()\" class=\"lead\">Flow <b>charts</b><script>alert(1)</script>"
    "<a href=\"javascript:alert(2)\">x</a><a href=\" JaVaScRiPt:alert(4)\">y</a>"
    "<a href=\"https://kestrova.test/a?b=1&amp;c=2\" onmouseover=\"alert(5)\">site</a>"
    "<img src=\"data:image/png;base64,AA\" onerror=\"alert(3)\"/></p>"
    "<iframe src=\"https://evil.test/\"></iframe><form action=\"https://evil.test/\"><input name=\"q\"/></form>"
    "<div><style>body{}</style>end</div>";
const char kHostileShown[] =
    "<p>Flow <b>charts</b><a>x</a><a>y</a>"
    "<a href=\"https://kestrova.test/a?b=1&amp;c=2\">site</a><img/></p><div>end</div>";

std::string Index(const std::string& orderAttribute, const std::string& directory, const std::string& files)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SolutionContentDocument" + orderAttribute + ">" + directory +
           files + "</SolutionContentDocument>";
}

std::string Directory(const std::string& title, const std::string& description)
{
    return "<Directory><Title>" + title + "</Title><Description>" + description + "</Description></Directory>";
}

class SolutionContentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = content.Str() + "/";
        Packhall::IPreferencesManager::GetInstance()->SetGallerinePath(KVPHWide(root));
        setenv("PACKHALL_RESOURCES_DIR", PACKHALL_TEST_RESOURCES_DIR, 1);
        Item s1{"S1", "1.0", "Solution", "AREA1", "Flow", "1"};
        s1.descriptionType = "xhtml";
        s1.description = kHostile;
        Item s1Installed = s1;
        s1Installed.descriptionType = "text";
        s1Installed.description = "Installed <b>copy</b>";
        Item s2{"S2", "1.0", "Solution", "AREA1", "Maps", "2"};
        s2.descriptionType = "text";
        s2.description = "Maps & <plans>";
        WriteCatalogue({{"AREA1", "One", "1", ""}}, {s1, s2},
                       {s1Installed, {"KVORV", "4.0", "Product", "", "Orvic", "3"}});
    }
    void TearDown() override { unsetenv("PACKHALL_RESOURCES_DIR"); }

    // Writes a file of the content folder (folders made on the way).
    void Content(const std::string& relative, const std::string& bytes = "x")
    {
        fs::create_directories((content / relative).parent_path());
        WriteFile(content / relative, bytes);
    }

    // The section of one folder as GetHtmlForDirectory makes it.
    struct Section {
        int order;
        std::string tiled;
        std::string listed;
    };
    Section Build(const std::string& relative, int defaultOrder = 1000)
    {
        Section section;
        section.order = Packhall::GetHtmlForDirectory(root + relative, section.tiled, section.listed, defaultOrder);
        return section;
    }

    PackhallTest::TempDir content;
    PackhallTest::TempDir outside;
    std::string root;
};

// A path as the content page writes it into an address: every byte but
// letters, digits, "-._~" and "/" as "%" and two hexadecimal digits.
std::string Address(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("-._~/", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string Link(const std::string& path)
{
    return "<a href=\"kestrovaph:ph_open;" + Address(path) + "\">";
}

std::string Image(const std::string& path, const std::string& source, const std::string& name)
{
    return Link(path) + "<img src=\"" + source + "\" class=\"sample\" alt=\"" + name +
           "\" width=\"144\" height=\"96\"/></a>\n";
}

} // namespace

TEST_F(SolutionContentTest, PageOfAnInstalledItemWithTwoSectionsIsExact)
{
    // Charts: an index with its own order and a described file, no previews.
    Content("AREA1/S1/Charts/~Index.scdx",
            Index(" Order=\"5\"", Directory("Charts &amp; &lt;Graphs&gt;", "Org charts"),
                  "<Files><File Name=\"ORG CHART.KVD\"><Title>Org chart</Title><Description>Who's who</Description>"
                  "</File></Files>"));
    Content("AREA1/S1/Charts/Org Chart.kvd");
    // Samples: no index; its own preview; hidden and system files; a link to
    // a file outside the content folder.
    Content("AREA1/S1/Samples/It's \"here\".kvd");
    Content("AREA1/S1/Samples/~Preview/It's \"here\".kvd-144x96.png");
    for (const char* hidden : {".DS_Store", "Thumbs.db", "Desktop.ini", "~notes.txt"})
        Content(std::string("AREA1/S1/Samples/") + hidden);
    WriteFile(outside / "secret.kvd", "secret");
    fs::create_symlink(outside / "secret.kvd", content / "AREA1/S1/Samples/Escape.kvd");
    // Not sections: a folder beginning with "~", a file, an index without
    // its directory, and a link to a folder outside.
    Content("AREA1/S1/~Hidden/a.kvd");
    Content("AREA1/S1/loose.kvd");
    Content("AREA1/S1/Broken/~Index.scdx", Index("", "", ""));
    Content("AREA1/S1/Broken/b.kvd");
    fs::create_directories(outside / "Away");
    WriteFile(outside / "Away/c.kvd", "c");
    fs::create_symlink(outside / "Away", content / "AREA1/S1/Away");

    const std::string item = root + "AREA1/S1/";
    const std::string chartsHead = "<tr>\n<td class=\"lib-title\">\n<h2>Charts &amp; &lt;Graphs&gt;</h2>\n"
                                   "<span class=\"lide\">Org charts</span>\n</td>\n";
    const std::string samplesHead = "<tr>\n<td class=\"lib-title\">\n<h2>Samples</h2>\n"
                                    "<span class=\"lide\">Set of Samples</span>\n</td>\n";
    const std::string listedOpen = "<td class>\n</td>\n<td class>\n</td>\n</tr>\n<tr>\n<td colspan=\"3\">\n"
                                   "<table class=\"lsamples\">\n<tbody>\n";
    const std::string tiledOpen = "<td class=\"switch\">\n</td>\n<td class=\"switch active\">\n</td>\n</tr>\n<tr>\n"
                                  "<td colspan=\"3\">\n<div class=\"samples\">\n";
    const std::string chartsLink = Link(item + "Charts/Org Chart.kvd");
    const std::string chartsImage =
        Image(item + "Charts/Org Chart.kvd", "images/Default.ext/Default.kvd-144x96.png", "Default.kvd-144x96.png");
    const std::string quoted = item + "Samples/It's \"here\".kvd";
    const std::string samplesImage =
        Image(quoted, "images_local" + Address("AREA1/S1/Samples/~Preview/It's \"here\".kvd-144x96.png"),
              "It&apos;s &quot;here&quot;.kvd-144x96.png");
    const std::string listed =
        "<table id=\"sc_content_listed\" class=\"cnt\">\n<tbody>\n" + chartsHead + listedOpen + "<tr>\n<td>\n" +
        chartsImage + "</td>\n<td>\n<h2>\nOrg chart</h2>\n<div class=\"sde\">\nWho&apos;s who</div>\n</td>\n</tr>\n" +
        "</tbody>\n</table>\n</td>\n</tr>\n" + samplesHead + listedOpen + "<tr>\n<td>\n" + samplesImage +
        "</td>\n<td>\n<h2>\nIt&apos;s &quot;here&quot;.kvd</h2>\n<div class=\"sde\">\n</div>\n</td>\n</tr>\n" +
        "</tbody>\n</table>\n</td>\n</tr>\n</tbody>\n</table>\n";
    const std::string tiled =
        "<table id=\"sc_content_tiled\" class=\"cnt\">\n<tbody>\n" + chartsHead + tiledOpen +
        "<div class=\"sample-tiled sample\">\n<div class=\"img-sample\">\n" + chartsImage +
        "</div>\n<div class=\"sam-title\">\n" + chartsLink + "Org chart</a>\n</div>\n</div>\n" +
        "</div>\n</td>\n</tr>\n" + samplesHead + tiledOpen + "<div class=\"sample-tiled sample\">\n" +
        "<div class=\"img-sample\">\n" + samplesImage + "</div>\n<div class=\"sam-title\">\n" + Link(quoted) +
        "It&apos;s &quot;here&quot;.kvd</a>\n</div>\n</div>\n" + "</div>\n</td>\n</tr>\n</tbody>\n</table>\n";
    EXPECT_EQ(KVPHSolutionContent().GetListedAndTiledHTML(CJXString(L"S1")), listed + tiled);

    // The page: the template with the content and the catalogue's
    // description, its markup reduced to harmless formatting.
    const std::string page = KVPHSolutionContent().GetContent("S1");
    const std::string expected = StringReplace(
        StringReplace(*LoadResourceFile("Templates/get_content.html"), "##tiled_and_listed_content##", listed + tiled),
        "##desc_content##", kHostileShown);
    EXPECT_EQ(page, expected);
    for (const char* gone : {"script", "onerror", "onclick=\"steal", "javascript", "JaVaScRiPt", "data:", "iframe",
                             "<form", "<input", "onmouseover", "secret.kvd", "Escape.kvd", "Away", "loose.kvd",
                             "b.kvd", "~Hidden"})
        EXPECT_EQ(page.find(gone), std::string::npos) << gone;
}

// Catalogue text and content file names never become markup or attributes
// of the content page: a file name carrying a placeholder of the page's
// template keeps it as text, and a description carrying quotes or
// placeholders shows in the description's place only, as text.
TEST_F(SolutionContentTest, NamesAndDescriptionsCarryingPlaceholdersStayText)
{
    struct Case {
        std::string file;        // below AREA1/S1/Docs, with a preview of its own
        std::string description; // XHTML
        std::string shown;       // the description as the page holds it
    };
    const std::string breakout = "x\" id=\"inj\" style=\"position:fixed;width:100vw;height:100vh;z-index:99999\"";
    const Case cases[] = {
        {"##desc_content##.xml", "<p>" + breakout + "</p>",
         "<p>x&quot; id=&quot;inj&quot; style=&quot;position:fixed;width:100vw;height:100vh;z-index:99999&quot;</p>"},
        {"It's \"##desc_content##\".kvd", "<b>it's</b> ##tiled_and_listed_content##",
         "<b>it&apos;s</b> ##tiled_and_listed_content##"},
        {"##tiled_and_listed_content##.txt", "<i>##desc_content##</i>", "<i>##desc_content##</i>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Item s1{"S1", "1.0", "Solution", "AREA1", "Flow", "1"};
        s1.descriptionType = "xhtml";
        s1.description = c.description;
        WriteCatalogue({{"AREA1", "One", "1", ""}}, {s1}, {s1});
        fs::remove_all(content / "AREA1/S1");
        Content("AREA1/S1/Docs/" + c.file);
        Content("AREA1/S1/Docs/~Preview/" + c.file + "-144x96.png");

        const std::string page = KVPHSolutionContent().GetContent("S1");
        const std::string name = IJX_XMLDocument::EncodeXmlCharacters(KVPHWide(c.file));
        // The preview's attribute and the entry's heading hold the name.
        EXPECT_NE(page.find("class=\"sample\" alt=\"" + name + "-144x96.png\" width"), std::string::npos) << page;
        EXPECT_NE(page.find("<h2>\n" + name + "</h2>"), std::string::npos) << page;
        // The description stands once, in its place.
        const std::string placed = "<div class=\"sc-desc\">" + c.shown + "</div>";
        EXPECT_NE(page.find(placed), std::string::npos) << page;
        std::size_t times = 0;
        for (std::size_t at = page.find(c.shown); at != std::string::npos; at = page.find(c.shown, at + 1))
            ++times;
        EXPECT_EQ(times, 1u) << page;
    }
}

TEST_F(SolutionContentTest, DescriptionComesFromTheListShownAndIsEscapedAsText)
{
    // Not installed: no content, the catalogue's text escaped.
    const std::string page = KVPHSolutionContent().GetContent("S2");
    EXPECT_NE(page.find("<div class=\"sc-desc\">Maps &amp; &lt;plans&gt;</div>"), std::string::npos) << page;
    EXPECT_NE(page.find("<div class=\"sc-content\"></div>"), std::string::npos) << page;
    // Installed with an item folder but no sections: the two empty tables.
    fs::create_directories(content / "AREA1/S1");
    EXPECT_EQ(Packhall::GetListedTiledHTML(CJXString(L"S1")),
              "<table id=\"sc_content_listed\" class=\"cnt\">\n<tbody>\n</tbody>\n</table>\n"
              "<table id=\"sc_content_tiled\" class=\"cnt\">\n<tbody>\n</tbody>\n</table>\n");
    // With the installed list showing, the installed record's description.
    KVPHContentListGenerator::GetInstance()->GetContentList("menuInstalled", "");
    EXPECT_NE(KVPHSolutionContent().GetContent("S1").find("<div class=\"sc-desc\">Installed &lt;b&gt;copy&lt;/b&gt;</div>"),
              std::string::npos);
    // Unknown and unsafe identifiers: nothing at all.
    for (const char* code : {"", "NOPE", "..", "a/b"})
        EXPECT_EQ(Packhall::GetListedTiledHTML(KVPHWide(code)), "") << code;
    // No template: the fixed answer.
    setenv("PACKHALL_RESOURCES_DIR", outside.Str().c_str(), 1);
    EXPECT_EQ(KVPHSolutionContent().GetContent("S1"), "Not found resource");
}

TEST_F(SolutionContentTest, ProductWithoutAreaShowsTheSuiteFolder)
{
    Content("AREA_KVTOLLACE/KVORV/Docs/Guide.txt");
    const std::string html = Packhall::GetListedTiledHTML(CJXString(L"KVORV"));
    EXPECT_NE(html.find(root + "AREA_KVTOLLACE/KVORV/Docs/Guide.txt"), std::string::npos) << html;
    EXPECT_NE(html.find("images/Default.ext/Default.txt-144x96.png"), std::string::npos) << html;
}

TEST_F(SolutionContentTest, SectionOrderFromTheIndexDocument)
{
    struct Case {
        std::string index; // empty: no index document
        int order;
    };
    const std::string directory = Directory("T", "D");
    const Case cases[] = {
        {"", 1000},
        {Index(" Order=\"5\"", directory, ""), 5},
        {Index(" Order=\"007\"", directory, ""), 7},
        {Index(" Order=\"-3\"", directory, ""), 1000},
        {Index(" Order=\"5a\"", directory, ""), 1000},
        {Index(" Order=\"\"", directory, ""), 1000},
        {Index(" Order=\"4294967295\"", directory, ""), -1},
        {Index(" Order=\"2147483648\"", directory, ""), -2147483647 - 1},
        {Index("", "", ""), -1},
        {Index("", "<Directory><Title>T</Title></Directory>", ""), -1},
        {"<?xml version=\"1.0\"?><Other>" + directory + "</Other>", -1},
        {"not xml", -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = "F" + std::to_string(n++);
        Content(folder + "/a.kvd");
        if (!c.index.empty())
            Content(folder + "/~Index.scdx", c.index);
        const Section section = Build(folder);
        EXPECT_EQ(section.order, c.order) << c.index;
        // A section left out adds nothing.
        EXPECT_EQ(section.tiled.empty(), c.order < 0) << c.index;
        EXPECT_EQ(section.listed.empty(), c.order < 0) << c.index;
    }
}

// The index document of a folder of an installed item may have been written
// by any member: what reading it for the page costs the window stays within
// a few tens of MB (measured in a child of its own, against a generous
// bound), whether it is taken or refused. The costliest documents: as many
// elements as fit in its limit, and as many described files.
TEST_F(SolutionContentTest, AMembersIndexDocumentCostsThePageAFewTensOfMBAtMost)
{
    const std::string directory = Directory("T", "D");
    const auto filled = [&](const std::string& entry) {
        std::string files;
        const std::size_t room =
            Packhall::SSharedFileLimits::kContentIndex - Index("", directory, "<Files></Files>").size();
        while (files.size() + entry.size() <= room)
            files += entry;
        return Index("", directory, "<Files>" + files + "</Files>");
    };
    const struct {
        const char* document;
        std::string bytes;
        int order;
    } cases[] = {
        {"as many elements as fit in its limit", filled("<a/>"), -1},
        {"as many described files as fit in its limit",
         filled("<File Name=\"a.kvd\"><Title>t</Title><Description>d</Description></File>"), 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        Content("F/a.kvd");
        Content("F/~Index.scdx", c.bytes);
        ASSERT_LE(fs::file_size(content / "F/~Index.scdx"), Packhall::SSharedFileLimits::kContentIndex);
        const PackhallTest::SMemoryRise rise =
            PackhallTest::MemoryRiseOf([&] { Build("F"); }, PackhallTest::FewTensOfMiB());
        EXPECT_TRUE(rise.finished) << "ended at " << rise.peakKiB << " KiB";
        EXPECT_LE(rise.peakKiB, PackhallTest::FewTensOfMiB());
        EXPECT_EQ(Build("F").order, c.order);
    }
}

TEST_F(SolutionContentTest, ThumbnailChoice)
{
    struct Case {
        std::string entry;
        std::vector<std::string> previews;
        std::string thumbnail; // "~" stands for the folder's preview folder, "=" for the folder
    };
    const Case cases[] = {
        {"Report.CSV", {}, "images/Default.ext/Default-144x96.png"},
        {"Plan.kvd", {"Default-144x96.png"}, "images/Default.ext/Default.kvd-144x96.png"},
        {"Plan.pdf", {}, "images/Default.ext/Default-144x96.png"},
        {"Plan.pdf", {"Default-144x96.png"}, "~/Default-144x96.png"},
        {"Plan.pdf", {"Default.pdf-144x96.png", "Default-144x96.png"}, "~/Default.pdf-144x96.png"},
        {"Plan.kvd", {"Plan.kvd-144x96.png", "Default.kvd-144x96.png"}, "~/Plan.kvd-144x96.png"},
        {"README", {"Default-144x96.png"}, "~/Default-144x96.png"},
        {"Extras.v2/", {"Default.v2-144x96.png"}, "images/Default.ext/Default-144x96.png"},
        {"Extras/", {"Extras-144x96.png"}, "~/Extras-144x96.png"},
        // A drawing the page can show is its own picture, unless it has a
        // preview of its own.
        {"Shape.svg", {}, "=/Shape.svg"},
        {"Shape.svg", {"Default.svg-144x96.png", "Default-144x96.png"}, "=/Shape.svg"},
        {"Shape.SVG", {}, "images/Default.ext/Default-144x96.png"},
        {"Shape.svg", {"Shape.svg-144x96.png"}, "~/Shape.svg-144x96.png"},
        {"Icons.svg/", {}, "images/Default.ext/Default-144x96.png"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = "T" + std::to_string(n++);
        if (c.entry.back() == '/')
            fs::create_directories(content / folder / c.entry);
        else
            Content(folder + "/" + c.entry);
        for (const std::string& preview : c.previews)
            Content(folder + "/~Preview/" + preview);
        const Section section = Build(folder);
        const std::string source = c.thumbnail[0] == '~'   ? root + folder + "/~Preview" + c.thumbnail.substr(1)
                                   : c.thumbnail[0] == '=' ? root + folder + c.thumbnail.substr(1)
                                                           : c.thumbnail;
        EXPECT_NE(section.listed.find("<img src=\"" + source + "\""), std::string::npos)
            << c.entry << "\n" << section.listed;
    }
}

TEST(SolutionContentNames, HiddenAndBuiltInNames)
{
    for (const char* name : {"Desktop.ini", "a/Thumbs.db", ".DS_Store", "/x/.hidden"})
        EXPECT_TRUE(sysOrHiddenFile(name)) << name;
    for (const char* name : {"", "desktop.ini", "Thumbs.db.kvd", "a.b", "~Index.scdx"})
        EXPECT_FALSE(sysOrHiddenFile(name)) << name;
    for (const char* name : {"Default-144x96.png", "x/y/Default.xlsx-144x96.png", "Default.kvcorv-144x96.png"})
        EXPECT_TRUE(Packhall::existsInZipPackage(name)) << name;
    for (const char* name : {"Default.CSV-144x96.png", "Default.pdf-144x96.png", "default-144x96.png", ""})
        EXPECT_FALSE(Packhall::existsInZipPackage(name)) << name;
}

TEST(DescriptionHtml, TextAndAddressesAreEscapedMarkupIsReduced)
{
    using Packhall::ISolutionInfo;
    EXPECT_EQ(KVPHDescriptionHtml(CJXString(L"<b>a</b> & 'b'"), ISolutionInfo::DescriptionText),
              "&lt;b&gt;a&lt;/b&gt; &amp; &apos;b&apos;");
    EXPECT_EQ(KVPHDescriptionHtml(CJXString(L"https://x.test/?a=\"1\"&b=<2>"), ISolutionInfo::DescriptionUrl),
              "https://x.test/?a=&quot;1&quot;&amp;b=&lt;2&gt;");
    const std::pair<const char*, const char*> cases[] = {
        {"plain &amp; text", "plain &amp; text"},
        {"<P ALIGN=center>x</P>", "<p align=\"center\">x</p>"},
        {"<b>open <i>both", "<b>open <i>both</i></b>"},
        {"</div></td></table>x", "x"},
        {"<ul><li>a<li>b</ul>", "<ul><li>a<li>b</li></li></ul>"},
        {"a < b", "a &lt; b"},
        {"<!-- <script>x</script> -->y", "y"},
        {"<![CDATA[<b>]]>", "&lt;b&gt;"},
        {"<script><script>x</script>y</script>z", "z"},
        {"<a href='&#106;avascript:alert(1)'>j</a>", "<a>j</a>"},
        {"<a href=\"java&#x0A;script:alert(1)\">j</a>", "<a>j</a>"},
        {"<a href=\"vbscript:x\">v</a><a href=\"../rel#x\">r</a>", "<a>v</a><a href=\"../rel#x\">r</a>"},
        {"<a href=\"kestrovaph:ph_browse;KVPH_INSTALLED\">k</a>", "<a href=\"kestrovaph:ph_browse;KVPH_INSTALLED\">k</a>"},
        {"<img src=x onerror=alert(1)>", "<img src=\"x\"/>"},
        {"<div style=\"background:url(javascript:x)\" title='a\"b'>s</div>", "<div title=\"a&quot;b\">s</div>"},
        {"<svg><script>x</script></svg><math>m</math>t", "t"},
        {"<object data=\"x\"></object><embed src=\"x\"/><frameset></frameset>o", "o"},
        {"<custom onclick=\"x\">kept</custom>", "kept"},
        {"<br/><hr>", "<br/><hr/>"},
        // The page's own classes (its dialog backdrop, its buttons, its menu
        // entries) and ids never dress a description.
        {"<div class=\"overlay\"><div class=\"dialog\">Session expired</div></div>",
         "<div><div>Session expired</div></div>"},
        {"<a class=\"btn primary\" href=\"https://x.test/\">Install</a>", "<a href=\"https://x.test/\">Install</a>"},
        {"<span CLASS='menu-item' id=\"menuInstalled\" Class=x>m</span>", "<span>m</span>"},
        {"<p class=\"\">e</p>", "<p>e</p>"},
        {"<p/>", "<p></p>"},
        // Quotes in text are written as references: text never closes an
        // attribute value of the page it is put into.
        {"<p>x\" id=\"inj\" it's</p>", "<p>x&quot; id=&quot;inj&quot; it&apos;s</p>"},
        {"'\"'", "&apos;&quot;&apos;"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(KVPHSanitizeHtml(in), out) << in;
}

namespace {

// Clicks on links of the page, as the page sends them, and waits until the
// window has judged and opened the documents they name or told the page why
// it did not.
void ClickDocumentLinks(const std::vector<std::string>& addresses)
{
    for (const std::string& address : addresses)
        UIT_OpenExtUrl(address);
    EXPECT_TRUE(CJXRunLoop::GetMain()->RunUntil([] { return KVPHPageDocumentsUnderWay() == 0; }, 60000));
}

// What the page was told of documents not opened (the main run loop runs
// while the window opens them, and tells the page of other changes too).
std::vector<std::string> DocumentNotices(RecordingEngine& engine)
{
    std::vector<std::string> notices;
    for (const std::string& script : engine.Scripts())
        if (script.rfind("onDocumentNotOpened(", 0) == 0)
            notices.push_back(script);
    return notices;
}

} // namespace

// A document link of the content page opens only installed content.
TEST_F(SolutionContentTest, DocumentLinksOpenOnlyInstalledContent)
{
    RecordingOpener opener;
    Packhall::IPHDesktopOpener::SetInstance(&opener);
    Content("AREA1/S1/Docs/My Plan.kvd");
    WriteFile(outside / "other.kvd", "o");
    fs::create_symlink(outside / "other.kvd", content / "AREA1/S1/Docs/link.kvd");
    std::vector<std::string> links;
    for (const std::string& path : {root + "AREA1/S1/Docs/My Plan.kvd", outside.Str() + "/other.kvd",
                                    root + "AREA1/S1/Docs/link.kvd", root + "AREA1/S1/Docs/../../../" +
                                    fs::relative(outside / "other.kvd", content.Path()).string(),
                                    root + "AREA1/S1/Docs/missing.kvd"})
        links.push_back("kestrovaph:ph_open;" + StringReplace(path, " ", "%20"));
    ClickDocumentLinks(links);
    Packhall::IPHDesktopOpener::SetInstance(nullptr);
    EXPECT_EQ(opener.opened, std::vector<std::string>{root + "AREA1/S1/Docs/My Plan.kvd"});
}

// A document the user clicked that the window does not open: the page is
// told the true reason, with the document's name; one that opens tells it
// nothing.
TEST_F(SolutionContentTest, ADocumentNotOpenedTellsThePageWhy)
{
    RecordingOpener opener;
    Packhall::IPHDesktopOpener::SetInstance(&opener);
    RecordingEngine engine;
    KVPHSetEngine(&engine);
    KVPHInstallManager::getInstance()->mainBrowser = engine.browser;
    Content("AREA1/S1/Shapes/Flow.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>");
    Content("AREA1/S1/Shapes/It's.shtm", "Plain words\n<script>alert(1)</script>\n");
    Content("AREA1/S1/Shapes/ReadMe.txt", "Plain words\n");
    Content("AREA1/S1/Shapes/Folder.txt/inside.txt", "Plain words\n");
    ASSERT_EQ(::mkfifo((content / "AREA1/S1/Shapes/pipe.txt").c_str(), 0644), 0);
    WriteFile(outside / "other.txt", "Plain words\n");
    // A folder other users may write to: its documents open as private
    // copies, and the folder of the copies is another user's.
    Content("AREA1/S1/Shared/notes.txt", "Plain words\n");
    ASSERT_EQ(::chmod((content / "AREA1/S1/Shared").c_str(), 0777), 0);
    const fs::path copies = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "packhall-documents";
    fs::create_directories(copies);
    ASSERT_EQ(::chown(copies.c_str(), 12345, 12345), 0);
    std::vector<std::string> links;
    for (const std::string& path :
         {root + "AREA1/S1/Shapes/Flow.svg", root + "AREA1/S1/Shapes/It's.shtm", root + "AREA1/S1/Shapes/ReadMe.txt",
          root + "AREA1/S1/Shapes/missing.png", root + "AREA1/S1/Shapes/Folder.txt",
          root + "AREA1/S1/Shapes/pipe.txt", outside.Str() + "/other.txt", std::string("/etc/passwd"),
          root + "AREA1/S1/Shared/notes.txt"})
        links.push_back("kestrovaph:ph_open;" + Address(path));
    ClickDocumentLinks(links);
    KVPHInstallManager::getInstance()->mainBrowser = 0;
    KVPHSetEngine(nullptr);
    Packhall::IPHDesktopOpener::SetInstance(nullptr);
    fs::remove_all(copies);
    EXPECT_EQ(opener.opened, std::vector<std::string>{root + "AREA1/S1/Shapes/ReadMe.txt"});
    EXPECT_EQ(DocumentNotices(engine), (std::vector<std::string>{"onDocumentNotOpened('kind', 'Flow.svg')",
                                                          "onDocumentNotOpened('kind', 'It\\'s.shtm')",
                                                          "onDocumentNotOpened('missing', 'missing.png')",
                                                          "onDocumentNotOpened('notfile', 'Folder.txt')",
                                                          "onDocumentNotOpened('notfile', 'pipe.txt')",
                                                          "onDocumentNotOpened('outside', 'other.txt')",
                                                          "onDocumentNotOpened('outside', 'passwd')",
                                                          "onDocumentNotOpened('copies', 'notes.txt')"}));
}

// The desktop's openers are tried in turn, xdg-open then GIO's ("gio open"),
// and a document that none of them opens is told to the page as one no
// application on this computer opens. The openers and xdg-mime are played
// by stand-ins.
TEST_F(SolutionContentTest, ADocumentNoOpenerOpensIsToldToThePage)
{
    PackhallTest::TempDir desktop;
    PackhallTest::TempDir reports;
    for (const char* program : {"xdg-mime", "xdg-open", "gio"})
        PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, desktop.Path(), program);
    PackhallTest::ScopedEnv path("PATH", desktop.Str());
    PackhallTest::ScopedEnv reportEnv("PACKHALL_CHILD_REPORT_DIR", reports.Str());
    PackhallTest::ScopedEnv say("PACKHALL_CHILD_SAY", "xdg-mime=text/plain");
    PackhallTest::ScopedEnv fail("PACKHALL_CHILD_EXIT", "xdg-open=3 gio=2");
    RecordingEngine engine;
    KVPHInstallManager::getInstance()->mainBrowser = engine.browser;
    Content("AREA1/S1/Docs/ReadMe.txt", "Plain words\n");
    const std::string document = root + "AREA1/S1/Docs/ReadMe.txt";

    ClickDocumentLinks({"kestrovaph:ph_open;" + Address(document)});
    EXPECT_EQ(DocumentNotices(engine), std::vector<std::string>{"onDocumentNotOpened('noapp', 'ReadMe.txt')"});
    EXPECT_EQ(PackhallTest::TakeStartedPrograms(reports.Path(), 3),
              (std::vector<std::string>{"gio open " + document, "xdg-mime query filetype " + document,
                                        "xdg-open " + document}));

    // GIO's opener opens it: the page is told nothing.
    PackhallTest::ScopedEnv xdgFails("PACKHALL_CHILD_EXIT", "xdg-open=3");
    ClickDocumentLinks({"kestrovaph:ph_open;" + Address(document)});
    EXPECT_EQ(DocumentNotices(engine).size(), 1u);
    EXPECT_EQ(PackhallTest::TakeStartedPrograms(reports.Path(), 3),
              (std::vector<std::string>{"gio open " + document, "xdg-mime query filetype " + document,
                                        "xdg-open " + document}));
    KVPHInstallManager::getInstance()->mainBrowser = 0;
}

// The document is judged and opened away from the main thread: while
// xdg-mime (a stand-in that waits until the test lets it go) has not
// answered, the main thread goes on with its work; the answer reaches the
// page once it is there.
TEST_F(SolutionContentTest, TheWindowAnswersWhileADocumentIsJudged)
{
    PackhallTest::TempDir desktop;
    PackhallTest::TempDir started;
    PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, desktop.Path(), "xdg-mime");
    PackhallTest::ScopedEnv path("PATH", desktop.Str() + ":" + std::getenv("PATH"));
    PackhallTest::ScopedEnv startedEnv("PACKHALL_CHILD_STARTED_DIR", started.Str());
    PackhallTest::ScopedEnv go("PACKHALL_CHILD_GO", (desktop / "go").string());
    PackhallTest::ScopedEnv say("PACKHALL_CHILD_SAY", "xdg-mime=text/html");
    RecordingOpener opener;
    Packhall::IPHDesktopOpener::SetInstance(&opener);
    RecordingEngine engine;
    KVPHInstallManager::getInstance()->mainBrowser = engine.browser;
    Content("AREA1/S1/Docs/ReadMe.txt", "Plain words\n");

    // The page's click, carried out on the main thread as the page's
    // commands are.
    EXPECT_EQ(KVPHSyncRequest::Execute({"OpenExtUrl", "kestrovaph:ph_open;" + Address(root + "AREA1/S1/Docs/ReadMe.txt")}),
              "empty");
    EXPECT_EQ(engine.RunPostedTasks(), 1u);
    const bool judging =
        PackhallTest::WaitUntil([&] { return PackhallTest::FolderNames(started.Path()).size() == 1; });
    EXPECT_TRUE(judging) << "xdg-mime was not started";
    if (judging) {
        const pid_t judge = std::stoi(PackhallTest::FolderNames(started.Path())[0]);
        bool answered = false;
        CJXRunLoop::GetMain()->Post([&] { answered = true; });
        EXPECT_TRUE(CJXRunLoop::GetMain()->RunUntil([&] { return answered; }, 10000));
        EXPECT_TRUE(PackhallTest::IsProcessAlive(judge)) << "the main thread waited for xdg-mime";
        EXPECT_TRUE(DocumentNotices(engine).empty());
        EXPECT_EQ(KVPHPageDocumentsUnderWay(), 1u);
    }

    // xdg-mime answers that the text is a web page: the page is told.
    WriteFile(desktop / "go", "");
    EXPECT_TRUE(CJXRunLoop::GetMain()->RunUntil([] { return KVPHPageDocumentsUnderWay() == 0; }, 60000));
    EXPECT_EQ(DocumentNotices(engine), std::vector<std::string>{"onDocumentNotOpened('kind', 'ReadMe.txt')"});
    EXPECT_TRUE(opener.opened.empty());
    KVPHInstallManager::getInstance()->mainBrowser = 0;
    Packhall::IPHDesktopOpener::SetInstance(nullptr);
}

// Names with escapes, reserved and non-ASCII characters: each entry's link
// opens that very file, and its thumbnail is that file's preview.
TEST_F(SolutionContentTest, LinksAndThumbnailsNameTheFileShown)
{
    RecordingOpener opener;
    const std::string names[] = {"100%41.kvd", "100A.kvd", "a#b?c.kvd", "It's \"q\" & ;=+.kvd",
                                 "\xC3\x9Cn cod\xC3\xA9.kvd", "x%2F..%2Fy.kvd"};
    for (const std::string& name : names) {
        Content("AREA1/S1/Docs/" + name, name);
        Content("AREA1/S1/Docs/~Preview/" + name + "-144x96.png", "preview of " + name);
    }
    KVPHPageServices services;
    services.contentFolder = [&] { return root; };
    const KVPHPageRouter router("https://site.test/ph/", services);

    const std::string html = KVPHSolutionContent().GetListedAndTiledHTML(CJXString(L"S1"));
    // Each entry: its link's address, then its thumbnail's source.
    const std::string linkStart = "<a href=\"", imageStart = "\"><img src=\"";
    std::set<std::string> shown;
    Packhall::IPHDesktopOpener::SetInstance(&opener);
    for (std::size_t at = html.find(linkStart + "kestrovaph:"); at != std::string::npos;
         at = html.find(linkStart + "kestrovaph:", at + 1)) {
        const std::size_t addressEnd = html.find('"', at + linkStart.size());
        if (html.compare(addressEnd, imageStart.size(), imageStart) != 0)
            continue; // a title link of the tiled table
        const std::string address = html.substr(at + linkStart.size(), addressEnd - at - linkStart.size());
        const std::size_t sourceStart = addressEnd + imageStart.size();
        const std::string source = html.substr(sourceStart, html.find('"', sourceStart) - sourceStart);
        opener.opened.clear();
        ClickDocumentLinks({address});
        if (opener.opened.size() != 1) {
            ADD_FAILURE() << address << " opened " << opener.opened.size();
            continue;
        }
        const std::string path = opener.opened[0];
        shown.insert(path);
        const std::optional<KVPHResponse> thumbnail = router.Route({1, "https://site.test/ph/" + source, "GET", "", ""});
        ASSERT_TRUE(thumbnail) << source;
        EXPECT_EQ(thumbnail->data, "preview of " + path.substr(path.rfind('/') + 1)) << source;
    }
    Packhall::IPHDesktopOpener::SetInstance(nullptr);
    std::set<std::string> expected;
    for (const std::string& name : names)
        expected.insert(root + "AREA1/S1/Docs/" + name);
    EXPECT_EQ(shown, expected) << html;
}

// Descriptions come from the server and from the shared Available folder:
// the sanitizer's work grows with the length of its input, whatever the
// input. Closing tags that match no open element ("</i>" after many "<b>")
// and closing tags that end many elements at once each cost a few steps of
// the stack of open elements, not a walk through all of it.
TEST(DescriptionHtml, TheWorkGrowsWithTheLengthOfTheInput)
{
    const std::size_t n = 100000;
    std::string opened, unmatched, closed;
    for (std::size_t i = 0; i < n; ++i) {
        opened += "<b>";
        unmatched += "</i>";
        closed += "</b>";
    }
    struct Case {
        const char* name;
        std::string html;
    };
    const Case cases[] = {
        {"unmatched closing tags", opened + unmatched},
        {"one closing tag for many elements", "<i>" + opened + "</i>" + closed},
        {"both, interleaved", opened + unmatched + closed + "<i>" + opened + "</i>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t steps = 0;
        const std::string out = KVPHSanitizeHtml(c.html, steps);
        EXPECT_LE(steps, 4 * n);
        EXPECT_EQ(out.size() % 7, 0u); // only balanced "<b>"/"<i>" pairs are left
    }
    // Nesting within a normal depth comes out as before.
    EXPECT_EQ(KVPHSanitizeHtml("<i>" + std::string("<b>x") + "</i>y"), "<i><b>x</b></i>y");
}

namespace {

// How deep the elements of sanitized HTML nest, and how many of those that
// make their text larger (each a size step above its parent's) nest.
struct SNesting {
    std::size_t depth = 0;
    std::size_t enlarging = 0;
};

SNesting NestingOf(const std::string& html)
{
    static const std::set<std::string> larger = {"big", "h1", "h2", "h3"};
    static const std::set<std::string> empty = {"br", "hr", "img"};
    SNesting deepest;
    std::vector<std::string> open;
    std::size_t enlarging = 0;
    for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        const bool closing = html[at + 1] == '/';
        const std::size_t start = at + (closing ? 2 : 1);
        const std::string name = html.substr(start, html.find_first_of(" />", start) - start);
        if (closing) {
            EXPECT_FALSE(open.empty()) << html;
            if (open.empty())
                break;
            EXPECT_EQ(open.back(), name) << html;
            enlarging -= larger.count(open.back());
            open.pop_back();
        } else if (!empty.count(name)) {
            open.push_back(name);
            enlarging += larger.count(name);
            deepest.depth = std::max(deepest.depth, open.size());
            deepest.enlarging = std::max(deepest.enlarging, enlarging);
        }
    }
    EXPECT_TRUE(open.empty()) << html;
    return deepest;
}

// The text of HTML without its tags.
std::string TextOf(const std::string& html)
{
    std::string text;
    bool inTag = false;
    for (char c : html) {
        if (c == '<' || c == '>')
            inTag = c == '<';
        else if (!inTag)
            text += c;
    }
    return text;
}

std::string Repeated(const std::string& text, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

} // namespace

// A description's markup keeps the page's layout bounded: elements nest a
// few levels deep at most, and text grows larger a couple of steps at most
// (200 nested "<big>" once made the page take seconds to lay the
// description out). Tags beyond that are dropped, never their text; a
// closing tag of a dropped element closes nothing that was kept.
TEST(DescriptionHtml, NestingIsBoundedAndTextIsKept)
{
    const std::size_t n = 200;
    struct Case {
        const char* what;
        std::string html;
    };
    const Case cases[] = {
        {"nested big", Repeated("<big>", n) + "large" + Repeated("</big>", n) + " after"},
        {"nested headings", Repeated("<h1>a", n) + Repeated("</h1>", n)},
        {"big in other elements", Repeated("<div><big><span>w</span>", n) + Repeated("</big></div>", n)},
        {"unclosed list items", "<ul>" + Repeated("<li>item", n) + "</ul>"},
        {"nested tables", Repeated("<table><tr><td>", n) + "cell" + Repeated("</td></tr></table>", n)},
        {"nested without closing", Repeated("<b><i>", n) + "end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = KVPHSanitizeHtml(c.html);
        const SNesting nesting = NestingOf(out);
        EXPECT_LE(nesting.depth, 16u);
        EXPECT_LE(nesting.enlarging, 2u);
        EXPECT_EQ(TextOf(out), TextOf(c.html));
    }
    // Dropped elements' closing tags: the text after them stays where it was.
    EXPECT_EQ(KVPHSanitizeHtml("<i>" + Repeated("<big>", 5) + "x" + Repeated("</big>", 5) + "y</i>z"),
              "<i><big><big>x</big></big>y</i>z");
    // What a description really holds comes out as it is.
    const std::string usual = "<div><h2>Shapes</h2><table><tr><td><ul><li><p><b><i>Flow <big>charts</big></i></b>"
                              "</p></li></ul></td></tr></table></div>";
    EXPECT_EQ(KVPHSanitizeHtml(usual), usual);
}
