// The page URL router, without an engine: one table of requests with the
// service each one reaches, the arguments it hands over, and the answer.
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageRouter.h"

#include "ZipTestPackage.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

using PackhallTest::TempDir;

namespace {

// Every address the router answers must start with this prefix; the cases build their URLs by
// appending to it, and the content security policy test expects it in each source list.
const std::string kSitePrefix = "https://site.test/ph/";
// The origin counted as the page's own; the cases show that another host, an added port (":8443"),
// plain http or an empty origin each get 403 for a command.
const std::string kOrigin = "https://site.test";

// Creates any missing parent folders before writing, so SetUp can lay out nested template and
// content paths with one call each.
void Put(const boost::filesystem::path& path, const std::string& bytes)
{
    boost::filesystem::create_directories(path.parent_path());
    PackhallTest::WriteFile(path, bytes);
}

// The separator goes before every part but the first, so {} gives "" and {"", "A", ""} gives
// "|A|", which lets the expected call strings show empty arguments.
std::string Join(const std::vector<std::string>& parts)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : "|") + parts[i];
    return text;
}

// Services that record every call as "service(arg|arg)" and answer what the
// test asks for.
struct Recorder {
    // Cleared by the tests before each route, so an expectation compares only the services one
    // request reached, in the order reached.
    std::vector<std::string> calls;
    // The lambdas read this and htmlAnswer when called, not when Services() builds them;
    // EmptyResultsAreNotSent clears both to make every service return "".
    std::string commandAnswer = "empty";
    std::string htmlAnswer = "<p>html</p>";
    // Returned by openURL; false makes the router answer an own link with the error_open_url.htm
    // template.
    bool openSucceeds = true;
    // Set by SetUp to the gallerine folder with a trailing "/"; local image addresses are looked
    // up under what the contentFolder service returns.
    std::string contentFolder;

    // Each lambda captures this, so the Recorder must outlive every router built from the returned
    // services.
    KVPHPageServices Services()
    {
        KVPHPageServices s;
        // Arguments are joined with "|", so "request?A&&B" shows as "execute(A||B)" and a request
        // without a query as "execute()".
        s.executeCommand = [this](const std::vector<std::string>& args) {
            calls.push_back("execute(" + Join(args) + ")");
            return commandAnswer;
        };
        // Menu and search are always joined by "|", so a list without a query shows as
        // "contentList(|)".
        s.contentList = [this](const std::string& menu, const std::string& search) {
            calls.push_back("contentList(" + menu + "|" + search + ")");
            return htmlAnswer;
        };
        s.initialContent = [this] {
            calls.push_back("initialContent()");
            // The answer holds a ##s_col## placeholder; the main page case expects it untouched,
            // because the router fills the body's placeholders in one pass.
            return std::string("<div>middle ##s_col##</div>");
        };
        s.areaDescription = [this](const std::string& area) {
            calls.push_back("areaDescription(" + area + ")");
            return htmlAnswer;
        };
        s.solutionContent = [this](const std::string& item) {
            calls.push_back("solutionContent(" + item + ")");
            return htmlAnswer;
        };
        s.openURL = [this](const std::string& address) {
            calls.push_back("openURL(" + address + ")");
            return openSucceeds;
        };
        // Not recorded, so local image lookups never appear in calls and image rows expect an
        // empty call list.
        s.contentFolder = [this] { return contentFolder; };
        return s;
    }
};

