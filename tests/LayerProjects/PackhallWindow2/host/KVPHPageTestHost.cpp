// The window application KVPHwnd with the real page templates and the page
// router, for the runs against the real headless Chromium. The services the
// router hands requests to answer from a small sample catalogue and write
// one line per call to the file named by KVPH_TEST_REPORT; so does every
// command the router refuses. "<prefix>report_done" only reports that it was
// asked for. The page of another site at kOtherSite (which the test's script
// opens in a popup) sends commands to the page prefix and ends with
// "report_done".
//
// After the first list has been shown, the script in KVPH_TEST_SCRIPT (if
// any) runs once in the page.
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHClientHandler.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageHooks.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageRouter.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPrefixURL.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHResources.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/Linux/LKVPHWndEntry.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Serialises every append to the report file, so lines written by different callers never
// interleave.
std::mutex g_reportLock;

// Opens the file anew for each line in append mode, so each line lands after everything already
// there; when KVPH_TEST_REPORT is unset the line is simply dropped.
void Report(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_reportLock);
    if (const char* file = std::getenv("KVPH_TEST_REPORT")) {
        std::ofstream out(file, std::ios::app);
        out << line << "\n";
    }
}

// Puts "|" between parts with none at either end, e.g. {"is_installed", "BUS_ORG"} gives
// "is_installed|BUS_ORG"; an empty vector gives "".
std::string Join(const std::vector<std::string>& parts)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : "|") + parts[i];
    return text;
}

// The installed flag decides both whether the item shows under "menuInstalled" and whether
// is_installed answers true for its code.
struct SampleItem {
    const char* area;
    const char* code;
    const char* title;
    bool installed;
};

// Any area other than the two named, including an unknown one, is titled "Education".
const char* AreaTitle(const std::string& area)
{
    if (area == "AREA_BUSINESS")
        return "Business diagrams";
    if (area == "AREA_ENGINEERING")
        return "Engineering";
    return "Education";
}

// Items of one area must stay next to each other: SampleList opens a new area section whenever the
// area changes, so a split area would get two headers.
const SampleItem kItems[] = {
    {"AREA_BUSINESS", "BUS_ORG", "Organisation charts", true},
    {"AREA_BUSINESS", "BUS_PROC", "Process flow library", true},
    {"AREA_BUSINESS", "BUS_SWOT", "SWOT and strategy maps", false},
    {"AREA_BUSINESS", "BUS_KPI", "KPI dashboards", false},
    {"AREA_ENGINEERING", "ENG_NET", "Network diagrams", true},
    {"AREA_ENGINEERING", "ENG_FLOOR", "Floor plans", false},
    {"AREA_ENGINEERING", "ENG_UML", "UML and software design", false},
    {"AREA_EDUCATION", "EDU_MIND", "Mind maps for the classroom", false},
    {"AREA_EDUCATION", "EDU_PLAN", "Lesson planner", false},
};

// A list in the form of the list generator: a header section per area and
// one row of the row template per item.
std::string SampleList(const std::string& menu, const std::string& search)
{
    // If the row resource cannot be loaded, every row is filled from an empty template and only
    // the area headers remain.
    const std::string row = LoadResourceFile(RES_ID(kResSolutionItem)).value_or(std::string());
    std::string html;
    std::string area;
    for (const SampleItem& item : kItems) {
        if (menu == "menuInstalled" && !item.installed)
            continue;
        // Only BUS_PROC counts as an update, matching need_update, which answers true for that
        // code alone.
        if (menu == "menuUpdates" && std::string(item.code) != "BUS_PROC")
            continue;
        // A case-sensitive substring match on the title: "map" keeps "SWOT and strategy maps" and
        // "Mind maps for the classroom" but drops "Process flow library".
        if (!search.empty() && std::string(item.title).find(search) == std::string::npos)
            continue;
        // With "menuInstalled" the kept items are BUS_ORG, BUS_PROC and ENG_NET: a Business header
        // and two rows, then "</tbody>", an Engineering header and one row; the last "</tbody>" is
        // added on return.
        if (area != item.area) {
            if (!area.empty())
                html += "</tbody>\n";
            area = item.area;
            html += "<thead>\n\t<tr>\n\t <td class='atitle' id='" + area + "'><div class=\"expand_collapse_area\"></div>"
                    "   <span>" + AreaTitle(area) + "</span></td>\n\t</tr>\n</thead>\n<tbody>\n";
        }
        html += FillTemplate(row, {"##sol-installed##", "##sol-title##", "##sol-code##"},
                             {" installed", item.title, item.code});
    }
    // An empty area means no item passed the filters, and the page then gets plain text with no
    // table markup.
    return area.empty() ? "Nothing to display" : html + "</tbody>\n";
}

