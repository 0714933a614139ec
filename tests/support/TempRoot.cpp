#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace PackhallTest {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/packhall-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw std::runtime_error("cannot create a temporary folder");
    m_path = fs::path(buffer.data());
}

TempDir::~TempDir()
{
    boost::system::error_code ec;
    fs::remove_all(m_path, ec);
}

TempRoot::TempRoot()
{
    const std::pair<const char*, fs::path> vars[] = {
        {"HOME", Home()},
        {"XDG_CONFIG_HOME", Home() / ".config"},
        {"XDG_DATA_HOME", Home() / ".local/share"},
        {"XDG_CACHE_HOME", Home() / ".cache"},
        {"XDG_STATE_HOME", Home() / ".local/state"},
        {"XDG_RUNTIME_DIR", RuntimeDir()},
        {kSystemRootVariable, SystemRoot()},
    };
    for (const auto& [name, value] : vars) {
        const char* old = std::getenv(name);
        m_saved.push_back({name, old != nullptr, old ? old : ""});
        fs::create_directories(value);
        ::setenv(name, value.c_str(), 1);
    }
    fs::permissions(RuntimeDir(), fs::owner_all);
    // No session bus: a keyring or notification server of the user running
    // the tests must never answer. Tests that need a bus start their own.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    m_saved.push_back({"DBUS_SESSION_BUS_ADDRESS", bus != nullptr, bus ? bus : ""});
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (RuntimeDir() / "no-session-bus").string()).c_str(), 1);
    // Desktop settings (the system proxy among them) from memory: the user's
    // settings never answer, and no settings thread reads the environment
    // while a test changes it.
    const char* settings = std::getenv("GSETTINGS_BACKEND");
    m_saved.push_back({"GSETTINGS_BACKEND", settings != nullptr, settings ? settings : ""});
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // The all-users data folder exists on every real system.
    fs::create_directories(SystemRoot() / "var/lib");
}

TempRoot::~TempRoot()
{
    for (const auto& s : m_saved) {
        if (s.had)
            ::setenv(s.name.c_str(), s.value.c_str(), 1);
        else
            ::unsetenv(s.name.c_str());
    }
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FolderNames(const fs::path& folder)
{
    std::vector<std::string> names;
    boost::system::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// The notice documents of the folder in reading order; a writer's hidden
// temporary file is none.
std::vector<fs::path> NoticeFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const std::string& name : FolderNames(folder))
        if (name[0] != '.')
            files.push_back(folder / name);
    return files;
}

} // namespace

std::vector<std::string> Notices(const fs::path& folder)
{
    std::vector<std::string> texts;
    for (const fs::path& file : NoticeFiles(folder))
        texts.push_back(ReadFile(file));
    return texts;
}

std::string LastNotice(const fs::path& folder)
{
    const std::vector<fs::path> files = NoticeFiles(folder);
    return files.empty() ? std::string() : ReadFile(files.back());
}

void RemoveNotices(const fs::path& folder)
{
    for (const fs::path& file : NoticeFiles(folder))
        fs::remove(file);
}

} // namespace PackhallTest