// Builds two temporary trees, resources and content, and points PACKHALL_RESOURCES_DIR at the
// first. The router finds the templates after it is built, which is why
// MainPageNeedsItsFourTemplates can remove one and see the main page fail.
class PageRouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const boost::filesystem::path res = m_resources.Path();
        Put(res / "Templates/head.html", "<head><title>t</title></head>");
        // body.html holds the placeholders the main page fills: ##m_col## takes leftmenu.html and
        // ##b_col## takes initialContent's answer, while leftmenu's own ##b_col## is left as it
        // came.
        Put(res / "Templates/body.html", "<body><nav>##m_col##</nav><main>##b_col##</main></body>");
        Put(res / "Templates/leftmenu.html", "<ul>menu</ul>##b_col##");
        // right.html's text is not in the expected main page, yet MainPage fails when it is
        // missing.
        Put(res / "Templates/right.html", "<aside>right</aside>");
        Put(res / "Templates/styles.css", "body{}");
        Put(res / "Templates/content.css", ".cnt{}");
        Put(res / "Templates/script.js", "function parseCommand(c){}");
        Put(res / "Templates/error_open_url.htm", "<p>cannot open</p>");
        // The linux folder is the platform folder: platform.css is served for "platform.css" and
        // "mac/platform.css", and images/a.png comes from here before the zip package is tried.
        Put(res / "Templates/linux/platform.css", "/*platform*/");
        Put(res / "Templates/linux/images/a.png", "platform-png");
        // outside.txt lies above Templates; rows that reach it with "..", with "%2e%2e" or through
        // link.css all expect no answer.
        Put(res / "outside.txt", "resources secret");
        // A link inside the platform folder pointing at outside.txt; "link.css" must go unanswered
        // even though the link's own name is in the folder.
        boost::filesystem::create_symlink(res / "outside.txt", res / "Templates/linux/link.css");
        // Entries match in any letter case, per the "other case" row; gallerine/page.html is
        // present but the "site pages" row expects it not to be served.
        PackhallTest::WriteZipPackage((res / "Templates/pack.zip").string(),
                                      {{"images/Default.ext/Default-144x96.png", "zip-png"},
                                       {"gallerine/page.html", "zip-page"},
                                       {"help/Guide.html", "<p>guide</p>"}});
        // Overwrite flag 1 replaces any value from the environment; TearDown unsets it so no later
        // test sees a removed temporary folder.
        setenv("PACKHALL_RESOURCES_DIR", res.c_str(), 1);

        const boost::filesystem::path content = m_content.Path();
        // The names here test decoding: "100%2541.png" decoded once is "100%41.png" ("percent
        // name"); decoded twice it would be "100A.png" ("decoded twice").
        Put(content / "gallerine/AREA_X/item/Plan.png", "plan-png");
        Put(content / "gallerine/AREA_X/item/PHOTO.JPG", "photo");
        Put(content / "gallerine/AREA_X/item/100A.png", "decoded twice");
        Put(content / "gallerine/AREA_X/item/100%41.png", "percent name");
        // what?.png shows that "%3F" in a local image address is part of the name and not the
        // start of a query.
        Put(content / "gallerine/AREA_X/item/what?.png", "question name");
        Put(content / "secret.txt", "content secret");
        // A link from inside the content folder to secret.txt above it; the "link out" row expects
        // no answer.
        boost::filesystem::create_symlink(content / "secret.txt", content / "gallerine/AREA_X/item/link.png");
        // Both "images_localAREA_X/..." and "images_local/AREA_X/..." are expected to find the
        // same file under this folder.
        recorder.contentFolder = (content / "gallerine").string() + "/";
    }
    // SetUp's temporary folders go away with the fixture, so the variable must not outlive it.
    void TearDown() override { unsetenv("PACKHALL_RESOURCES_DIR"); }

    Recorder recorder;

private:
    TempDir m_resources;
    TempDir m_content;
};

// One row of the routing table. When answered is false, Route returns no value and data, mimeType
// and status are not checked, so those rows hold "", "" and 0.
struct RouteCase {
    const char* what;
    std::string url;
    std::string body;
    std::string origin;
    std::vector<std::string> calls;  // services reached, in order
    bool answered;
    std::string data;                // expected answer (when answered)
    std::string mimeType;
    int status;
};

constexpr int kOk = 200;
// The mime type expected for every command answer, including the 403 and 404 answers that carry no
// data.
const std::string kPlane = "text/plane";

} // namespace