std::string Command(const std::vector<std::string>& args)
{
    // A missing name or id becomes an empty string, so a call with no arguments falls through to
    // "empty".
    const std::string name = args.empty() ? std::string() : args[0];
    const std::string id = args.size() > 1 ? args[1] : std::string();
    // "KVORV" counts as installed in addition to each item whose installed flag is set.
    bool installed = id == "KVORV";
    for (const SampleItem& item : kItems)
        installed = installed || (id == item.code && item.installed);
    if (name == "is_installed")
        return installed ? "true" : "false";
    if (name == "need_update")
        return id == "BUS_PROC" ? "true" : "false";
    if (name == "updates_count")
        return "1";
    if (name == "get_unvisited_count")
        return "6";
    // A third argument selects the installed version text; otherwise the available version is
    // returned.
    if (name == "product_version")
        return args.size() > 2 ? "Installed version 2.0.1 " : "Version 2.1.0 ";
    // rfind with position 0 is a prefix test, so only EDU_MIND and EDU_PLAN are free.
    if (name == "isFree")
        return id.rfind("EDU", 0) == 0 ? "true" : "false";
    if (name == "product_price")
        return "$29.00";
    if (name == "product_price_comment")
        return "One-time purchase, updates included";
    // True only when the third argument is exactly "KVORV".
    if (name == "need_install_product")
        return args.size() > 2 && args[2] == "KVORV" ? "true" : "false";
    if (name == "product_requirements_name")
        return "Kestrova Orvic";
    if (name == "product_requirements_ver")
        return "5.0";
    if (name == "need_update_to_ver")
        return "false";
    if (name == "get_downloading_products")
        return "ENG_FLOOR";
    if (name == "get_download_progress")
        return "42";
    if (name == "get_about_info")
        return R"({"Version":"2.0.0.1275","HDI":"482-913","userName":"Ada Lindqvist","Online":"true",)"
               R"("OfflineMode":"false","Synchronized":"true","Login":"ada@example.com"})";
    return "empty";
}

const char kOtherSite[] = "https://kvph-other.invalid/attack";

// The open(..., false) calls are synchronous, so the three command requests finish before
// "report_done" is sent; a failing send is swallowed and the next one still runs.
std::string OtherSitePage()
{
    return "<!DOCTYPE html><html><body><script>\n"
           "var p = '" + getPrefixURL() + "';\n"
           "function send(m, a, b) { var x = new XMLHttpRequest(); x.open(m, p + a, false); try { x.send(b); } catch (e) {} }\n"
           "send('POST', 'request?DoInstall', 'x'); send('POST', 'anything?DoUnInstall', 'y');\n"
           "send('GET', 'request?DoInstall&z'); send('GET', 'report_done');\n"
           "window.close();\n"
           "</script></body></html>";
}

// Runs the test script once, after the page showed its first list.
std::atomic<bool> g_scriptRun{false};

// exchange(true) lets only the first caller through, even when several requests call this at once;
// an unset or empty variable returns before the flag is set.
void RunTestScriptOnce()
{
    const char* script = std::getenv("KVPH_TEST_SCRIPT");
    if (!script || !*script || g_scriptRun.exchange(true))
        return;
    const std::string text = script;
    // The script is copied into the task so it outlives this call; if no handler exists when the
    // task runs, the script is lost because the flag is already set.
    KVPHGetEngine()->PostUITask([text] {
        if (auto handler = getHandler())
            handler->executeJavascript(text);
    });
}

// Starts from the platform services and replaces five hooks; four of them write a report line
// before answering from the sample data, while areaDescription writes nothing.
KVPHPageServices Services()
{
    KVPHPageServices services = KVPHPageServices::WithPlatformServices();
    services.executeCommand = [](const std::vector<std::string>& args) {
        Report("execute " + Join(args));
        return Command(args);
    };
    services.contentList = [](const std::string& menu, const std::string& search) {
        Report("list " + menu + "|" + search);
        return SampleList(menu, search);
    };
    services.solutionContent = [](const std::string& id) {
        Report("content " + id);
        // The list placeholder is emptied and every id gets the same description.
        return FillTemplate(LoadResourceFile(RES_ID(kResGetContent)).value_or(std::string()),
                            {"##tiled_and_listed_content##", "##desc_content##"},
                            {std::string(), "<p>Clear process maps in minutes: 60 templates and a stencil of steps, "
                                            "decisions and hand-overs.</p><p>Works with Kestrova Orvic 5.0 and later.</p>"});
    };
    services.areaDescription = [](const std::string& area) { return std::string("<p>") + AreaTitle(area) + "</p>"; };
    // Only reports the address and claims success; nothing is opened.
    services.openURL = [](const std::string& address) {
        Report("open " + address);
        return true;
    };
    return services;
}

} // namespace

int main(int argc, char** argv)
{
    KVPHSetRequestRouter([](const KVPHRequest& request) -> std::optional<KVPHResponse> {
        // A static local is built on the first request and shared by all later ones; its
        // initialisation is thread-safe.
        static const KVPHPageRouter router(getPrefixURL(), Services());
        // Checked before the router, so this request never reaches the router and is never
        // reported as refused.
        if (request.url == getPrefixURL() + "report_done") {
            Report("other site done");
            return KVPHResponse{"ok", "text/plain", 200};
        }
        if (request.url == kOtherSite)
            return KVPHResponse{OtherSitePage(), "text/html", 200};
        std::optional<KVPHResponse> answer = router.Route(request);
        // Writes the method, the path after the prefix and the request's origin, e.g. "refused
        // POST request?DoInstall from " followed by that origin.
        if (answer && answer->status == KVPHPageRouter::kRefusedStatus)
            Report("refused " + request.method + " " + request.url.substr(getPrefixURL().size()) + " from " +
                   request.origin);
        // Triggered by any URL containing "select_list", whether or not the router answered it,
        // and only after Route has returned.
        if (request.url.find("select_list") != std::string::npos)
            RunTestScriptOnce();
        return answer;
    });
    return KVPHwndMain(argc, argv);
}
