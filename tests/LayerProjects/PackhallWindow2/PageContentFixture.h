#pragma once
// What the page-content tests share: a recording engine standing in for the
// browser, and a catalogue made of real descriptor files in the queue folders
// of the test's product folder, loaded by the real collections.

#include "FakeEngine.h"

#include <boost/filesystem/path.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace PageContentTest {

// The engine of the tests: the recording fake engine with one browser open
// (id 1), which keeps posted tasks until the test runs them.
class RecordingEngine : public FakeEngine {
public:
    RecordingEngine() { browser = CreateBrowser("http://page.test/main"); }
    void PostUITask(std::function<void()> task) override;

    // Runs the tasks posted so far, in order; answers how many ran.
    std::size_t RunPostedTasks();
    std::size_t PendingTasks();
    // The scripts run in the browser.
    using FakeEngine::Scripts;
    std::vector<std::string> Scripts() { return FakeEngine::Scripts(browser); }

    KVPHBrowserId browser = 0;

private:
    std::mutex lock;
    std::vector<std::function<void()>> tasks;
};

// One catalogue or installed item as a descriptor file.
struct Item {
    typedef std::map<std::string, std::pair<std::string, std::string>> Requirements;
    Item(std::string code_ = "", std::string version_ = "", std::string type_ = "Solution", std::string area_ = "",
         std::string title_ = "", std::string order_ = "", Requirements requirements_ = {}, std::string price_ = "",
         std::string priceComment_ = "")
        : code(code_), version(version_), type(type_), area(area_), title(title_), order(order_),
          requirements(requirements_), price(price_), priceComment(priceComment_)
    {
    }

    std::string code;
    std::string version;
    std::string type;
    std::string area;
    std::string title;
    std::string order;
    Requirements requirements; // requirement code -> (name, version text)
    std::string price;
    std::string priceComment;
    // The description's kind ("text", "url" or "xhtml"; none when empty) and
    // its text, written as it stands for "xhtml" and escaped otherwise.
    std::string descriptionType;
    std::string description;
};

struct Area {
    std::string code;
    std::string title;
    std::string order;
    std::string description;
    // The description's kind, as for items.
    std::string descriptionType = "text";
};

std::string Descriptor(const Item& item);

// Empties the queue folders, writes the area list, the category table and the
// descriptors, and loads the catalogue and the installed collection.
void WriteCatalogue(const std::vector<Area>& areas, const std::vector<Item>& available,
                    const std::vector<Item>& installed,
                    const std::map<std::string, std::string>& labels = {});

// A Resources folder with the row template, named by PACKHALL_RESOURCES_DIR.
void UseRowTemplate(const std::string& rowTemplate);

// Texts escaped for the XML of the descriptor files.
std::string Xml(const std::string& text);

} // namespace PageContentTest