TEST_F(PageRouterTest, RequestsReachTheirServicesInOrder)
{
    const std::string p = kSitePrefix;
    const std::string o = kOrigin;
    // The body's placeholders are filled in one pass: what a template brings
    // in is not searched again.
    const std::string mainPage = "<html><head><title>t</title></head><body><nav><ul>menu</ul>##b_col##</nav>"
                                 "<main><div>middle ##s_col##</div></main></body></html>";
    // Notable rows: "main?" and "main/" go unanswered while "main?KVPH_ABOUT" is answered even
    // with no origin. The address is decoded before command and arguments are split, so
    // "request%3Fa&b" runs execute(a|b). A posted body becomes the last argument undecoded and
    // runs whatever the path, but only under the prefix.
    const RouteCase cases[] = {
        // The main page and the templates.
        {"main page", p + "main", "", o, {"initialContent()"}, true, mainPage, "text/html", kOk},
        {"main page from anywhere", p + "main?KVPH_ABOUT", "", "", {"initialContent()"}, true, mainPage, "text/html", kOk},
        {"main followed by ?", p + "main?", "", o, {}, false, "", "", 0},
        {"main followed by /", p + "main/", "", o, {}, false, "", "", 0},
        {"styles", p + "styles.css", "", o, {}, true, "body{}", "text/css", kOk},
        {"content styles", p + "content.css", "", o, {}, true, ".cnt{}", "text/css", kOk},
        {"script", p + "js/script.js", "", o, {}, true, "function parseCommand(c){}", "text/javascript", kOk},
        {"platform styles", p + "platform.css", "", o, {}, true, "/*platform*/", "text/css", kOk},
        {"platform styles under mac/", p + "mac/platform.css", "", o, {}, true, "/*platform*/", "text/css", kOk},
        {"platform folder first", p + "images/a.png", "", o, {}, true, "platform-png", "image/png", kOk},
        {"platform folder, encoded", p + "images%2Fa.png", "", o, {}, true, "platform-png", "image/png", kOk},
        {"platform folder: no way out", p + "../../outside.txt", "", o, {}, false, "", "", 0},
        {"platform folder: encoded dots", p + "%2e%2e/%2E%2E/outside.txt", "", o, {}, false, "", "", 0},
        {"platform folder: no link out", p + "link.css", "", o, {}, false, "", "", 0},
        // Commands.
        {"command", p + "request?is_installed&ID", "", o, {"execute(is_installed|ID)"}, true, "empty", kPlane, kOk},
        {"command without query", p + "request", "", o, {"execute()"}, true, "empty", kPlane, kOk},
        {"empty arguments kept", p + "request?A&&B", "", o, {"execute(A||B)"}, true, "empty", kPlane, kOk},
        {"leading and trailing &", p + "request?&A&", "", o, {"execute(|A|)"}, true, "empty", kPlane, kOk},
        {"encoded & separates", p + "request?x%26y", "", o, {"execute(x|y)"}, true, "empty", kPlane, kOk},
        {"encoded ? separates", p + "request%3Fa&b", "", o, {"execute(a|b)"}, true, "empty", kPlane, kOk},
        {"arguments decoded once", p + "request?OpenExtUrl&a%2520b%20c", "", o, {"execute(OpenExtUrl|a%20b c)"}, true,
         "empty", kPlane, kOk},
        {"command from another site", p + "request?DoInstall&ID", "", "https://other.test", {}, true, "", kPlane, 403},
        {"command from an unknown page", p + "request?DoInstall&ID", "", "", {}, true, "", kPlane, 403},
        {"command from another port", p + "request?DoInstall&ID", "", "https://site.test:8443", {}, true, "", kPlane, 403},
        {"command from plain http", p + "request?DoInstall&ID", "", "http://site.test", {}, true, "", kPlane, 403},
        {"XML commands answer nothing", p + "request_xml?a", "", o, {}, true, "", kPlane, 404},
        {"XML commands from another site", p + "request_xml?a", "", "https://other.test", {}, true, "", kPlane, 403},
        {"posted command", p + "anything?DoInstall", "x", o, {"execute(DoInstall|x)"}, true, "empty", kPlane, kOk},
        {"posted body is not decoded", p + "request?set_preferences_data", "%7B%22a%22", o,
         {"execute(set_preferences_data|%7B%22a%22)"}, true, "empty", kPlane, kOk},
        {"posted from another site", p + "request?DoInstall", "x", "https://other.test", {}, true, "", kPlane, 403},
        {"posted to another site", "https://other.test/request?DoInstall", "x", o, {}, false, "", "", 0},
        // Lists and the content page.
        {"list", p + "select_list?menuInstalled&plan%20b", "", o, {"contentList(menuInstalled|plan b)"}, true,
         "<p>html</p>", "text/html", kOk},
        {"list without query", p + "select_list", "", o, {"contentList(|)"}, true, "<p>html</p>", "text/html", kOk},
        {"list, third argument ignored", p + "select_list?m&s&t", "", o, {"contentList(m|s)"}, true, "<p>html</p>",
         "text/html", kOk},
        {"content page gets the whole query", p + "get_content?ID&x", "", o, {"solutionContent(ID&x)"}, true,
         "<p>html</p>", "text/html", kOk},
        {"area description", p + "get_area_desc?AREA_X", "", o, {"areaDescription(AREA_X)"}, true, "<p>html</p>",
         "text/html", kOk},
        // Local images of the content folder.
        {"local image", p + "images_localAREA_X/item/Plan.png", "", o, {}, true, "plan-png", "image/png", kOk},
        {"local image with slash", p + "images_local/AREA_X/item/Plan.png", "", o, {}, true, "plan-png", "image/png", kOk},
        {"capital .JPG is html", p + "images_local/AREA_X/item/PHOTO.JPG", "", o, {}, true, "photo", "text/html", kOk},
        {"decoded once", p + "images_local/AREA_X/item/100%2541.png", "", o, {}, true, "percent name", "image/png", kOk},
        {"encoded ? is part of the name", p + "images_local/AREA_X/item/what%3F.png", "", o, {}, true, "question name",
         "image/png", kOk},
        {"local image: dots", p + "images_local/AREA_X/../../secret.txt", "", o, {}, false, "", "", 0},
        {"local image: encoded dots", p + "images_local/%2e%2e/secret.txt", "", o, {}, false, "", "", 0},
        {"local image: twice encoded dots", p + "images_local/%252e%252e/secret.txt", "", o, {}, false, "", "", 0},
        {"local image: link out", p + "images_local/AREA_X/item/link.png", "", o, {}, false, "", "", 0},
        {"local image: encoded NUL", p + "images_local/AREA_X/item/Plan.png%2500.txt", "", o, {}, false, "", "", 0},
        {"local image: missing", p + "images_local/AREA_X/item/none.png", "", o, {}, false, "", "", 0},
        {"local image on another site", "https://other.test/x/" + p + "images_local/AREA_X/item/Plan.png", "", o, {},
         false, "", "", 0},
        // The template package and the web site.
        {"site pages load from the site", p + "gallerine/page.html", "", o, {}, false, "", "", 0},
        {"package entry", p + "images/Default.ext/Default-144x96.png", "", o, {}, true, "zip-png", "image/png", kOk},
        {"package entry, other case", p + "IMAGES/default.ext/default-144x96.png", "", o, {}, true, "zip-png",
         "image/png", kOk},
        {"package entry without query", p + "help/Guide.html?x=1", "", o, {}, true, "<p>guide</p>", "text/html", kOk},
        {"package: missing entry", p + "help/none.html", "", o, {}, false, "", "", 0},
        {"the prefix itself", p, "", o, {}, false, "", "", 0},
        {"file addresses", p + "file:///etc/passwd", "", o, {}, false, "", "", 0},
        {"other sites", "https://other.test/main", "", o, {}, false, "", "", 0},
        // Links of the program's scheme.
        {"own link", "kestrovaph:ph_browse;KVPH_INSTALLED?x=1", "", o, {"openURL(kestrovaph:ph_browse;KVPH_INSTALLED)"},
         false, "", "", 0},
        {"own link decoded once", "kestrovaph:ph_open;%2Fa%2520b", "", "", {"openURL(kestrovaph:ph_open;/a%20b)"}, false,
         "", "", 0},
    };
    // Route is called on a const router, and every row reuses the same one.
    const KVPHPageRouter router(kSitePrefix, recorder.Services());
    for (const RouteCase& c : cases) {
        // Each row's calls must be compared alone, so the previous row's record is dropped.
        recorder.calls.clear();
        // Each request as the page's script sends it.
        KVPHRequest request{1, c.url, c.body.empty() ? "GET" : "POST", c.body, c.origin};
        request.script = true;
        const std::optional<KVPHResponse> answer = router.Route(request);
        EXPECT_EQ(recorder.calls, c.calls) << c.what;
        // ASSERT leaves the test at the first row whose answered flag is wrong, since the
        // following checks would read an empty optional.
        ASSERT_EQ(answer.has_value(), c.answered) << c.what;
        if (!answer)
            continue;
        EXPECT_EQ(answer->data, c.data) << c.what;
        EXPECT_EQ(answer->mimeType, c.mimeType) << c.what;
        EXPECT_EQ(answer->status, c.status) << c.what;
    }
}

