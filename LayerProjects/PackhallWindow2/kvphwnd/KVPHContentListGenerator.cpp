#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentListGenerator.h"

#include "Jovix/JX_XMLDocument.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHText.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentLists.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHInstallManager.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHItemManager.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageScript.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHResources.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWndSearch.h"
#include "Model/PHAvailableManager.h"
#include "Model/PHCategoryManager.h"
#include "Model/SolutionsDirectoryManager.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

using namespace Packhall;

namespace {

const char kNothingToDisplay[] = "Nothing to display";

// The text made safe for HTML character data and quoted attribute values, in
// a buffer the caller reuses.
void HtmlTextIn(std::string_view utf8, std::string& buffer)
{
    // Most texts are plain printable ASCII without markup characters.
    const bool plain = std::all_of(utf8.begin(), utf8.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
    });
    if (plain)
        buffer.assign(utf8);
    else
        buffer = IJX_XMLDocument::EncodeXmlCharacters(KVPHWide(std::string(utf8)));
}

std::string HtmlText(const std::string& utf8)
{
    std::string html;
    HtmlTextIn(utf8, html);
    return html;
}

const char kInstalledField[] = "##sol-installed##";
const char kTitleField[] = "##sol-title##";
const char kCodeField[] = "##sol-code##";

} // namespace

// Writes the rows of one page from the row template, cut at its fields once
// per page: "##sol-installed##" (" installed" or nothing), "##sol-title##"
// (the title, with " - " and the release label when there is one) and
// "##sol-code##" (the identifier), filled in one pass.
class KVPHRowWriter {
public:
    explicit KVPHRowWriter(const std::string& rowTemplate) : row(rowTemplate, {kInstalledField, kTitleField, kCodeField})
    {
    }

    // A row for the item of the identifier (wide and UTF-8).
    void Write(std::string& html, std::string_view title, const CJXString& identifier, std::string_view code,
               bool installed)
    {
        const std::string label = JXUtf8(release_level(identifier));
        if (label.empty()) {
            HtmlTextIn(title, titleHtml);
        } else {
            labelled.assign(title);
            labelled += " - ";
            labelled += label;
            HtmlTextIn(labelled, titleHtml);
        }
        HtmlTextIn(code, codeHtml);
        const std::string_view texts[] = {installed ? " installed" : "", titleHtml, codeHtml};
        row.AppendFilled(html, texts);
    }

private:
    KVPHTemplate row;
    std::string labelled;
    std::string titleHtml;
    std::string codeHtml;
};

namespace {

std::string ReadTemplate(int id)
{
    std::string text;
    const char* name = RES_ID(id);
    if (name == nullptr || !LoadBinaryResource(name, text))
        return std::string();
    return text;
}

const std::pair<const char*, KVPHContentListGenerator::EFilter> kMenus[] = {
    {"menuKestrova", KVPHContentListGenerator::FilterProducts},
    {"menuGallerine", KVPHContentListGenerator::FilterCatalogue},
    {"menuKV", KVPHContentListGenerator::FilterDiagramHost},
    {"menuLUM", KVPHContentListGenerator::FilterLumetHost},
    {"menuSAN", KVPHContentListGenerator::FilterProjectHost},
    {"menuUpdates", KVPHContentListGenerator::FilterUpdates},
    {"menuInstalled", KVPHContentListGenerator::FilterInstalled},
};

} // namespace

KVPHContentListGenerator* KVPHContentListGenerator::GetInstance()
{
    static KVPHContentListGenerator instance;
    return &instance;
}

KVPHContentListGenerator::KVPHContentListGenerator()
{
    std::lock_guard<std::mutex> lock(generatorLock);
    KVPHItemManager::getItemsManager(KVPHItemManager::TypeAvailable);
    KVPHItemManager::getItemsManager(KVPHItemManager::TypeInstalled);
    KVPHWndSearch::getInstance();
    if (IPHAvailableManager* catalogue = IPHAvailableManager::GetInstance(ProductTypeAll))
        catalogue->AddListener(this);
}

void KVPHContentListGenerator::Initialize()
{
    KVPHItemManager::getItemsManager(KVPHItemManager::TypeAvailable);
    KVPHItemManager::getItemsManager(KVPHItemManager::TypeInstalled);
    KVPHWndSearch::getInstance();
}

std::string KVPHContentListGenerator::GetContentList(const std::string& menu, const std::string& search)
{
    std::lock_guard<std::mutex> lock(generatorLock);
    IPHCategoryManager::GetInstance()->Update();
    EFilter kind = FilterCatalogue;
    for (const auto& [name, filter] : kMenus)
        if (menu == name)
            kind = filter;
    return GetContentList(kind, search);
}

