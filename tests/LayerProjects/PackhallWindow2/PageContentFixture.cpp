/*
 * Builds the XML of a test catalogue, writes it where the real collections read it, and holds
 * posted UI tasks until the test runs them. Each item or area becomes one PackhallDocument with
 * attributes and localized elements, and empty attributes are left out. WriteCatalogue first
 * empties the four queue folders, then writes the area list, the category table and one descriptor
 * per item. Only after every file is written does it ask the collections to reload.
 * RecordingEngine keeps tasks under its lock until RunPostedTasks takes them.
 */
#include "PageContentFixture.h"

#include "Jovix/JX_XMLDocument.h"
#include "Model/AreaManager.h"
#include "Model/InstalledManager.h"
#include "Model/PHAvailableManager.h"
#include "Model/PHCategoryManager.h"
#include "Model/PathManager.h"
#include "support/CatalogueFiles.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = boost::filesystem;

namespace PageContentTest {

void RecordingEngine::PostUITask(std::function<void()> task)
{
    std::lock_guard<std::mutex> guard(lock);
    tasks.push_back(std::move(task));
}

std::size_t RecordingEngine::RunPostedTasks()
{
    // The list is taken under the lock and run after the lock is released. A task that posts
    // another would otherwise block on the same mutex; the new task waits for the next call
    // instead.
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> guard(lock);
        due.swap(tasks);
    }
    for (auto& task : due)
        task();
    // Counts only the tasks taken here. Tasks posted while these ran stay pending.
    return due.size();
}

std::size_t RecordingEngine::PendingTasks()
{
    std::lock_guard<std::mutex> guard(lock);
    return tasks.size();
}

std::string Xml(const std::string& text)
{
    return IJX_XMLDocument::EncodeXmlCharacters(CJXString::FromUTF8String(text.c_str()));
}

namespace {

void Attribute(std::string& out, const char* name, const std::string& value)
{
    // An empty value writes no attribute at all, so an Item's default empty code is left out,
    // while its default type "Solution" is written.
    if (!value.empty())
        out += std::string(" ") + name + "='" + Xml(value) + "'";
}

std::string Localized(const char* element, const std::string& text)
{
    return "<" + std::string(element) + "><localizedValue locale='en-US'>" + Xml(text) + "</localizedValue></" +
           element + ">";
}

std::string ItemXml(const Item& item, const char* element)
{
    std::string out = std::string("<") + element;
    Attribute(out, "code", item.code);
    Attribute(out, "version", item.version);
    Attribute(out, "type", item.type);
    Attribute(out, "area", item.area);
    Attribute(out, "order", item.order);
    out += ">";
    if (!item.title.empty())
        out += Localized("title", item.title);
    if (!item.descriptionType.empty())
        out += "<description><localizedValue locale='en-US' type='" + item.descriptionType + "'>" +
               (item.descriptionType == "xhtml" ? item.description : Xml(item.description)) +
               "</localizedValue></description>";
    // Either field alone writes the whole Buy element, with an empty Price or an empty
    // PriceComment.
    if (!item.price.empty() || !item.priceComment.empty())
        out += "<Buy><Price>" + Xml(item.price) + "</Price>" + Localized("PriceComment", item.priceComment) + "</Buy>";
    if (!item.requirements.empty()) {
        out += "<requirements>";
        // The map runs in key order, so the requirement items come out sorted by code whatever
        // order the test gave.
        for (const auto& [code, requirement] : item.requirements)
            out += "<item><code>" + Xml(code) + "</code><name>" + Xml(requirement.first) + "</name><ver>" +
                   Xml(requirement.second) + "</ver></item>";
        out += "</requirements>";
    }
    out += std::string("</") + element + ">";
    return out;
}

std::string Document(const std::string& list, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PackhallDocument><" + list + ">" + body + "</" + list +
           "></PackhallDocument>";
}

} // namespace

std::string Descriptor(const Item& item)
{
    return Document("Downloads", ItemXml(item, "DownloadItem"));
}

void WriteCatalogue(const std::vector<Area>& areas, const std::vector<Item>& available,
                    const std::vector<Item>& installed, const std::map<std::string, std::string>& labels)
{
    using namespace Packhall;
    const fs::path availableFolder = PathManager::ProvideAvailableDirectory();
    const fs::path installedFolder = PathManager::ProvideCurrUserInstalledDirectory();
    // Emptied first, so descriptors left by an earlier test do not join this catalogue.
    for (const fs::path& folder : {availableFolder, installedFolder, PathManager::ProvideSelectedDirectory(),
                                   PathManager::ProvideDownloadsDirectory()})
        PackhallTest::EmptyFolder(folder);

    std::string areaItems;
    for (const Area& area : areas) {
        areaItems += "<AreaItem";
        Attribute(areaItems, "code", area.code);
        Attribute(areaItems, "order", area.order);
        areaItems += ">" + Localized("title", area.title);
        if (!area.description.empty())
            areaItems += "<description><localizedValue locale='en-US' type='" + area.descriptionType + "'>" +
                         (area.descriptionType == "xhtml" ? area.description : Xml(area.description)) +
                         "</localizedValue></description>";
        areaItems += "</AreaItem>";
    }
    PackhallTest::WriteFile(PathManager::GetAreaListFilePath(), Document("AreaList", areaItems));

    std::string categories;
    for (const auto& [code, label] : labels)
        categories += "<DownloadItem code='" + Xml(code) + "' category='c' label='" + Xml(label) + "'/>";
    PackhallTest::WriteFile(PathManager::GetCategoryListPath(), Document("Categories", categories));

    // Files are named by code, so two items with one code leave only the last descriptor.
    for (const Item& item : available)
        PackhallTest::WriteFile(availableFolder / (item.code + ".phdx"), Descriptor(item));
    for (const Item& item : installed)
        PackhallTest::WriteFile(installedFolder / (item.code + ".phdx"), Descriptor(item));

    // Reloaded only after every file is written, so each collection reads the finished catalogue.
    IAreaManager::GetInstance()->Update();
    IPHCategoryManager::GetInstance()->Update();
    IPHAvailableManager::GetInstance(ProductTypeAll)->TryLoadFromDisk();
    IInstalledManager::GetInstance()->TryLoadFromDisk();
}

void UseRowTemplate(const std::string& rowTemplate)
{
    // The static folder is made once per process and reused. Each call overwrites the template,
    // and setenv replaces any earlier value.
    static PackhallTest::TempDir resources;
    fs::create_directories(resources.Path() / "Templates" / "linux");
    PackhallTest::WriteFile(resources.Path() / "Templates" / "linux" / "sol_item.html", rowTemplate);
    setenv("PACKHALL_RESOURCES_DIR", resources.Str().c_str(), 1);
}

} // namespace PageContentTest