TEST_F(PageRouterTest, EmptyResultsAreNotSent)
{
    recorder.commandAnswer.clear();
    recorder.htmlAnswer.clear();
    const KVPHPageRouter router(kSitePrefix, recorder.Services());
    const auto route = [&](const std::string& url, const std::string& body = std::string()) {
        KVPHRequest request{1, url, body.empty() ? "GET" : "POST", body, kOrigin};
        request.script = true;
        return router.Route(request);
    };

    // A command without an answer is refused here, so it never reaches the site.
    std::optional<KVPHResponse> answer = route(kSitePrefix + "request?unknown");
    ASSERT_TRUE(answer);
    // An empty command answer is still answered, with kNoAnswerStatus and no data.
    EXPECT_EQ(answer->status, KVPHPageRouter::kNoAnswerStatus);
    EXPECT_EQ(answer->data, "");

    // Empty list, content and area results get no answer at all, unlike commands.
    EXPECT_FALSE(route(kSitePrefix + "select_list?menuGallerine"));
    EXPECT_FALSE(route(kSitePrefix + "get_content?ID"));
    EXPECT_FALSE(route(kSitePrefix + "get_area_desc?A"));

    // A posted command without an answer goes on with the address.
    recorder.calls.clear();
    // The posted command runs with the body as its last argument; its answer is empty, so routing
    // goes on and serves styles.css by its path, with the query dropped.
    answer = route(kSitePrefix + "styles.css?unknown", "x");
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"execute(unknown|x)"});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->data, "body{}");
}

