#pragma once

#include <boost/filesystem/path.hpp>
#include <string>
#include <vector>

namespace PackhallTest {

// The environment variable whose value is prefixed to every system-wide path.
inline constexpr const char* kSystemRootVariable = "PACKHALL_SYSTEM_ROOT";

// A fresh folder below the system temporary folder, removed with everything
// in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const boost::filesystem::path& Path() const { return m_path; }
    std::string Str() const { return m_path.string(); }
    // Path of a name inside the folder (not created).
    boost::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    boost::filesystem::path m_path;
};

// Points HOME, the XDG folders and the system root at folders inside a fresh
// temporary folder (with the all-users folder "var/lib" made below the system
// root), and restores the previous values when it goes away.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const boost::filesystem::path& Path() const { return m_dir.Path(); }
    boost::filesystem::path Home() const { return m_dir.Path() / "home"; }
    boost::filesystem::path SystemRoot() const { return m_dir.Path() / "system"; }
    boost::filesystem::path RuntimeDir() const { return m_dir.Path() / "run"; }

private:
    TempDir m_dir;
    struct Saved { std::string name; bool had; std::string value; };
    std::vector<Saved> m_saved;
};

// Writes bytes to a file, creating or replacing it. Fails the test on error.
void WriteFile(const boost::filesystem::path& path, const std::string& bytes);
// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const boost::filesystem::path& path);
// The names of a folder's entries, sorted; none for a missing folder.
std::vector<std::string> FolderNames(const boost::filesystem::path& folder);

// The notice documents waiting in a user's notice folder, oldest first (the
// order the menu-bar agent reads them in): each one's text.
std::vector<std::string> Notices(const boost::filesystem::path& folder);
// The newest of them; empty when none waits.
std::string LastNotice(const boost::filesystem::path& folder);
// Removes every notice waiting there, as the menu-bar agent does once it
// has read them.
void RemoveNotices(const boost::filesystem::path& folder);

} // namespace PackhallTest
