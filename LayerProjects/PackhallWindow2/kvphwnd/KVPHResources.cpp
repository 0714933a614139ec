/*
 * Reads the window's resources: templates from the resource folder, entries of the template
 * package zip, and files that must lie inside the content folder; it also does string replacement
 * and one-pass template filling. Names from RES_ID are joined to GetResourceDir and read by
 * LoadBinaryResource, which LoadResourceFile and the response builders wrap. Content-folder reads
 * go through KVPHReadFileInside. It refuses "..", resolves links with KVPHResolveInside, and then
 * ReadRegularFile opens without following links and checks the opened descriptor again. Each
 * package lookup opens the zip anew, so calls share no archive state.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHResources.h"

#include "Jovix/JXSharedFolder.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

#include <boost/filesystem/operations.hpp>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

struct ZipCloser {
    // zip_discard closes the archive without writing anything back, which suits an archive opened
    // read-only.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Files of the content folder that the page shows (previews, images): far
// larger than any real one.
constexpr std::uint64_t kContentFileLimit = std::uint64_t(64) << 20;

// The whole content of a regular file of at most `limit` bytes. Opened
// without waiting, so a FIFO is refused rather than waited on; with
// `followLink` false, a link at the file's name is refused too. With
// `inside`, the file opened must lie inside that folder: a folder on the way
// swapped for a link since the path was resolved leads elsewhere.
std::optional<std::string> ReadRegularFile(const std::string& path, bool followLink,
                                           std::uint64_t limit = SJXEntryRules::kNoLimit,
                                           const std::string& inside = std::string())
{
    CJXDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
    struct stat st;
    // A failed open, a non-regular file (folder, FIFO, device) or a file over the limit gives none
    // before any byte is read.
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit)
        return std::nullopt;
    // The descriptor's /proc link names the file actually opened, so a folder on the path swapped
    // since resolution is caught here.
    if (!inside.empty() && !KVPHResolveInside(inside, "/proc/self/fd/" + std::to_string(fd.Get())))
        return std::nullopt;
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    std::string bytes;
    // Non-blocking mode is cleared before reading, so a slow regular-file read does not stop early
    // with EAGAIN.
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0 || !JXReadDescriptor(fd.Get(), bytes, limit))
        return std::nullopt;
    return bytes;
}

} // namespace

const char* RES_ID(int id)
{
    // The table's order follows the resource ids from kResHead to kResPlatformCss.
    static const char* const names[] = {
        "Templates/head.html",      "Templates/body.html",         "Templates/leftmenu.html",
        "Templates/pack.zip",       "Templates/middle.html",       "Templates/right.html",
        "Templates/linux/sol_item.html", "Templates/content.css",   "Templates/styles.css",
        "Templates/script.js",      "Templates/get_content.html",  "Templates/error_open_url.htm",
        "Templates/linux/platform.css",
    };
    // An id outside that range gives null instead of reading past the table.
    if (id < kResHead || id > kResPlatformCss)
        return nullptr;
    return names[id - kResHead];
}

bool GetResourceDir(boost::filesystem::path& folder)
{
    boost::filesystem::path dir;
    // A non-empty PACKHALL_RESOURCES_DIR wins over the application's own Resources folder.
    if (const char* overridden = std::getenv("PACKHALL_RESOURCES_DIR"); overridden != nullptr && *overridden != 0)
        dir = overridden;
    else
        dir = Packhall::GetApplicationDirectory() / "Resources";
    boost::system::error_code ec;
    // A missing folder or a lookup error both give false and leave folder untouched.
    if (!boost::filesystem::is_directory(dir, ec))
        return false;
    folder = dir;
    return true;
}

bool LoadBinaryResource(const std::string& name, std::string& text)
{
    boost::filesystem::path dir;
    if (!GetResourceDir(dir))
        return false;
    std::optional<std::string> bytes = ReadRegularFile((dir / name).string(), true);
    if (!bytes)
        return false;
    // The bytes are appended to text, so a caller's earlier content is kept.
    text += *bytes;
    return true;
}

std::optional<std::string> KVPHReadFileInside(const std::string& folder, const std::string& relative)
{
    if (folder.empty() || relative.find('\0') != std::string::npos)
        return std::nullopt;
    for (std::size_t from = 0;;) {
        const std::size_t slash = relative.find('/', from);
        // Only a whole ".." segment is refused: "a/../b" gives none, while "a/..b" and "a//b" go
        // on.
        if (relative.compare(from, slash == std::string::npos ? std::string::npos : slash - from, "..") == 0)
            return std::nullopt;
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    // Both paths must exist, because canonical fails on a missing path.
    const std::optional<std::string> file = KVPHResolveInside(folder, folder + "/" + relative);
    if (!file)
        return std::nullopt;
    // The path resolved holds no link: one planted at its name since then
    // is refused, and what was opened is checked to lie inside the folder.
    return ReadRegularFile(*file, false, kContentFileLimit, folder);
}

std::optional<std::string> KVPHResolveInside(const std::string& folder, const std::string& path)
{
    if (folder.empty() || path.find('\0') != std::string::npos)
        return std::nullopt;
    boost::system::error_code ec;
    const boost::filesystem::path root = boost::filesystem::canonical(folder, ec);
    if (ec)
        return std::nullopt;
    const boost::filesystem::path file = boost::filesystem::canonical(path, ec);
    if (ec)
        return std::nullopt;
    // The trailing slash keeps a sibling out: with root "/data", "/database/x" does not start with
    // "/data/". The root "/" itself already ends in one.
    const std::string rootText = root.string() == "/" ? std::string("/") : root.string() + "/";
    if (file.string().compare(0, rootText.size(), rootText) != 0)
        return std::nullopt;
    return file.string();
}

std::optional<std::string> LoadResourceFile(const std::string& name)
{
    std::string text;
    if (!LoadBinaryResource(name, text))
        return std::nullopt;
    return text;
}

std::optional<KVPHResponse> GetResourceStreamHandler(const std::string& name, const std::string& mimeType)
{
    std::optional<std::string> bytes = LoadResourceFile(name);
    if (!bytes)
        return std::nullopt;
    return KVPHResponse{std::move(*bytes), mimeType, 200};
}

std::optional<KVPHResponse> getHtmlStreamReader(const std::string& text, const std::string& mimeType)
{
    // Empty text counts as no answer, so the engine loads the request itself.
    if (text.empty())
        return std::nullopt;
    return KVPHResponse{text, mimeType, 200};
}

KVPHResourceZipLoader::KVPHResourceZipLoader(std::string packagePath, std::uint64_t maxEntrySize)
    : m_packagePath(std::move(packagePath)), m_maxEntrySize(maxEntrySize)
{
}

KVPHResourceZipLoader KVPHResourceZipLoader::get()
{
    boost::filesystem::path dir;
    // Without a resource folder the loader gets an empty path, and every lookup then gives none.
    if (!GetResourceDir(dir))
        return KVPHResourceZipLoader(std::string());
    return KVPHResourceZipLoader((dir / RES_ID(kResPackage)).string());
}

std::optional<std::string> KVPHResourceZipLoader::GetBinaryResourceReader(const std::string& name) const
{
    if (m_packagePath.empty() || name.empty())
        return std::nullopt;
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(m_packagePath.c_str(), ZIP_RDONLY, &error));
    if (!archive)
        return std::nullopt;
    // Entry names match case-insensitively.
    const zip_int64_t index = zip_name_locate(archive.get(), name.c_str(), ZIP_FL_NOCASE);
    if (index < 0)
        return std::nullopt;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        return std::nullopt;
    // An entry whose size is unknown or above m_maxEntrySize is refused before memory is reserved
    // for it.
    if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > m_maxEntrySize)
        return std::nullopt;
    // Encrypted entries cannot be read without a password, so they are refused.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        return std::nullopt;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const zip_int64_t got = zip_fread(file.get(), bytes.data() + done, bytes.size() - done);
        // Zero or a negative count means a read error or an entry shorter than its stated size, so
        // the entry is dropped.
        if (got <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    // Reading on to the end makes libzip check the entry's checksum; an entry
    // with more data than it claims is refused too.
    char extra;
    if (zip_fread(file.get(), &extra, 1) != 0)
        return std::nullopt;
    return bytes;
}

std::string StringReplace(const std::string& text, const std::string& needle, const std::string& replacement)
{
    // An empty needle would match everywhere, so the text comes back unchanged.
    if (needle.empty())
        return text;
    std::string result;
    result.reserve(text.size());
    std::size_t from = 0;
    // Matches are taken left to right without overlap: "aaa" with "aa" replaced by "b" gives "ba".
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, from)) {
        result.append(text, from, at - from);
        result += replacement;
        from = at + needle.size();
    }
    result.append(text, from, std::string::npos);
    return result;
}

// Splits the page into literal pieces and the field index between each pair, so there is always
// one more piece than fields. At each point the earliest match wins, and on a tie the name listed
// first wins. Example: "x##a##y" with names {"##a##"} gives pieces "x", "y" and field 0.
KVPHTemplate::KVPHTemplate(const std::string& page, const std::vector<std::string>& names)
{
    std::size_t from = 0;
    for (;;) {
        std::size_t at = std::string::npos;
        std::size_t field = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::size_t found = names[i].empty() ? std::string::npos : page.find(names[i], from);
            if (found < at) {
                at = found;
                field = i;
            }
        }
        // When no name is found, at is npos and substr takes the rest of the page as the last
        // piece.
        m_pieces.push_back(page.substr(from, at - from));
        if (at == std::string::npos)
            return;
        m_fields.push_back(field);
        // The search goes on after the match, so inserted text is never searched again.
        from = at + names[field].size();
    }
}

void KVPHTemplate::AppendFilled(std::string& out, std::span<const std::string_view> texts) const
{
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        out += m_pieces[i];
        // A field with no text at its index is left out, so its placeholder vanishes from the
        // output.
        if (m_fields[i] < texts.size())
            out += texts[m_fields[i]];
    }
    out += m_pieces.back();
}

std::string FillTemplate(const std::string& page, const std::vector<std::string>& names,
                         const std::vector<std::string>& texts)
{
    // The views point into texts, which outlives the call that uses them.
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    std::string out;
    KVPHTemplate(page, names).AppendFilled(out, views);
    return out;
}