TEST_F(PageRouterTest, FailedOwnLinksShowTheErrorPage)
{
    // Makes every openURL call report failure.
    recorder.openSucceeds = false;
    const KVPHPageRouter router(kSitePrefix, recorder.Services());
    // Neither script nor navigation is set here; an own link is handled either way, and the error
    // template is the answer.
    const std::optional<KVPHResponse> answer = router.Route({1, "kestrovaph:ph_open;/none", "GET", "", kOrigin});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->data, "<p>cannot open</p>");
    EXPECT_EQ(answer->mimeType, "text/html");
    // Also when the window's own frame was sent to the link: such a link
    // never takes the window anywhere, so it is not refused as a navigation.
    KVPHRequest navigation{1, "kestrovaph:ph_open;/none", "GET", "", kOrigin};
    // Chained assignment sets both flags true: a top-frame navigation, which for other addresses
    // gets kNoNavigationStatus.
    navigation.navigation = navigation.topFrame = true;
    const std::optional<KVPHResponse> shown = router.Route(navigation);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->data, "<p>cannot open</p>");
}

TEST_F(PageRouterTest, MainPageNeedsItsFourTemplates)
{
    const KVPHPageRouter router(kSitePrefix, recorder.Services());
    // With all four templates present the main page can be built.
    ASSERT_TRUE(router.MainPage());
    // Each template is removed in turn and put back before the next, so every pass has exactly one
    // missing; both MainPage and a request for "main" must fail then.
    for (const char* name : {"head.html", "body.html", "leftmenu.html", "right.html"}) {
        const boost::filesystem::path file =
            boost::filesystem::path(std::getenv("PACKHALL_RESOURCES_DIR")) / "Templates" / name;
        const std::string saved = PackhallTest::ReadFile(file);
        boost::filesystem::remove(file);
        EXPECT_FALSE(router.MainPage()) << name;
        EXPECT_FALSE(router.Route({1, kSitePrefix + "main", "GET", "", kOrigin})) << name;
        // Restores the saved bytes so the next pass and the check below have all four templates.
        Put(file, saved);
    }
    // The list column's first content may be missing.
    KVPHPageServices services = recorder.Services();
    // With no initialContent service, body.html's ##b_col## is filled with nothing, giving an
    // empty <main>.
    services.initialContent = nullptr;
    EXPECT_EQ(KVPHPageRouter(kSitePrefix, services).MainPage(),
              "<html><head><title>t</title></head><body><nav><ul>menu</ul>##b_col##</nav><main></main></body></html>");
}

