#include "Model/PHCategoryManager.h"

#include "Jovix/JXLog.h"
#include "Jovix/JXSha256.h"
#include "Jovix/JX_XMLParser.h"
#include "Model/DocumentXml.h"
#include "Model/PathManager.h"
#include "Model/SharedFiles.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>

namespace Packhall {

namespace fs = boost::filesystem;

IPHCategoryManager* IPHCategoryManager::GetInstance()
{
    static CPHCategoryManager instance;
    return &instance;
}

CPHCategoryManager::CPHCategoryManager()
{
    Update();
}

namespace {

// The UTF-8 form of an identifier, made without touching the caller's
// string (whose conversions are a cache of the thread that owns it).
std::string Utf8Of(const CJXString& text)
{
    std::string utf8;
    utf8.reserve(text.Length());
    for (const wchar_t* c = text.GetBuffer(); *c != 0; ++c)
        JXAppendUtf8(utf8, static_cast<char32_t>(*c));
    return utf8;
}

CJXString TextOf(std::string_view utf8)
{
    return utf8.empty() ? CJXString() : CJXString::FromUTF8String(std::string(utf8).c_str());
}

bool NameIs(const unsigned char* name, const std::string& expected)
{
    return name != nullptr && expected == reinterpret_cast<const char*>(name);
}

// The value of the attribute of exactly that name; null without one.
const char* AttributeOf(const unsigned char** attributes, const char* name)
{
    for (const unsigned char** pair = attributes; pair != nullptr && pair[0] != nullptr; pair += 2)
        if (std::strcmp(reinterpret_cast<const char*>(pair[0]), name) == 0)
            return pair[1] != nullptr ? reinterpret_cast<const char*>(pair[1]) : "";
    return nullptr;
}

// Reads a category list as the parser goes, into a table of its own: no
// tree of the document is made, so reading costs the table and nothing
// more. The entries are the "DownloadItem" children of the root's first
// "Categories" child; a table of more entries than any catalogue has ends
// the read.
class CCategoryListReader : public CJX_SAXInterface {
public:
    enum class EResult { Read, NotWellFormed, Shaped, TooManyEntries };

    EResult Read(const std::string& bytes)
    {
        const bool parsed = Parse(bytes.data(), bytes.size());
        if (tooMany)
            return EResult::TooManyEntries;
        if (RefusedForShape())
            return EResult::Shaped;
        return parsed ? EResult::Read : EResult::NotWellFormed;
    }

    CPHCategoryManager::STable table;

    void OnStartElement(const unsigned char* name, const unsigned char** attributes) override
    {
        ++depth;
        if (depth == 2 && !listSeen && NameIs(name, listName)) {
            listSeen = true;
            inList = true;
            return;
        }
        if (depth != 3 || !inList || !NameIs(name, itemName))
            return;
        const char* code = AttributeOf(attributes, codeName.c_str());
        if (code == nullptr)
            return;
        const char* category = AttributeOf(attributes, categoryName.c_str());
        const char* label = AttributeOf(attributes, labelName.c_str());
        const std::uint32_t number = table.codes.Add(code);
        const std::pair<std::uint32_t, std::uint32_t> texts(table.texts.Add(category != nullptr ? category : ""),
                                                            table.texts.Add(label != nullptr ? label : ""));
        if (number < table.entries.size())
            table.entries[number] = texts;
        else
            table.entries.push_back(texts);
        if (table.entries.size() > SSharedFileLimits::kCategories) {
            tooMany = true;
            StopParsing();
        }
    }

    void OnEndElement(const unsigned char*) override
    {
        if (depth == 2)
            inList = false;
        --depth;
    }

private:
    const std::string listName = Utf8Of(DocumentXml::sCategoryListNodeName);
    const std::string itemName = Utf8Of(DocumentXml::sDownloadItemNodeName);
    const std::string codeName = Utf8Of(DocumentXml::sCodeAttributeName);
    const std::string categoryName = Utf8Of(DocumentXml::sCategoryAttributeNodeName);
    const std::string labelName = Utf8Of(DocumentXml::sLabelAttributeNodeName);
    int depth = 0;
    bool listSeen = false;
    bool inList = false;
    bool tooMany = false;
};

} // namespace

CJXString CPHCategoryManager::GetCategoryByIdentifier(const CJXString& identifier)
{
    const std::string key = Utf8Of(identifier);
    std::lock_guard<std::mutex> lock(categoriesMutex);
    const std::uint32_t entry = categories.codes.Find(key);
    return entry == CJXTextPool::kNone ? CJXString()
                                       : TextOf(categories.texts.Text(categories.entries[entry].first));
}

CJXString CPHCategoryManager::GetLabelByIdentifier(const CJXString& identifier)
{
    const std::string key = Utf8Of(identifier);
    std::lock_guard<std::mutex> lock(categoriesMutex);
    const std::uint32_t entry = categories.codes.Find(key);
    return entry == CJXTextPool::kNone ? CJXString()
                                       : TextOf(categories.texts.Text(categories.entries[entry].second));
}

void CPHCategoryManager::Update()
{
    std::lock_guard<std::mutex> lock(categoriesMutex);
    const fs::path file = PathManager::ReadableListPath(PathManager::GetCategoryListPath());
    if (file.empty())
        return;
    // The file as it is, a link not followed, read through its folder.
    const CJXSharedFolder folder = CJXSharedFolder::Open(file.parent_path());
    const std::string name = file.filename().string();
    const std::optional<struct stat> status = folder.Status(name);
    if (!status)
        return; // the table keeps its entries
    const SharedFileVersion stamp = SharedFileVersionOf(*status);
    if (tried && stamp == triedStamp)
        return;
    triedStamp = stamp;
    tried = true;
    std::string bytes;
    if (!ReadSharedFile(folder, name, SSharedFileLimits::kCategoryList, bytes) || bytes.empty())
        return; // the table keeps its entries
    const std::uint64_t size = bytes.size();
    CJXSha256 digest;
    digest.Update(bytes.data(), bytes.size());
    std::string bytesDigest = digest.HexDigest();
    if (!bytesDigest.empty() && bytesDigest == loadedDigest)
        return;
    CCategoryListReader reader;
    const CCategoryListReader::EResult result = reader.Read(bytes);
    std::string().swap(bytes);
    if (result == CCategoryListReader::EResult::Read) {
        // A document without a category list empties the table.
        std::swap(categories, reader.table);
        loadedDigest = std::move(bytesDigest);
    } else if (result == CCategoryListReader::EResult::NotWellFormed) {
        // The table keeps its entries; said once for this version of the file.
        JXLog(EJXLogLevel::Notice, "%s not read: it is no category list (not well-formed)",
              JXLoggable(file.string()).c_str());
    } else if (result == CCategoryListReader::EResult::Shaped) {
        JXLog(EJXLogLevel::Notice,
              "%s not read: it is shaped as no category list is (too many attributes on one element or different "
              "names, declarations of its own, or an encoding whose markup is not read)",
              JXLoggable(file.string()).c_str());
    } else {
        JXLog(EJXLogLevel::Notice, "%s not read: it holds more than %zu entries, more than any real category list",
              JXLoggable(file.string()).c_str(), SSharedFileLimits::kCategories);
    }
    reader.table = {};
    GiveBackMemoryOfReading(size);
}

void CPHCategoryManager::OnDirectoryChange(const IJXDirectoryWatcher*)
{
    Update();
}

} // namespace Packhall
