/*
 * Builds the HTML content page of an installed item. GetContent loads the get_content template and
 * fills it with the item's description and the tables from GetListedAndTiledHTML, which
 * readdresses the thumbnails that GetListedTiledHTML produces. GetListedTiledHTML holds the
 * installed collection's lock while it walks the item's content folder. It asks
 * GetHtmlForDirectory for one section per subfolder and sorts the sections by order. Each section
 * may read a ~Index.scdx for its title, description, order and per-file texts, then appends one
 * tiled and one listed entry per visible file, with a thumbnail chosen by Thumbnail.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHSolutionContent.h"

#include "Jovix/JX_XMLDocument.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentListGenerator.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHDescriptionHtml.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHItemManager.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHResources.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHText.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/SharedFiles.h"

#include <boost/filesystem/operations.hpp>

#include <glib.h>

#include <array>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

using Packhall::ISolutionInfo;
using Packhall::IPHItemsManager;
namespace fs = boost::filesystem;

namespace {

// Page path of the thumbnails built into the template package (kBuiltInThumbnails); Thumbnail
// falls back to it when the content folder offers no preview.
const char kBuiltInFolder[] = "images/Default.ext/";

// Text and attribute values of the HTML: markup characters as references.
std::string Html(const CJXString& text)
{
    return IJX_XMLDocument::EncodeXmlCharacters(text);
}

std::string Html(const std::string& utf8)
{
    // Widened to the wide string the encoder takes, so UTF-8 is handled as characters.
    return Html(KVPHWide(utf8));
}

// A path as it stands in an address: every byte but the unreserved
// characters and "/" percent-encoded, so that the one decoding on the way to
// the file gives back exactly this path ("%41" in a name stays "%41", "#" and
// "?" stay part of the name).
std::string AddressPath(const std::string& path)
{
    // Only "/" is left as it is and non-ASCII bytes are escaped too (FALSE), so "a b/#1" becomes
    // "a%20b/%231"; a null result gives an empty string.
    gchar* escaped = g_uri_escape_string(path.c_str(), "/", FALSE);
    std::string result(escaped ? escaped : "");
    g_free(escaped);
    return result;
}

std::string FileName(const std::string& path)
{
    // Everything after the last '/'; the whole path when there is none, and an empty name for a
    // path ending in '/'.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ContentFolder()
{
    // Read anew on each call, so a changed preference is seen by the next page built.
    return JXUtf8(Packhall::IPreferencesManager::GetInstance()->GetGallerinePath());
}

// The entries of a folder in the order the file system lists them: names
// and whether each is a folder (links followed). Nothing when it cannot be
// listed.
std::vector<std::pair<std::string, bool>> Listing(const std::string& folder)
{
    std::vector<std::pair<std::string, bool>> entries;
    boost::system::error_code ec;
    // Stops at the first error and keeps what was listed before it; a folder that cannot be opened
    // gives an empty list.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        boost::system::error_code statusError;
        // A status error marks the entry as not a folder instead of dropping it or throwing.
        entries.emplace_back(it->path().filename().string(), fs::is_directory(it->path(), statusError));
    }
    return entries;
}

// Content shown must lie inside the content folder: a link in a pack cannot
// bring in files from elsewhere.
bool InsideContentFolder(const std::string& path)
{
    // A path that does not exist also counts as outside, because resolving it fails.
    return KVPHResolveInside(ContentFolder(), path).has_value();
}

bool Exists(const std::string& path)
{
    boost::system::error_code ec;
    // Errors such as a denied permission count as not existing instead of throwing.
    return fs::exists(path, ec);
}

const IJX_XMLNode* Child(const IJX_XMLNode* node, const wchar_t* name)
{
    if (node == nullptr)
        return nullptr;
    // Returns the first child with that name; a null parent gives null, so lookups such as
    // Child(Child(root, Directory), Title) can be chained.
    for (unsigned i = 0, n = node->GetNodeCount(); i < n; ++i)
        if (node->GetNode(i)->GetName() == name)
            return node->GetNode(i);
    return nullptr;
}

CJXString Text(const IJX_XMLNode* node)
{
    return node ? node->GetCharacters() : CJXString();
}

std::string LowerKey(const std::string& path)
{
    // Index names and listed names are compared through this key, so "Photo.KVD" in the index
    // describes "photo.kvd" on disk.
    return JXUtf8(KVPHWide(path).ToLower());
}

// The section order an index document gives: decimal digits read as an
// unsigned 32-bit number taken as a signed one; the default otherwise.
int SectionOrder(const IJX_XMLNode* root, int defaultOrder)
{
    CJXString value;
    if (!root->GetAttribute(CJXString(L"Order"), value) || value.IsEmpty())
        return defaultOrder;
    const std::string digits = JXUtf8(value);
    // Signs, blanks and other characters give the default: " 5" and "+3" fall back, while "0012"
    // reads as 12.
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return defaultOrder;
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // A value such as 3000000000 fits in 32 bits but turns negative in the cast below, so that
    // section is left out as well.
    if (error != std::errc() || end != digits.data() + digits.size())
        return -1; // beyond 32 bits: as large as the orders that leave a section out
    return static_cast<int>(number);
}

// A folder entry is given a thumbnail as a file without extension. A
// drawing the page can show itself (a ".svg" file, which the page is served
// as an image) is its own picture unless it has a preview of its own.
std::string Thumbnail(const std::string& folder, const std::string& name, bool isFolder)
{
    // The extension keeps its dot and is empty for folders and dotless names. For example, "x.kvd"
    // with no previews tries ~Preview/x.kvd-144x96.png, then ~Preview/Default.kvd-144x96.png, then
    // the built-in Default.kvd thumbnail.
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos || isFolder ? std::string() : name.substr(dot);
    const std::string preview = folder + "/~Preview/";
    if (Exists(preview + name + "-144x96.png"))
        return preview + name + "-144x96.png";
    if (extension == ".svg")
        return folder + "/" + name;
    const std::string byExtension = "Default" + extension + "-144x96.png";
    if (Exists(preview + byExtension))
        return preview + byExtension;
    // Only names listed in kBuiltInThumbnails pass, so an unlisted extension such as ".pdf" falls
    // through to the generic default.
    if (Packhall::existsInZipPackage(byExtension))
        return kBuiltInFolder + byExtension;
    if (Exists(preview + "Default-144x96.png"))
        return preview + "Default-144x96.png";
    return std::string(kBuiltInFolder) + "Default-144x96.png";
}

} // namespace

bool sysOrHiddenFile(const std::string& path)
{
    const std::string name = FileName(path);
    // Compared exactly, so "desktop.ini" in another case is still shown.
    return name == "Desktop.ini" || name == "Thumbs.db" || (!name.empty() && name[0] == '.');
}

namespace Packhall {

const std::array<const char*, 19> kBuiltInThumbnails = {
    "Default-144x96.png",        "Default.kvb-144x96.png",    "Default.kvd-144x96.png",
    "Default.kvl-144x96.png",    "Default.kvmtz-144x96.png",  "Default.kvmz-144x96.png",
    "Default.kvptz-144x96.png",  "Default.kvpx-144x96.png",   "Default.kvpz-144x96.png",
    "Default.kvs-144x96.png",    "Default.kvt-144x96.png",    "Default.kvx-144x96.png",
    "Default.kvclum-144x96.png", "Default.kvcsan-144x96.png", "Default.kvcorv-144x96.png",
    "Default.csv-144x96.png",    "Default.txt-144x96.png",    "Default.xls-144x96.png",
    "Default.xlsx-144x96.png",
};

bool existsInZipPackage(const std::string& path)
{
    const std::string name = FileName(path);
    // Compared by exact name, so an extension in another case, such as "Default.KVD-144x96.png",
    // is not counted as built in.
    for (const char* builtIn : kBuiltInThumbnails)
        if (name == builtIn)
            return true;
    return false;
}

void fillHeader(std::string& tiled, std::string& listed)
{
    // Opens both outer tables; GetListedTiledHTML closes them after all sections have been
    // appended.
    tiled += "<table id=\"sc_content_tiled\" class=\"cnt\">\n<tbody>\n";
    listed += "<table id=\"sc_content_listed\" class=\"cnt\">\n<tbody>\n";
}

void fillTextDescription(std::string& tiled, std::string& listed, const CJXString& title,
                         const CJXString& description)
{
    // The heading row is the same in both tables; the tiled table then marks its second switch
    // cell active and opens a div of tiles, while the listed table opens a nested table of rows,
    // both closed by GetHtmlForDirectory.
    const std::string heading = "<tr>\n<td class=\"lib-title\">\n<h2>" + Html(title) + "</h2>\n<span class=\"lide\">" +
                                Html(description) + "</span>\n</td>\n";
    tiled += heading +
             "<td class=\"switch\">\n</td>\n<td class=\"switch active\">\n</td>\n</tr>\n<tr>\n<td colspan=\"3\">\n"
             "<div class=\"samples\">\n";
    listed += heading +
              "<td class>\n</td>\n<td class>\n</td>\n</tr>\n<tr>\n<td colspan=\"3\">\n<table class=\"lsamples\">\n"
              "<tbody>\n";
}

void fillImageGallery(std::string& tiled, std::string& listed, const std::string& entryPath,
                      const std::string& thumbnailPath, const std::string& thumbnailName, const CJXString& title,
                      const CJXString& description)
{
    // A plain link of the program's scheme, which the page script hands to
    // the program; the page runs no script of its own markup.
    const std::string link = "<a href=\"kestrovaph:ph_open;" + Html(AddressPath(entryPath)) + "\">";
    // Paths are percent-encoded first and then markup-encoded because they stand inside
    // double-quoted attributes; in the tiled form the same link wraps both the thumbnail and the
    // title.
    const std::string image = link + "<img src=\"" + Html(AddressPath(thumbnailPath)) + "\" class=\"sample\" alt=\"" +
                              Html(thumbnailName) + "\" width=\"144\" height=\"96\"/></a>\n";
    tiled += "<div class=\"sample-tiled sample\">\n<div class=\"img-sample\">\n" + image +
             "</div>\n<div class=\"sam-title\">\n" + link + Html(title) + "</a>\n</div>\n</div>\n";
    // Only the listed row shows the description; the tile shows the title alone.
    listed += "<tr>\n<td>\n" + image + "</td>\n<td>\n<h2>\n" + Html(title) + "</h2>\n<div class=\"sde\">\n" +
              Html(description) + "</div>\n</td>\n</tr>\n";
}

int GetHtmlForDirectory(const std::string& folder, std::string& tiled, std::string& listed, int defaultOrder)
{
    std::vector<std::pair<std::string, bool>> entries = Listing(folder);
    // System and hidden names are dropped before anything is written or looked up.
    std::erase_if(entries, [](const auto& entry) { return sysOrHiddenFile(entry.first); });

    // Without an index the section takes the folder's own name: "Samples" gives the title
    // "Samples" and the description "Set of Samples".
    CJXString title = KVPHWide(FileName(folder));
    CJXString description = CJXString(L"Set of ") + title;
    int order = defaultOrder;
    std::map<std::string, FileItem> described;
    const std::string indexPath = folder + "/~Index.scdx";
    if (Exists(indexPath)) {
        const std::unique_ptr<IJX_XMLDocument> document =
            Packhall::ReadSharedDocument(fs::path(indexPath), Packhall::SSharedFileLimits::kContentIndex);
        const IJX_XMLNode* root = document ? document->GetRootNode() : nullptr;
        // An index that exists but cannot be read, has another root, or lacks Directory/Title or
        // Directory/Description leaves the whole section out with -1; a missing index is not an
        // error.
        if (root == nullptr || root->GetName() != L"SolutionContentDocument")
            return -1;
        const IJX_XMLNode* directory = Child(root, L"Directory");
        const IJX_XMLNode* titleNode = Child(directory, L"Title");
        const IJX_XMLNode* descriptionNode = Child(directory, L"Description");
        if (titleNode == nullptr || descriptionNode == nullptr)
            return -1;
        title = titleNode->GetCharacters();
        description = descriptionNode->GetCharacters();
        order = SectionOrder(root, defaultOrder);
        // Files is optional. Each File is keyed by its full lowercased path, so a later File with
        // the same name replaces an earlier one, and a missing Name attribute yields a key that no
        // entry matches.
        if (const IJX_XMLNode* files = Child(root, L"Files")) {
            for (unsigned i = 0, n = files->GetNodeCount(); i < n; ++i) {
                const IJX_XMLNode* file = files->GetNode(i);
                if (file->GetName() != L"File")
                    continue;
                FileItem item;
                file->GetAttribute(CJXString(L"Name"), item.name);
                item.title = Text(Child(file, L"Title"));
                item.description = Text(Child(file, L"Description"));
                described[LowerKey(folder + "/" + JXUtf8(item.name))] = item;
            }
        }
    }
    // A negative order leaves the section out before anything is appended, which the caller relies
    // on.
    if (order < 0)
        return order;

    fillTextDescription(tiled, listed, title, description);
    for (const auto& [name, isFolder] : entries) {
        const std::string path = folder + "/" + name;
        // Skips names starting with '~' (the index and ~Preview themselves) and anything a link
        // takes outside the content folder.
        if (name[0] == '~' || !InsideContentFolder(path))
            continue;
        const std::string thumbnail = Thumbnail(folder, name, isFolder);
        const auto item = described.find(LowerKey(path));
        // Entries the index does not describe show their file name as the title and no
        // description.
        if (item != described.end())
            fillImageGallery(tiled, listed, path, thumbnail, FileName(thumbnail), item->second.title,
                             item->second.description);
        else
            fillImageGallery(tiled, listed, path, thumbnail, FileName(thumbnail), KVPHWide(name), CJXString());
    }
    // Closes the div and the nested table that fillTextDescription opened.
    tiled += "</div>\n</td>\n</tr>\n";
    listed += "</tbody>\n</table>\n</td>\n</tr>\n";
    return order;
}

std::string GetListedTiledHTML(const CJXString& identifier)
{
    // The identifier becomes a path component, so an empty one or one that IsSafePathComponent
    // rejects gives an empty result.
    if (identifier.IsEmpty() || !IsSafePathComponent(identifier))
        return std::string();
    IPHItemsManager* installed = KVPHItemManager::getItemsManager(KVPHItemManager::TypeInstalled);
    if (installed == nullptr)
        return std::string();
    // Held for the rest of the call, so the record pointer and the folder walk below stay under
    // the collection's lock.
    std::lock_guard<std::recursive_mutex> lock(installed->Io_mutex());
    const ISolutionInfo* record = installed->GetProductByIdentifier(identifier);
    if (record == nullptr)
        return std::string();
    CJXString area = record->area;
    // Products without an area fall under AREA_KVTOLLACE; the area is checked as well because it
    // also becomes a path component.
    if (area.IsEmpty() && record->type == L"Product")
        area = CJXString(L"AREA_KVTOLLACE");
    if (!area.IsEmpty() && !IsSafePathComponent(area))
        return std::string();
    const std::string contentFolder = ContentFolder();
    // The content folder is joined without a separator, giving <content
    // folder><area>/<identifier>, or <content folder><identifier> when there is no area.
    const std::string itemFolder = contentFolder + (area.IsEmpty() ? std::string() : JXUtf8(area) + "/") +
                                   JXUtf8(identifier);
    boost::system::error_code ec;
    if (!fs::is_directory(itemFolder, ec) || !InsideContentFolder(itemFolder))
        return std::string();

    std::string tiled, listed;
    fillHeader(tiled, listed);
    std::multimap<int, std::pair<std::string, std::string>> sections;
    // Sections without an index order take 1000, 1001, ... in listing order. For example, folders
    // A (no index), B (order 5) and C (no index) get 1000, 5 and 1001 and appear as B, A, C.
    int nextOrder = 1000;
    for (const auto& [name, isFolder] : Listing(itemFolder)) {
        if (!isFolder || name[0] == '~')
            continue;
        std::string sectionTiled, sectionListed;
        const std::string folder = itemFolder + "/" + name;
        if (!InsideContentFolder(folder))
            continue;
        const int order = GetHtmlForDirectory(folder, sectionTiled, sectionListed, nextOrder);
        // A multimap keeps equal orders in the order they were inserted, which is listing order.
        if (order >= 0)
            sections.emplace(order, std::make_pair(std::move(sectionTiled), std::move(sectionListed)));
        // Advances only when the folder took the default, or when an index order happens to equal
        // it.
        if (order == nextOrder)
            ++nextOrder;
    }
    for (const auto& [order, parts] : sections) {
        tiled += parts.first;
        listed += parts.second;
    }
    tiled += "</tbody>\n</table>\n";
    listed += "</tbody>\n</table>\n";
    // The listed table comes before the tiled one.
    return listed + tiled;
}

} // namespace Packhall

std::string KVPHSolutionContent::GetListedAndTiledHTML(const CJXString& identifier)
{
    // Content-folder thumbnails, the .svg files shown as their own picture included, carry the
    // full encoded content-folder path in their src; that prefix is swapped for images_local.
    // Built-in thumbnails and the hrefs of the links keep their form.
    return StringReplace(Packhall::GetListedTiledHTML(identifier), "<img src=\"" + Html(AddressPath(ContentFolder())),
                         "<img src=\"images_local");
}

std::string KVPHSolutionContent::GetContent(const std::string& identifier)
{
    // The template is read from disk on every call; RES_ID(kResGetContent) names the get_content
    // template file.
    std::optional<std::string> page = LoadResourceFile(RES_ID(kResGetContent));
    if (!page)
        return "Not found resource";
    const CJXString code = KVPHWide(identifier);

    // The description shown: the catalogue's record, or the installed one
    // when the installed list is showing or the catalogue lacks the item.
    const bool installedList =
        KVPHContentListGenerator::GetInstance()->GetLastFilter() == KVPHContentListGenerator::FilterInstalled;
    std::string description;
    bool found = false;
    for (int type : {KVPHItemManager::TypeAvailable, KVPHItemManager::TypeInstalled}) {
        if (found || (type == KVPHItemManager::TypeAvailable && installedList))
            continue;
        IPHItemsManager* collection = KVPHItemManager::getItemsManager(type);
        if (collection == nullptr)
            continue;
        std::lock_guard<std::recursive_mutex> lock(collection->Io_mutex());
        if (const ISolutionInfo* record = collection->GetProductByIdentifier(code)) {
            description = KVPHDescriptionHtml(record->description, record->descriptionType);
            found = true;
        }
    }
    // One pass: neither the content's file names nor the description are
    // searched for placeholders.
    return FillTemplate(*page, {"##tiled_and_listed_content##", "##desc_content##"},
                        {GetListedAndTiledHTML(code), description});
}