TEST_F(PageRouterTest, MissingServicesAnswerNothing)
{
    // A default KVPHPageServices has no callbacks set, so every route runs without services.
    const KVPHPageRouter router(kSitePrefix, KVPHPageServices());
    const auto route = [&](const std::string& url) {
        KVPHRequest request{1, url, "GET", "", kOrigin};
        request.script = true;
        return router.Route(request);
    };
    // A command with no executeCommand is answered like an empty result, with kNoAnswerStatus.
    std::optional<KVPHResponse> answer = route(kSitePrefix + "request?is_installed&ID");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, KVPHPageRouter::kNoAnswerStatus);
    EXPECT_FALSE(route(kSitePrefix + "select_list?menuGallerine"));
    // Without a contentFolder service a local image cannot be found and gets no answer.
    EXPECT_FALSE(route(kSitePrefix + "images_local/AREA_X/item/Plan.png"));
    // A missing openURL is treated as a failed open, so the error template is shown.
    answer = route("kestrovaph:ph_open;/x");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->data, "<p>cannot open</p>");
}

// Commands are the page script's: a request of the page's own origin made by
// markup (an image, a style sheet, a frame) or by a navigation reaches no
// command, nor does a page of another origin.
TEST_F(PageRouterTest, OnlyTheOwnPagesScriptReachesTheCommands)
{
    // Each kind maps to the request flags set in the loop below.
    enum Kind { Script, Markup, Frame, Window, Popup };
    struct Case {
        const char* what;
        Kind kind;
        std::string url;
        std::string body;
        std::string origin;
        bool executed;
        int status;
    };
    const std::string p = kSitePrefix;
    // Markup, posted forms, inner frames and popups get kRefusedStatus; a navigated top window
    // gets kNoNavigationStatus instead, the answer of the window rule in the next test.
    const Case cases[] = {
        {"script", Script, p + "request?DoInstall&ID", "", kOrigin, true, 200},
        {"posted by script", Script, p + "request?DoInstall", "ID", kOrigin, true, 200},
        {"image of the page", Markup, p + "request?DoInstall&ID", "", kOrigin, false, KVPHPageRouter::kRefusedStatus},
        {"image, XML path", Markup, p + "request_xml?DoInstall", "", kOrigin, false, KVPHPageRouter::kRefusedStatus},
        {"posted form", Markup, p + "request?DoInstall", "ID", kOrigin, false, KVPHPageRouter::kRefusedStatus},
        {"inner frame", Frame, p + "request?DoInstall&ID", "", kOrigin, false, KVPHPageRouter::kRefusedStatus},
        {"popup window", Popup, p + "request?DoInstall&ID", "", kOrigin, false, KVPHPageRouter::kRefusedStatus},
        {"window navigated", Window, p + "request?DoInstall&ID", "", kOrigin, false, KVPHPageRouter::kNoNavigationStatus},
        {"script of another site", Script, p + "request?DoInstall&ID", "", "https://other.test", false,
         KVPHPageRouter::kRefusedStatus},
    };
    const KVPHPageRouter router(kSitePrefix, recorder.Services());
    for (const Case& c : cases) {
        recorder.calls.clear();
        KVPHRequest request{1, c.url, c.body.empty() ? "GET" : "POST", c.body, c.origin};
        // Frame is a navigation outside the top frame, Window a top-frame navigation, Popup a
        // top-frame navigation with popup set.
        request.script = c.kind == Script;
        request.navigation = c.kind == Frame || c.kind == Window || c.kind == Popup;
        request.topFrame = c.kind == Window || c.kind == Popup;
        request.popup = c.kind == Popup;
        const std::optional<KVPHResponse> answer = router.Route(request);
        // Execution is judged by whether any service was reached at all.
        EXPECT_EQ(!recorder.calls.empty(), c.executed) << c.what;
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, c.status) << c.what;
    }
}

