#pragma once
// The content page of one item: its description and the content it
// installed, one section per folder of the item's content folder, each entry
// with a 144x96 thumbnail and a link that opens the file. The entries come
// twice, as a listed table and as a tiled table; the page shows one of them.
//
// Runs on the engine's IO worker for each "get_content" request. Nothing is
// cached. The installed collection's lock is held while the item's folders
// are read; the catalogue's lock only while its record is looked at, never
// both at once. Texts of the HTML are UTF-8.

#include "Jovix/JXString.h"

#include <array>
#include <string>

namespace Packhall {

// A file that a folder's index document describes.
struct FileItem {
    CJXString name;
    CJXString title;
    CJXString description;
};

// The listed table followed by the tiled table of an installed item's
// content; empty when the item is not installed or has no content folder.
std::string GetListedTiledHTML(const CJXString& identifier);

// Appends the section of one folder to both texts and answers its order;
// a negative order means the section is left out (-1: its index document
// cannot be used) and nothing was appended.
int GetHtmlForDirectory(const std::string& folder, std::string& tiled, std::string& listed, int defaultOrder);

// The HTML fragments of the tables.
void fillHeader(std::string& tiled, std::string& listed);
void fillTextDescription(std::string& tiled, std::string& listed, const CJXString& title,
                         const CJXString& description);
void fillImageGallery(std::string& tiled, std::string& listed, const std::string& entryPath,
                      const std::string& thumbnailPath, const std::string& thumbnailName, const CJXString& title,
                      const CJXString& description);

// The names of the thumbnails in the folder "images/Default.ext/" of the
// template package.
extern const std::array<const char*, 19> kBuiltInThumbnails;

// Whether the path's file name is one of the thumbnails built into the
// template package (exact, case-sensitive).
bool existsInZipPackage(const std::string& path);

} // namespace Packhall

// Names never shown as content: "Desktop.ini", "Thumbs.db" and names that
// begin with "."; false for an empty name.
bool sysOrHiddenFile(const std::string& path);

class KVPHSolutionContent {
public:
    // The page for the identifier (UTF-8): the template "get_content.html"
    // with the content tables and the item's description; "Not found
    // resource" when the template cannot be read.
    std::string GetContent(const std::string& identifier);
    // The content tables with the thumbnails of the content folder addressed
    // through the page path "images_local".
    std::string GetListedAndTiledHTML(const CJXString& identifier);
};