bool KVPHContentListGenerator::buildList(EFilter kind, KVPHGroupedList& list, const KVPHItemFilter& keep)
{
    switch (kind) {
    case FilterProducts: return getProductsList(list, keep);
    case FilterCatalogue: return getGallerineList(list, keep);
    case FilterDiagramHost: return getDiagramHostList(list, keep);
    case FilterLumetHost: return getLumetHostList(list, keep);
    case FilterProjectHost: return getProjectHostList(list, keep);
    case FilterUpdates: return getUpdatesList(list, keep);
    case FilterInstalled: return getInstalledList(list, keep);
    }
    return false;
}

std::string KVPHContentListGenerator::GetContentList(EFilter kind, const std::string& search)
{
    // One word per blank: adjacent blanks give empty words, which filter
    // nothing.
    std::vector<std::string> words;
    for (std::size_t start = 0; start <= search.size();) {
        std::size_t end = search.find(' ', start);
        if (end == std::string::npos)
            end = search.size();
        words.push_back(search.substr(start, end - start));
        start = end + 1;
    }
    // Only the items that match every word are copied; the filter by each
    // word then drops the groups left empty.
    KVPHWndSearch& index = KVPHWndSearch::getInstance();
    const std::optional<KVPHWndSearch::IdentifierSet> matches = index.matchingIdentifiers(words);
    std::string buffer;
    const KVPHItemFilter keep = [&](const ISolutionInfo& item) {
        return matches->contains(KVPHUtf8In(item.identifier, buffer));
    };
    KVPHGroupedList list;
    if (!buildList(kind, list, matches ? keep : nullptr))
        return std::string();
    for (const std::string& word : words)
        index.filterList(list, word);
    lastFilter = kind;
    if (list.empty())
        return kNothingToDisplay;
    // The row template is read once for the page rather than once per row:
    // a page of thousands of rows would otherwise read it thousands of times.
    KVPHRowWriter rows(ReadTemplate(kResSolutionItem));
    std::string html;
    for (const KVPHGroup& group : list) {
        // A group without rows (the products group when the catalogue has no
        // product) would show a header with nothing under it.
        if (!group.area || group.items.empty())
            continue;
        html += AreaItem(JXUtf8(group.area->title), JXUtf8(group.area->identifier));
        writeAreaContent(html, group.items, rows);
    }
    return html.empty() ? kNothingToDisplay : html;
}

std::string KVPHContentListGenerator::GetContent()
{
    return ReadTemplate(kResMiddle);
}

std::string KVPHContentListGenerator::AreaItem(const std::string& title, const std::string& identifier)
{
    return "<thead>\n"
           "\t<tr>\n"
           "\t <td class='atitle' id='" + HtmlText(identifier) +
           "'><div class=\"expand_collapse_area\"></div>   <span>" + HtmlText(title) + "</span></td>\n"
           "\t</tr>\n"
           "</thead>\n";
}

std::string KVPHContentListGenerator::GetAreaContent(const std::vector<KVPHListItem>& items)
{
    KVPHRowWriter rows(ReadTemplate(kResSolutionItem));
    std::string html;
    writeAreaContent(html, items, rows);
    return html;
}

void KVPHContentListGenerator::writeAreaContent(std::string& html, const std::vector<KVPHListItem>& items,
                                                KVPHRowWriter& rows)
{
    html += "<tbody>\n";
    CJXString identifier; // one buffer for every row
    for (const KVPHListItem& item : items) {
        identifier = item.identifier.c_str();
        rows.Write(html, item.title, identifier, item.identifierUtf8, isInstalledLocked(identifier));
    }
    html += "</tbody>\n";
}

std::string KVPHContentListGenerator::SolutionItem(const std::string& title, const std::string& identifier,
                                                   bool installed)
{
    KVPHRowWriter rows(ReadTemplate(kResSolutionItem));
    std::string html;
    std::string code;
    const CJXString wide = KVPHWide(identifier);
    rows.Write(html, title, wide, KVPHUtf8In(wide, code), installed);
    return html;
}

bool KVPHContentListGenerator::OnNotify(const CJXBroadcaster*, CJXNotification* notification)
{
    // A queue folder changed (an item was queued, taken, finished or dropped
    // by the downloader or the installer): the page looks at the states of
    // its items again, so that it learns when one left the queue.
    if (notification != nullptr && notification->IsKindOf(ISolutionsDirectoryManager::CDidLoadFromDisk::GetTypeID()))
        return RunPageScript("QueueChanged()");
    if (notification == nullptr ||
        !(notification->IsKindOf(IPHAvailableManager::CAvailableProductsDidLoadFromServer::GetTypeID()) ||
          notification->IsKindOf(IPHAvailableManager::CAvailableProductsDidLoadFromDisk::GetTypeID())))
        return false;
    if (!RunPageScript("AvailableProductsDidLoadFromDisk()"))
        return false;
    if (updateRequested.load() && RunPageScript("OnUpdate_Done()"))
        updateRequested = false;
    return true;
}
