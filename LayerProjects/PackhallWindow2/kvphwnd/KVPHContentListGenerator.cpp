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

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

using namespace Packhall;

namespace {

const char kNothingToDisplay[] = "Nothing to display";

// The text made safe for HTML character data and quoted attribute values.
std::string HtmlText(const std::string& utf8)
{
    // Most texts are plain printable ASCII without markup characters.
    const bool plain = std::all_of(utf8.begin(), utf8.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
    });
    if (plain)
        return utf8;
    return IJX_XMLDocument::EncodeXmlCharacters(KVPHWide(utf8));
}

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
    const std::string rowTemplate = ReadTemplate(kResSolutionItem);
    std::string html;
    for (const KVPHGroup& group : list) {
        // A group without rows (the products group when the catalogue has no
        // product) would show a header with nothing under it.
        if (!group.area || group.items.empty())
            continue;
        html += AreaItem(JXUtf8(group.area->title), JXUtf8(group.area->identifier));
        html += areaContent(group.items, rowTemplate);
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

std::string KVPHContentListGenerator::GetAreaContent(const std::vector<std::unique_ptr<ISolutionInfo>>& items)
{
    return areaContent(items, ReadTemplate(kResSolutionItem));
}

std::string KVPHContentListGenerator::areaContent(const std::vector<std::unique_ptr<ISolutionInfo>>& items,
                                                  const std::string& rowTemplate)
{
    std::string html = "<tbody>\n";
    for (const auto& item : items)
        html += solutionItem(rowTemplate, JXUtf8(item->title), item->identifier,
                             isInstalledLocked(item->identifier));
    html += "</tbody>\n";
    return html;
}

std::string KVPHContentListGenerator::SolutionItem(const std::string& title, const std::string& identifier,
                                                   bool installed)
{
    return solutionItem(ReadTemplate(kResSolutionItem), title, KVPHWide(identifier), installed);
}

std::string KVPHContentListGenerator::solutionItem(const std::string& rowTemplate, const std::string& title,
                                                   const CJXString& identifier, bool installed)
{
    if (rowTemplate.empty())
        return std::string();
    const std::string label = JXUtf8(release_level(identifier));
    std::string row = StringReplace(rowTemplate, "##sol-installed##", installed ? " installed" : "");
    row = StringReplace(row, "##sol-title##", label.empty() ? HtmlText(title) : HtmlText(title + " - " + label));
    return StringReplace(row, "##sol-code##", HtmlText(JXUtf8(identifier)));
}

bool KVPHContentListGenerator::OnNotify(const CJXBroadcaster*, CJXNotification* notification)
{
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
