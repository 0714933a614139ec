#pragma once
// The list page generator: the HTML of the middle column of the main page,
// one table section per area, for a left-menu list narrowed by search words;
// the page's single-item queries about the catalogue; the page's request to
// check for updates now; and the catalogue reload notice to the page.
//
// One process-wide object. Its lock (not recursive) serialises the lists and
// the queries; the lock order is: this lock, then the search index's lock,
// then one collection's lock at a time. Texts in and out are UTF-8.

#include "Jovix/JXBroadcaster.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentLists.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class KVPHRowWriter;

class KVPHContentListGenerator : public CJXListener {
public:
    enum EFilter {
        FilterProducts = 0,
        FilterCatalogue = 1,
        FilterDiagramHost = 2,
        FilterLumetHost = 3,
        FilterProjectHost = 4,
        FilterUpdates = 5,
        FilterInstalled = 6,
    };

    static KVPHContentListGenerator* GetInstance();
    // Creates the catalogue, the installed collection and the search index.
    void Initialize();

    // The list of a left-menu id ("menuKestrova", "menuGallerine", "menuKV",
    // "menuLUM", "menuSAN", "menuUpdates", "menuInstalled"; anything else is
    // the catalogue), narrowed by the blank-separated search words.
    std::string GetContentList(const std::string& menu, const std::string& search);
    // The same for a list kind; the caller holds the generator lock.
    std::string GetContentList(EFilter kind, const std::string& search);
    // The main page's initial middle column.
    std::string GetContent();

    // The HTML of one group header, one group body and one row; texts from
    // the catalogue are HTML-escaped here.
    std::string AreaItem(const std::string& title, const std::string& identifier);
    std::string GetAreaContent(const std::vector<KVPHListItem>& items);
    std::string SolutionItem(const std::string& title, const std::string& identifier, bool installed);

    // The catalogue was reloaded: tells the page, and ends a pending update
    // check. A queue folder was reloaded: has the page look at its items'
    // states again ("QueueChanged()").
    bool OnNotify(const CJXBroadcaster* sender, CJXNotification* notification) override;

    // The kind of the list built last.
    EFilter GetLastFilter() const { return lastFilter.load(); }

    // Queries of the page about single items; an identifier that no
    // collection holds gives the default, never an error.
    bool isInstalled(const std::string& identifier);
    bool needUpdate(const std::string& identifier);
    bool needUpdateToVer(const std::string& identifier, const std::string& version);
    bool isFree(const std::string& identifier);
    bool need_install_product(const std::string& code, const std::string& identifier);
    std::string product_requirements_name(const std::string& code, const std::string& identifier);
    std::string product_requirements_ver(const std::string& code, const std::string& identifier);
    std::string product_requirements_text(const std::string& code, const std::string& identifier);
    std::string product_version(const std::string& identifier, bool installedWanted);
    std::string product_price(const std::string& identifier);
    std::string product_price_comment(const std::string& identifier);
    // The area's description as HTML for the page: escaped as text, or
    // reduced to plain formatting when it is XHTML (KVPHDescriptionHtml).
    std::string GetAreaDescription(const std::string& area);
    int updates_count();
    // The catalogue list's items that are neither installed nor among the
    // identifiers after the command name (arguments[0]).
    int get_unvisited_count(const std::vector<std::string>& arguments);
    // The identifiers of the catalogue list joined by ",".
    std::string get_gallerine_list();

    // The page's request to check for updates now (main thread): reports
    // offline mode or a missing account, or resets the check times and starts
    // the update checker.
    void OnUpdate();
    bool IsUpdateRequested() const { return updateRequested.load(); }

    KVPHContentListGenerator(const KVPHContentListGenerator&) = delete;
    KVPHContentListGenerator& operator=(const KVPHContentListGenerator&) = delete;

private:
    KVPHContentListGenerator();
    ~KVPHContentListGenerator() override = default;

    bool buildList(EFilter kind, KVPHGroupedList& list, const KVPHItemFilter& keep);
    // Appends one group body, its rows written by the given writer.
    void writeAreaContent(std::string& html, const std::vector<KVPHListItem>& items, KVPHRowWriter& rows);
    bool needUpdateLocked(const CJXString& identifier);
    bool isInstalledLocked(const CJXString& identifier);

    std::atomic<EFilter> lastFilter{FilterCatalogue};
    std::atomic<bool> updateRequested{false};
    std::mutex generatorLock;
};
