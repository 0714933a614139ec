/*
 * Builds a fixed demo catalogue in memory and loads it into a loopback catalogue server. A static
 * table of areas, each tied to the applications its solutions require, and a static list of
 * solutions feed shared XML helpers: ItemXml with Requirements describes one solution, and
 * Document wraps any body in the common root element. FillDemoCatalogue writes one zip package per
 * solution through MakePackage and registers each with the server. It then sets the catalogue,
 * profile, news and the accepted secure id. SignInDemoAccount works on the local preferences
 * instead, storing the demo ids there.
 */
#include "DemoCatalogue.h"

#include "Model/PreferencesManager/IPreferencesManager.h"

#include <boost/filesystem/operations.hpp>

#include <zip.h>

#include <memory>
#include <vector>

namespace fs = boost::filesystem;

namespace PackhallDemo {

namespace {

// A host application of the suite: its code, name and the lowest version
// the solutions need.
struct DemoApplication {
    const char* code;
    const char* name;
    const char* version;
};

// Copied by value into the areas below; Requirements emits them in each area's list order.
const DemoApplication kOrvic{"KVORV", "Kestrova Orvic", "5.0"};
const DemoApplication kLumet{"KVLUM", "Kestrova Lumet", "3.0"};
const DemoApplication kSandre{"KVSAN", "Kestrova Sandre", "2.0"};

// An area and the applications its solutions are made for: each
// application's view of the window lists the solutions that require it.
struct DemoArea {
    const char* code;
    const char* title;
    // One or more entries; their order is the order of the <item> elements in each of the area's
    // solutions' requirements.
    std::vector<DemoApplication> applications;
};

// Row order sets the area order numbers in the catalogue, 1 for the first row to 5 for the last.
// Requirements searches this table linearly, so a solution whose area code is missing here gets no
// requirements.
const DemoArea kAreas[] = {
    {"AREA_FLOW", "Flowcharts", {kOrvic}},
    {"AREA_MIND", "Mind Maps", {kLumet}},
    {"AREA_NET", "Network Diagrams", {kOrvic}},
    {"AREA_ORG", "Organisation Charts", {kOrvic, kSandre}},
    {"AREA_SOFT", "Software Design", {kOrvic}},
};

// Passed as both time arguments of the catalogue and of the profile, so every run serves the same
// fixed modification time.
const char kModified[] = "2026-12-01 08:00:00";

// Finds the area by code and concatenates one <item> per required application; AREA_ORG yields two
// items, in the order its list gives. An unknown code yields an empty string rather than an empty
// <requirements> element, so callers append the result unconditionally.
std::string Requirements(const std::string& area)
{
    std::string items;
    for (const DemoArea& candidate : kAreas)
        if (area == candidate.code)
            for (const DemoApplication& application : candidate.applications)
                items += std::string("<item><code>") + application.code + "</code><name>" + application.name +
                         "</name><ver>" + application.version + "</ver></item>";
    return items.empty() ? std::string() : "<requirements>" + items + "</requirements>";
}

std::string ItemXml(const DemoSolution& solution, const std::string& order)
{
    return "<DownloadItem code=\"" + solution.code + "\" version=\"1.0\" type=\"Solution\" area=\"" + solution.area +
           "\" order=\"" + order + "\"><title><localizedValue locale=\"en-US\">" + solution.title +
           "</localizedValue></title>" + Requirements(solution.area) + "</DownloadItem>";
}

// Every served document and every package's item document share this declaration and root element.
std::string Document(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PackhallDocument>" + body + "</PackhallDocument>";
}

// A small drawing of the solution, so that the installed content has
// something to open.
std::string Drawing(const DemoSolution& solution)
{
    // A fixed 160 by 60 rounded box with the title centred; only the title varies between
    // solutions.
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"160\" height=\"60\"><rect x=\"2\" y=\"2\" "
           "width=\"156\" height=\"56\" rx=\"8\" fill=\"#e8f0fe\" stroke=\"#3367d6\"/><text x=\"80\" y=\"35\" "
           "text-anchor=\"middle\" font-family=\"sans-serif\" font-size=\"12\">" +
           solution.title + "</text></svg>\n";
}

// The package of one solution: the folder "<code>/" with its item document
// and a section folder with a drawing and a read-me.
bool MakePackage(const DemoSolution& solution, const fs::path& file, std::string& error)
{
    // Receives libzip's open error code; the message below reports only the path.
    int code = 0;
    // ZIP_TRUNCATE rebuilds an existing file on each run. The deleter zip_discard drops the
    // archive without writing on every early return, including after a failed zip_close.
    std::unique_ptr<zip_t, void (*)(zip_t*)> archive(zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code),
                                                     zip_discard);
    if (!archive) {
        error = "cannot create " + file.string();
        return false;
    }
    // Every entry sits under one top folder named after the code, e.g.
    // DEMO_FLOW_BASIC/Shapes/DEMO_FLOW_BASIC.svg.
    const std::string root = solution.code + "/";
    const std::vector<std::pair<std::string, std::string>> entries = {
        {root + solution.code + ".phdx", Document("<Downloads>" + ItemXml(solution, "1") + "</Downloads>")},
        {root + "Shapes/" + solution.code + ".svg", Drawing(solution)},
        // Beside the drawing, so that the content view holds a document the
        // window opens (a drawing is of no kind links may open: the window
        // says so when it is clicked).
        {root + "Shapes/ReadMe.txt", solution.title + ": a solution of the Packhall demo catalogue.\n"},
    };
    // Folder entries are added before the files inside them. If either add fails, ok is false and
    // the loop below creates no sources at all.
    bool ok = zip_dir_add(archive.get(), root.c_str(), ZIP_FL_ENC_UTF_8) >= 0 &&
              zip_dir_add(archive.get(), (root + "Shapes/").c_str(), ZIP_FL_ENC_UTF_8) >= 0;
    for (const auto& [name, bytes] : entries) {
        // libzip reads the bytes when the archive is closed below.
        zip_source_t* source = ok ? zip_source_buffer(archive.get(), bytes.data(), bytes.size(), 0) : nullptr;
        // A source that zip_file_add rejected still belongs to the caller and is freed here; one
        // it accepted belongs to the archive.
        if (!source || zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            if (source)
                zip_source_free(source);
            ok = false;
        }
    }
    // zip_strerror is read while the handle is still alive, before the deleter discards it, so the
    // message covers a failed add as well as a failed close.
    if (!ok || zip_close(archive.get()) != 0) {
        error = "cannot write " + file.string() + ": " + zip_strerror(archive.get());
        return false;
    }
    // A successful zip_close has already freed the handle, so the unique_ptr must not discard it
    // again.
    archive.release();
    return true;
}

} // namespace

