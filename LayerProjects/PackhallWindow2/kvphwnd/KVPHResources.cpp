#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHResources.h"

#include "Jovix/JXFileUtilities.h"

#include <cstdlib>
#include <fstream>

bool GetResourceDir(boost::filesystem::path& folder)
{
    if (const char* overridden = std::getenv("PACKHALL_RESOURCES_DIR"); overridden != nullptr && *overridden != 0) {
        folder = overridden;
        return true;
    }
    const CJXString programFolder = JXFileUtilities::GetAppDirectoryPath();
    if (programFolder.IsEmpty())
        return false;
    folder = boost::filesystem::path(programFolder.GetUTF8Buffer()) / "Resources";
    return true;
}

bool LoadBinaryResource(const std::string& name, std::string& text)
{
    boost::filesystem::path folder;
    if (!GetResourceDir(folder))
        return false;
    std::ifstream in((folder / name).string(), std::ios::binary);
    if (!in)
        return false;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    return !in.bad();
}

const char* RES_ID(int id)
{
    static const char* const names[] = {
        "Templates/head.html",          "Templates/body.html",       "Templates/leftmenu.html",
        "Templates/pack.zip",           "Templates/middle.html",     "Templates/right.html",
        "Templates/mac/sol_item.html",  "Templates/content.css",     "Templates/styles.css",
        "Templates/script.js",          "Templates/get_content.html", "Templates/error_open_url.htm",
        "Templates/mac/platform.css",
    };
    const int first = 129;
    if (id < first || id >= first + static_cast<int>(sizeof names / sizeof names[0]))
        return nullptr;
    return names[id - first];
}

std::string StringReplace(const std::string& text, const std::string& needle, const std::string& replacement)
{
    if (needle.empty())
        return text;
    std::string result;
    std::size_t from = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, from)) {
        result.append(text, from, at - from);
        result += replacement;
        from = at + needle.size();
    }
    result.append(text, from, std::string::npos);
    return result;
}
