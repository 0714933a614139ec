#pragma once

// Catalogue documents and descriptor files for the model tests.

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace PackhallTest {

// One item element of a catalogue document.
struct CatalogueItem {
    CatalogueItem(std::string code_ = "", std::string version_ = "", std::string type_ = "Solution",
                  std::string area_ = "", std::string order_ = "", std::string title_ = "",
                  std::string price_ = "")
        : code(code_), version(version_), type(type_), area(area_), order(order_), title(title_), price(price_)
    {
    }

    std::string code;
    std::string version;
    std::string type;
    std::string area;
    std::string order;
    std::string title;
    std::string price; // a "Buy" child with this price when not empty

    std::string Xml(const std::string& element = "DownloadItem") const;
};

// A catalogue document: root "PackhallDocument", the given list element with
// the items.
std::string CatalogueDocument(const std::vector<CatalogueItem>& items, const std::string& list = "Downloads",
                              const std::string& element = "DownloadItem");

// Writes a descriptor file holding the items (one item by default).
void WriteDescriptor(const boost::filesystem::path& file, const std::vector<CatalogueItem>& items);

// Sets a file's last-write time exactly (seconds and nanoseconds since 1970).
void SetFileTime(const boost::filesystem::path& file, std::int64_t seconds, long nanoseconds);

// The file's last-write time in seconds and nanoseconds.
void GetFileTime(const boost::filesystem::path& file, std::int64_t& seconds, long& nanoseconds);

// Removes every entry inside a folder, keeping the folder.
void EmptyFolder(const boost::filesystem::path& folder);

} // namespace PackhallTest
