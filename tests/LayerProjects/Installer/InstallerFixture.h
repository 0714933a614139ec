#pragma once
// Shared ground of the installer tests: a private system root with the
// product folders, a content folder, zip packages built with libzip, the
// stand-in interaction library and running stand-in host programs.

#include "LayerProjects/Installer/PHInstallerFolders.h"
#include "LayerProjects/Installer/PHInstallerSupport.h"
#include "Model/PHItemsManager.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "support/ChildProgram.h"
#include "support/OtherUser.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <zip.h>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <map>
#include <vector>

namespace InstallerTest {

namespace fs = boost::filesystem;

// One entry of a test archive: a file with content, a folder (name ending
// in "/"), or a symbolic link whose content is its target.
struct SZipEntry {
    std::string name;
    std::string content;
    bool link = false;
};

inline void MakeZip(const fs::path& archive, const std::vector<SZipEntry>& entries)
{
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const SZipEntry& e : entries) {
        zip_int64_t index;
        if (!e.name.empty() && e.name.back() == '/') {
            index = zip_dir_add(zip, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(zip, e.content.data(), e.content.size(), 0);
            index = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        ASSERT_GE(index, 0) << e.name;
        // Stored, so that tests can find and change an entry's bytes.
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        if (e.link)
            zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    ASSERT_EQ(zip_close(zip), 0);
}

// An item document: PackhallDocument / Downloads / DownloadItem with the
// given attributes and required host codes.
inline std::string ItemDocument(const std::string& code, const std::string& area, const std::string& type = "Solution",
                                const std::vector<std::string>& hosts = {})
{
    std::string item = "<DownloadItem code=\"" + code + "\" type=\"" + type + "\"";
    if (!area.empty())
        item += " area=\"" + area + "\"";
    item += ">";
    if (!hosts.empty()) {
        item += "<requirements>";
        for (const std::string& h : hosts)
            item += "<item><code>" + h + "</code></item>";
        item += "</requirements>";
    }
    item += "</DownloadItem>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PackhallDocument><Downloads>" + item
        + "</Downloads></PackhallDocument>";
}

inline bool Exists(const fs::path& p)
{
    boost::system::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Names of the entries of a folder, sorted; empty for a missing folder.
inline std::vector<std::string> Listing(const fs::path& folder)
{
    return PackhallTest::FolderNames(folder);
}

// What another member of the product's group plants at a name of a shared
// folder: a FIFO, a link (to `target`), a hard link (to the file `target`)
// or a folder of its own.
enum class EPlant { Fifo, Link, HardLink, Folder };

inline const char* PlantName(EPlant what)
{
    switch (what) {
    case EPlant::Fifo: return "FIFO";
    case EPlant::Link: return "link";
    case EPlant::HardLink: return "hard link";
    case EPlant::Folder: return "folder";
    }
    return "";
}

inline bool PlantAt(EPlant what, const fs::path& at, const fs::path& target)
{
    switch (what) {
    case EPlant::Fifo: return ::mkfifo(at.c_str(), 0666) == 0;
    case EPlant::Link: return ::symlink(target.c_str(), at.c_str()) == 0;
    case EPlant::HardLink: return ::link(target.c_str(), at.c_str()) == 0;
    case EPlant::Folder: {
        if (::mkdir(at.c_str(), 0777) != 0)
            return false;
        const int fd = ::open((at / "planted.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        return fd >= 0 && ::close(fd) == 0;
    }
    }
    return false;
}

// Plants as another member of the group would; a hard link is made by the
// test's own user, whom the kernel may let link the victim's file where it
// forbids others (protected_hardlinks): the folder does not forbid it.
inline bool Plant(EPlant what, const fs::path& at, const fs::path& target)
{
    if (what == EPlant::HardLink)
        return PlantAt(what, at, target);
    return PackhallTest::AsOtherUser([&] { return PlantAt(what, at, target); });
}

// The private files of the user the installer runs for, which a member of
// the group aims at: a 0600 file and a folder with a file in it.
class Victim {
public:
    explicit Victim(const fs::path& folder)
        : home(folder), secret(folder / "secret"), documents(folder / "Documents")
    {
        fs::create_directories(documents);
        PackhallTest::WriteFile(secret, "private bytes");
        ::chmod(secret.c_str(), 0600);
        PackhallTest::WriteFile(documents / "notes.txt", "mine");
        ::chmod(home.c_str(), 0700);
        Remember();
    }

    // Takes the victim's files as they are now as the ones to keep.
    void Remember() { m_kept = State(); }

    // True when every entry below the home is as remembered.
    ::testing::AssertionResult Unchanged() const
    {
        const std::map<std::string, std::string> now = State();
        for (const auto& [name, kept] : m_kept)
            if (!now.count(name) || now.at(name) != kept)
                return ::testing::AssertionFailure() << name << " changed or went";
        for (const auto& [name, state] : now)
            if (!m_kept.count(name))
                return ::testing::AssertionFailure() << name << " was added";
        return ::testing::AssertionSuccess();
    }

    fs::path home, secret, documents;

private:
    // Every entry below the home: its mode and, for a file, its bytes.
    std::map<std::string, std::string> State() const
    {
        std::map<std::string, std::string> state;
        boost::system::error_code ec;
        for (fs::recursive_directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
            struct stat st;
            if (::lstat(it->path().c_str(), &st) != 0)
                continue;
            std::string& entry = state[it->path().lexically_relative(home).string()];
            entry = std::to_string(st.st_mode);
            if (S_ISREG(st.st_mode))
                entry += " " + PackhallTest::ReadFile(it->path());
        }
        return state;
    }

    std::map<std::string, std::string> m_kept;
};

// The copies of the victim's private file below the folders, by path (a
// planted hard link is the file itself, no copy): none where nothing was
// read through a planted entry.
inline std::vector<std::string> CopiesOfSecret(const Victim& victim, const std::vector<fs::path>& folders)
{
    struct stat original;
    if (::stat(victim.secret.c_str(), &original) != 0)
        return {"(the private file is gone)"};
    std::vector<std::string> found;
    for (const fs::path& folder : folders) {
        boost::system::error_code ec;
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            struct stat st;
            if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)
                || (st.st_dev == original.st_dev && st.st_ino == original.st_ino))
                continue;
            if (PackhallTest::ReadFile(it->path()).find("private bytes") != std::string::npos)
                found.push_back(it->path().string());
        }
    }
    return found;
}

class InstallerFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        content = root.Path() / "content";
        fs::create_directories(content / "AREA1");
        Packhall::IPreferencesManager::GetInstance()->SetGallerinePath(
            Packhall::PathToString(content));
        ASSERT_TRUE(Packhall::GetInstallerFolder(Packhall::EInstallerFolder_t::Downloaded, downloaded));
        ASSERT_TRUE(Packhall::GetInstallerFolder(Packhall::EInstallerFolder_t::Installed, installed));
        ASSERT_TRUE(Packhall::GetInstallerFolder(Packhall::EInstallerFolder_t::Uninstall, uninstall));
        ASSERT_TRUE(Packhall::GetInstallerFolder(Packhall::EInstallerFolder_t::Selected, selected));
        ASSERT_TRUE(Packhall::GetInstallerFolder(Packhall::EInstallerFolder_t::Preselected, preselected));
        ASSERT_TRUE(Packhall::GetInstallerFolder(Packhall::EInstallerFolder_t::Available, available));
        ASSERT_TRUE(Packhall::GetInstallerFolder(Packhall::EInstallerFolder_t::Temp, temp));
        // The notices of the user's own programs.
        news = Packhall::PathManager::ProvideUserNoticesDirectory();
        Packhall::SetInstallerSleeper([this](int seconds) { sleeps.push_back(seconds); });
    }

    void TearDown() override
    {
        for (pid_t pid : hostPids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // The stand-ins the installer started (the menu-bar agent for its
        // notices, ...) may still be ending.
        PackhallTest::EndSiblingStandIns();
        Packhall::SetInstallerSleeper(nullptr);
    }

    // A queued solution: Downloaded/<code>.phdx and the package
    // Downloaded/<code>.<extension> holding <code>/<code>.phdx and files.
    void QueueSolution(const std::string& code, const std::string& area, const std::vector<std::string>& hosts = {},
                       const std::string& extension = "zip", const std::string& descriptorExtension = "phdx")
    {
        PackhallTest::WriteFile(downloaded / (code + "." + descriptorExtension), ItemDocument(code, area));
        MakeZip(downloaded / (code + "." + extension),
                {{code + "/", ""},
                 {code + "/" + code + "." + descriptorExtension, ItemDocument(code, area, "Solution", hosts)},
                 {code + "/shape.txt", "shape of " + code},
                 {code + "/sub/", ""},
                 {code + "/sub/deep.txt", "deep"}});
    }

    // Installs the stand-in interaction library where the installer loads it.
    void InstallInteractionLibrary()
    {
        const fs::path target = root.SystemRoot() / fs::path(PACKHALL_TEST_INTERACTION_TARGET).relative_path();
        fs::create_directories(target.parent_path());
        fs::copy_file(PACKHALL_TEST_INTERACTION_STANDIN, target, fs::copy_options::overwrite_existing);
    }

    // Starts a stand-in host program and makes the interaction library name
    // it for the host number.
    void RunHost(int host)
    {
        const fs::path folder = root.Path() / "hosts";
        fs::create_directories(folder);
        const fs::path program = PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, folder, "host" + std::to_string(host));
        hostEnv.push_back(std::make_unique<PackhallTest::ScopedEnv>(
            ("KVTL_STANDIN_HOST_" + std::to_string(host)).c_str(), program.string()));
        PackhallTest::ScopedEnv stay("PACKHALL_CHILD_STAY", "1");
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        hostPids.push_back(pid);
        ASSERT_TRUE(PackhallTest::WaitUntil([&] { return Packhall::IsApplicationAlreadyRunning(program); }));
    }

    fs::path DropFolder(const std::string& hostCode) const
    {
        return content / "AREA_KVTOLLACE" / hostCode / "~Commands";
    }

    PackhallTest::TempRoot root;
    fs::path content, downloaded, installed, uninstall, selected, preselected, available, temp, news;
    std::vector<int> sleeps;
    std::vector<pid_t> hostPids;
    std::vector<std::unique_ptr<PackhallTest::ScopedEnv>> hostEnv;
};

} // namespace InstallerTest