// Built once on first call and shared afterwards. This order is the catalogue order:
// DemoCatalogueDocument numbers these 30 items 1 to 30 as listed.
const std::vector<DemoSolution>& DemoSolutions()
{
    static const std::vector<DemoSolution> solutions = {
        {"DEMO_FLOW_BASIC", "AREA_FLOW", "Basic Flowchart Shapes"},
        {"DEMO_FLOW_SWIM", "AREA_FLOW", "Swimlane Processes"},
        {"DEMO_FLOW_AUDIT", "AREA_FLOW", "Audit Diagrams"},
        {"DEMO_MIND_IDEAS", "AREA_MIND", "Brainstorming Maps"},
        {"DEMO_MIND_PLAN", "AREA_MIND", "Project Planning Maps"},
        {"DEMO_NET_OFFICE", "AREA_NET", "Office Network"},
        {"DEMO_NET_RACK", "AREA_NET", "Server Racks"},
        {"DEMO_FLOW_DATA", "AREA_FLOW", "Data Flow Diagrams"},
        {"DEMO_FLOW_BPMN", "AREA_FLOW", "Business Process Notation"},
        {"DEMO_FLOW_CROSS", "AREA_FLOW", "Cross-Functional Flowcharts"},
        {"DEMO_FLOW_IDEF", "AREA_FLOW", "IDEF0 Functional Models"},
        {"DEMO_MIND_STUDY", "AREA_MIND", "Study Notes Maps"},
        {"DEMO_MIND_MEET", "AREA_MIND", "Meeting Agendas"},
        {"DEMO_MIND_SWOT", "AREA_MIND", "SWOT Analysis"},
        {"DEMO_MIND_TIME", "AREA_MIND", "Timelines"},
        {"DEMO_ORG_TEAM", "AREA_ORG", "Team Charts"},
        {"DEMO_ORG_COMPANY", "AREA_ORG", "Company Structure"},
        {"DEMO_ORG_PHOTO", "AREA_ORG", "Photo Organisation Charts"},
        {"DEMO_ORG_MATRIX", "AREA_ORG", "Matrix Organisations"},
        {"DEMO_SOFT_CLASS", "AREA_SOFT", "Class Diagrams"},
        {"DEMO_SOFT_SEQ", "AREA_SOFT", "Sequence Diagrams"},
        {"DEMO_SOFT_STATE", "AREA_SOFT", "State Machines"},
        {"DEMO_SOFT_ER", "AREA_SOFT", "Entity Relationship Models"},
        {"DEMO_SOFT_DEPLOY", "AREA_SOFT", "Deployment Diagrams"},
        {"DEMO_SOFT_WIRE", "AREA_SOFT", "Wireframes"},
        {"DEMO_NET_HOME", "AREA_NET", "Home Networks"},
        {"DEMO_NET_WIFI", "AREA_NET", "Wireless Coverage"},
        {"DEMO_NET_SEC", "AREA_NET", "Network Security"},
        {"DEMO_NET_LAN", "AREA_NET", "Local Area Networks"},
        {"DEMO_NET_CLOUD", "AREA_NET", "Cloud Services"},
    };
    return solutions;
}

