// Folder queries of the Linux platform layer.

#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

// An XDG base folder: the variable when it holds an absolute path (the XDG
// rules say relative values are to be ignored), otherwise the fallback below
// the home folder.
fs::path XdgFolder(const char* variable, const char* homeRelative)
{
    std::string value = EnvironmentValue(variable);
    if (!value.empty() && value[0] == '/')
        return fs::path(value);
    std::string home = EnvironmentValue("HOME");
    if (home.empty())
        return fs::path();
    return fs::path(home) / homeRelative;
}

fs::path ExecutablePath()
{
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return fs::path();
        if (static_cast<size_t>(n) < buffer.size())
            return fs::path(std::string(buffer.data(), static_cast<size_t>(n)));
        buffer.resize(buffer.size() * 2);
    }
}

// Keeps the first non-empty value a query produced.
class CachedPath {
public:
    template <class F>
    fs::path Get(F compute)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_value.empty())
            m_value = compute();
        return m_value;
    }

private:
    std::mutex m_mutex;
    fs::path m_value;
};

} // namespace

std::string EnvironmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

fs::path SystemPath(const fs::path& absolutePath)
{
    std::string root = EnvironmentValue(kSystemRootVariable);
    if (root.empty())
        return absolutePath;
    return fs::path(root) / absolutePath.relative_path();
}

fs::path GetApplicationDirectory()
{
    static CachedPath cache;
    return cache.Get([] { return ExecutablePath().parent_path(); });
}

fs::path GetAllUsersDirectory()
{
    static CachedPath cache;
    return cache.Get([] { return SystemPath("/var/lib"); });
}

fs::path GetCurrUserDirectory()
{
    static CachedPath cache;
    return cache.Get([] { return XdgFolder("XDG_DATA_HOME", ".local/share"); });
}

fs::path GetCurrUserConfigDirectory()
{
    return XdgFolder("XDG_CONFIG_HOME", ".config");
}

fs::path GetCurrUserStateDirectory()
{
    return XdgFolder("XDG_STATE_HOME", ".local/state");
}

fs::path GetCurrUserCacheDirectory()
{
    return XdgFolder("XDG_CACHE_HOME", ".cache");
}

} // namespace Packhall
