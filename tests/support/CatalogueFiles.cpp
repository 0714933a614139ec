/*
 * Builds catalogue XML text and descriptor files for the model tests, and sets or reads file times
 * to the nanosecond. CatalogueItem::Xml renders one item, CatalogueDocument wraps items in the
 * PackhallDocument root, and WriteDescriptor writes that document through WriteFile. The time
 * helpers fail the current test on any system error.
 */
#include "support/CatalogueFiles.h"

#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = boost::filesystem;

namespace PackhallTest {

namespace {

// An empty value adds nothing, so an item shows only the attributes a test set.
void Attribute(std::string& out, const char* name, const std::string& value)
{
    if (!value.empty())
        out += std::string(" ") + name + "='" + value + "'";
}

} // namespace

std::string CatalogueItem::Xml(const std::string& element) const
{
    // Example: CatalogueItem("A1", "2") gives <DownloadItem code='A1' version='2'
    // type='Solution'></DownloadItem>. A default item has only type, since type defaults to
    // Solution.
    std::string out = "<" + element;
    Attribute(out, "code", code);
    Attribute(out, "version", version);
    Attribute(out, "type", type);
    Attribute(out, "area", area);
    Attribute(out, "order", order);
    out += ">";
    if (!title.empty())
        out += "<title><localizedValue locale='en-US'>" + title + "</localizedValue></title>";
    if (!price.empty())
        out += "<Buy><Price>" + price + "</Price></Buy>";
    out += "</" + element + ">";
    return out;
}

std::string CatalogueDocument(const std::vector<CatalogueItem>& items, const std::string& list,
                              const std::string& element)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PackhallDocument><" + list + ">";
    for (const CatalogueItem& item : items)
        out += item.Xml(element);
    out += "</" + list + "></PackhallDocument>";
    return out;
}

void WriteDescriptor(const fs::path& file, const std::vector<CatalogueItem>& items)
{
    WriteFile(file, CatalogueDocument(items));
}

void SetFileTime(const fs::path& file, std::int64_t seconds, long nanoseconds)
{
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = nanoseconds;
    // Access and modification times get the same value; a flags value of 0 follows symbolic links.
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

void GetFileTime(const fs::path& file, std::int64_t& seconds, long& nanoseconds)
{
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    seconds = st.st_mtim.tv_sec;
    nanoseconds = st.st_mtim.tv_nsec;
}

void EmptyFolder(const fs::path& folder)
{
    boost::system::error_code ec;
    // A missing or unreadable folder sets ec, so nothing is removed.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        fs::remove_all(it->path());
}

} // namespace PackhallTest