// Areas and solutions are numbered separately, each from 1, by pre-incrementing one counter that
// is reset between the two loops. The single category marks DEMO_FLOW_SWIM with the label new.
std::string DemoCatalogueDocument()
{
    std::string areas;
    int order = 0;
    for (const DemoArea& area : kAreas)
        areas += "<AreaItem code=\"" + std::string(area.code) + "\" order=\"" + std::to_string(++order) +
                 "\"><title><localizedValue locale=\"en-US\">" + area.title +
                 "</localizedValue></title></AreaItem>";
    std::string items;
    order = 0;
    for (const DemoSolution& solution : DemoSolutions())
        items += ItemXml(solution, std::to_string(++order));
    return Document("<Categories><category code=\"DEMO_FLOW_SWIM\" label=\"new\"/></Categories><AreaList>" + areas +
                    "</AreaList><Downloads>" + items + "</Downloads>");
}

bool FillDemoCatalogue(PackhallTest::CatalogueServer& server, const fs::path& packageFolder, std::string& error)
{
    boost::system::error_code ec;
    // The creation error is ignored here; a folder that cannot be made shows up as the first
    // package MakePackage cannot create.
    fs::create_directories(packageFolder, ec);
    for (const DemoSolution& solution : DemoSolutions()) {
        PackhallTest::CataloguePackage package;
        package.code = solution.code;
        package.file = packageFolder / (solution.code + ".zip");
        package.fileName = solution.code + ".zip";
        // Each package is written before it is added, so the server only receives files that
        // exist. The first failure returns at once, leaving earlier packages on the server and the
        // catalogue unset.
        if (!MakePackage(solution, package.file, error))
            return false;
        server.AddPackage(package);
    }
    // The catalogue and the profile get the same fixed time for both time arguments.
    server.SetCatalogue(DemoCatalogueDocument(), kModified, kModified);
    server.SetProfile(Document("<UserProfile><FirstName>Demo</FirstName><LastName>User</LastName></UserProfile>"),
                      kModified, kModified);
    // The news open the catalogue's own site, an address a notice may open.
    server.SetNews(Document("<News><Message url=\"" + server.Origin() +
                            "/\"><title><localizedValue locale=\"en-US\">"
                            "Welcome to the Packhall demo catalogue</localizedValue></title></Message></News>"));
    // The same constant that SignInDemoAccount stores as the secure help-desk id.
    server.AcceptShdi(kDemoShdi);
    return true;
}

void SignInDemoAccount()
{
    Packhall::IPreferencesManager* preferences = Packhall::IPreferencesManager::GetInstance();
    // Loaded before the ids are set so that SavePreferences writes them together with whatever was
    // loaded; the load's result is not checked.
    preferences->TryLoadPreferences();
    preferences->SetHelpDeskId(CJXString::FromUTF8String(kDemoHdi));
    preferences->SetSHelpDeskId(CJXString::FromUTF8String(kDemoShdi));
    preferences->SavePreferences();
}

} // namespace PackhallDemo