// The window's own page never goes away: its top frame is navigated to
// nothing but the main page. A refused navigation gets an answer without
// content, which leaves the page as it was. Popups (the developer tools) and
// inner frames go their way.
TEST_F(PageRouterTest, TheWindowStaysOnTheMainPage)
{
    struct Case {
        const char* what;
        std::string url;
        bool popup;
        bool topFrame;
        bool answered;
        int status;
    };
    const std::string p = kSitePrefix;
    // Rows with answered false get no value from Route, so the popup or inner frame loads the
    // address itself.
    const Case cases[] = {
        {"the main page", p + "main", false, true, true, 200},
        {"with its first command", p + "main?KVPH_ABOUT", false, true, true, 200},
        {"another site", "https://other.test/", false, true, true, KVPHPageRouter::kNoNavigationStatus},
        {"plain http", "http://other.test/main", false, true, true, KVPHPageRouter::kNoNavigationStatus},
        {"a page of the site", p + "gallerine/page.html", false, true, true, KVPHPageRouter::kNoNavigationStatus},
        {"a package page", p + "help/Guide.html", false, true, true, KVPHPageRouter::kNoNavigationStatus},
        {"a content file", p + "images_local/AREA_X/item/Plan.png", false, true, true,
         KVPHPageRouter::kNoNavigationStatus},
        {"a fragment", p + "get_content?ID", false, true, true, KVPHPageRouter::kNoNavigationStatus},
        {"main followed by /", p + "main/", false, true, true, KVPHPageRouter::kNoNavigationStatus},
        {"a popup goes anywhere", "http://127.0.0.1:9/devtools/inspector.html", true, true, false, 0},
        {"an inner frame", "https://other.test/", false, false, false, 0},
    };
    const KVPHPageRouter router(kSitePrefix, recorder.Services());
    for (const Case& c : cases) {
        recorder.calls.clear();
        // Navigations carry no origin here; "main" is still answered with 200.
        KVPHRequest request{1, c.url, "GET", "", ""};
        request.navigation = true;
        request.topFrame = c.topFrame;
        request.popup = c.popup;
        const std::optional<KVPHResponse> answer = router.Route(request);
        ASSERT_EQ(answer.has_value(), c.answered) << c.what;
        if (!answer)
            continue;
        EXPECT_EQ(answer->status, c.status) << c.what;
        // A refused navigation carries no content and reaches no service, so the "a fragment" row
        // never calls solutionContent.
        if (c.status == KVPHPageRouter::kNoNavigationStatus) {
            EXPECT_EQ(answer->data, "") << c.what;
            EXPECT_TRUE(recorder.calls.empty()) << c.what;
        }
    }
}

