#pragma once
// The window's page templates: the Resources folder beside the programs, whole
// template files, the numbered templates native code uses, answers for the
// engine, single entries of the package "Templates/pack.zip", the filling of
// templates' placeholders, and a plain text replacement.
//
// Nothing here keeps state between calls, so every function may run on the engine's IO worker and the main
// thread at once. Nothing is cached: each call reads the files anew.

#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHEngine.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Numbers of the templates that native code names by number.
enum : int {
    kResHead = 129,
    kResBody = 130,
    kResLeftMenu = 131,
    kResPackage = 132,
    kResMiddle = 133,
    kResRight = 134,
    kResSolutionItem = 135,
    kResContentCss = 136,
    kResStylesCss = 137,
    kResScript = 138,
    kResGetContent = 139,
    kResErrorOpenUrl = 140,
    kResPlatformCss = 141,
};

// The template file of a number, relative to the Resources folder
// ("Templates/head.html" for 129); null for a number outside 129-141.
const char* RES_ID(int id);

// The Resources folder: the value of PACKHALL_RESOURCES_DIR when it is set and
// not empty (tests, and programs they start), else "Resources" in the folder
// of the running program (the programs sit flat in one folder). False when
// that folder does not exist.
bool GetResourceDir(boost::filesystem::path& folder);

// Appends the bytes of the file name (relative to the Resources folder) to
// text, which is not cleared first. True when the file could be read, an
// empty file included; false when the folder or a regular file of that name
// cannot be read (text is then left as it was).
bool LoadBinaryResource(const std::string& name, std::string& text);
// The whole file name of the Resources folder; none when it cannot be read.
std::optional<std::string> LoadResourceFile(const std::string& name);

// The whole regular file at relative inside folder, the relative name taken
// from outside input: none when the name holds a NUL byte or a ".."
// component, or when the file it names (links followed) lies outside the
// folder or cannot be read. The file is opened without waiting (a FIFO is
// refused) and never larger than 64 MiB: the folders are the shared ones.
std::optional<std::string> KVPHReadFileInside(const std::string& folder, const std::string& relative);

// The resolved form (links followed) of an existing path that lies strictly
// inside the resolved folder; none when it does not exist or lies outside.
std::optional<std::string> KVPHResolveInside(const std::string& folder, const std::string& path);

// The answer carrying the template file name with the mime type; none when
// the file cannot be read.
std::optional<KVPHResponse> GetResourceStreamHandler(const std::string& name, const std::string& mimeType);
// The answer carrying the text; none for an empty text, which is never sent.
std::optional<KVPHResponse> getHtmlStreamReader(const std::string& text, const std::string& mimeType = "text/html");

// Reader of single entries of a zip package. Each call opens the package
// anew and keeps nothing open afterwards.
class KVPHResourceZipLoader {
public:
    // Entries that claim more bytes than this are not read.
    static constexpr std::uint64_t kMaxEntrySize = 32u * 1024u * 1024u;

    explicit KVPHResourceZipLoader(std::string packagePath, std::uint64_t maxEntrySize = kMaxEntrySize);

    // The loader of "Templates/pack.zip" in the Resources folder as it is
    // now.
    static KVPHResourceZipLoader get();

    const std::string& PackagePath() const { return m_packagePath; }

    // The whole content of the entry whose name equals name without regard
    // to letter case. None for a missing or unreadable package, a missing
    // entry, an entry that needs a password, one larger than the size limit,
    // or one whose data does not read back whole and intact.
    std::optional<std::string> GetBinaryResourceReader(const std::string& name) const;

private:
    std::string m_packagePath;
    std::uint64_t m_maxEntrySize;
};

// A copy of text with every occurrence of needle replaced, found from left to
// right; the search goes on after each inserted replacement, so a replacement
// that contains the needle is not replaced again. An empty needle changes
// nothing.
std::string StringReplace(const std::string& text, const std::string& needle, const std::string& replacement);

// A template cut once at its placeholders, to be filled any number of times.
// Placeholders are found in the template only, from left to right (where two
// names begin at one place, the one listed first); the text put in for one is
// never searched again, so catalogue text that holds a placeholder stays the
// text it is.
class KVPHTemplate {
public:
    KVPHTemplate(const std::string& page, const std::vector<std::string>& names);
    // Appends the template with each placeholder replaced by the text given
    // for its name (texts in the order of the names).
    void AppendFilled(std::string& out, std::span<const std::string_view> texts) const;

private:
    std::vector<std::string> m_pieces;   // the template between placeholders
    std::vector<std::size_t> m_fields;   // the name of each placeholder, by index
};

// The page with its placeholders filled in one pass (KVPHTemplate).
std::string FillTemplate(const std::string& page, const std::vector<std::string>& names,
                         const std::vector<std::string>& texts);