// Every answer of the router carries the page's content security policy:
// script only from the page script's own file, images, styles, fonts,
// connections and frames only from the page prefix.
TEST_F(PageRouterTest, EveryAnswerCarriesTheContentSecurityPolicy)
{
    const std::string policy = "default-src 'none'; script-src " + kSitePrefix + "js/script.js; style-src " + kSitePrefix +
                               " 'unsafe-inline'; img-src " + kSitePrefix + " data:; font-src " + kSitePrefix +
                               "; connect-src " + kSitePrefix + "; frame-src " + kSitePrefix +
                               "; form-action 'none'; base-uri 'none'";
    const KVPHPageRouter router(kSitePrefix, recorder.Services());
    // Covers each kind of answer: the main page, templates, commands, local and platform images,
    // package entries, fragments and request_xml's 404.
    const std::string urls[] = {kSitePrefix + "main",          kSitePrefix + "styles.css",
                                kSitePrefix + "request?A",      kSitePrefix + "images_local/AREA_X/item/Plan.png",
                                kSitePrefix + "images/a.png",   kSitePrefix + "help/Guide.html",
                                kSitePrefix + "get_content?ID", kSitePrefix + "request_xml"};
    for (const std::string& url : urls) {
        // With script false the command URLs get refused answers, and those must carry the policy
        // too.
        for (const bool script : {true, false}) {
            KVPHRequest request{1, url, "GET", "", kOrigin};
            request.script = script;
            const std::optional<KVPHResponse> answer = router.Route(request);
            ASSERT_TRUE(answer) << url;
            // Compared as an exact list, so the policy must be the one and only header.
            const std::vector<std::pair<std::string, std::string>> headers = {{"Content-Security-Policy", policy}};
            EXPECT_EQ(answer->headers, headers) << url;
        }
    }
    // A refused top-frame navigation also carries one header; only the count is checked.
    KVPHRequest away{1, "https://other.test/", "GET", "", ""};
    away.navigation = away.topFrame = true;
    const std::optional<KVPHResponse> refused = router.Route(away);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->headers.size(), 1u);
}

TEST(UrlDecode, BytesComeOnlyFromTheInput)
{
    // Each row maps an input to its decoded bytes. "%z4", "%4" and a lone "%" stay as written, "+"
    // is not turned into a space, "%%41" keeps the first "%" and gives "%A", "%00" yields a NUL
    // byte, and "%2541" is decoded only once to "%41".
    const std::pair<std::string, std::string> cases[] = {
        {"%41%42", "AB"},      {"%4z", std::string("\x04", 1)}, {"%z4", "%z4"}, {"%4", "%4"}, {"%", "%"},
        {"a+b", "a+b"},        {"%00", std::string("\0", 1)},   {"%e2%82%AC", "\xe2\x82\xac"},
        {"%%41", "%A"},        {"100%", "100%"},                {"%2541", "%41"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(urlDecode(in), out) << in;
}

TEST(MimeTypes, ByTheEndOfTheName)
{
    // Each row maps a name to its mime type. Only a lower-case final extension from a short list
    // counts: "a.JPG", "a.jpeg", "a.png.txt" and "" all give text/html, and so does "a.SVG", while
    // "a.svg" gives image/svg+xml.
    const std::pair<const char*, const char*> cases[] = {
        {"a.jpg", "image/jpeg"}, {"a.png", "image/png"}, {"a.gif", "image/gif"},     {"a.css", "text/css"},
        {"a.js", "text/javascript"}, {"a.JPG", "text/html"}, {"a.jpeg", "text/html"}, {"a.png.txt", "text/html"},
        {"", "text/html"},
        // Drawings of installed content are shown as their own thumbnails.
        {"a.svg", "image/svg+xml"}, {"a.SVG", "text/html"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(detectMimeType(name), type) << name;
}
