#include "LayerProjects/Installer/PHPlacement.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"
#include "LayerProjects/Installer/PHInstallItem.h"
#include "LayerProjects/Installer/PHInstallerFolders.h"
#include "LayerProjects/Installer/PHInstallerSupport.h"
#include "Model/PHItemsManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

const char kNewMark[] = "~new-";
const char kOldMark[] = "~old-";
const char kUnpackPrefix[] = "~unpack-";
const std::size_t kSuffixLength = 6;

// The journal of one commit: where the item lies and the suffixes of its
// staged and old folders.
struct SJournal {
    std::string code;
    std::string area;
    std::string newSuffix;
    std::string oldSuffix;
};

bool IsSuffix(const std::string& text)
{
    if (text.size() != kSuffixLength)
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

std::string RandomSuffix()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string suffix;
    for (std::size_t i = 0; i < kSuffixLength; ++i)
        suffix += letters[device() % (sizeof letters - 1)];
    return suffix;
}

bool IsSafeName(const std::string& name)
{
    return IsSafePathComponent(CJXString::FromUTF8String(name.c_str()));
}

// A file or folder of this user, not reached through a link.
bool OwnEntry(const fs::path& entry, bool folder)
{
    struct stat st;
    return ::lstat(entry.c_str(), &st) == 0 && Linux::IsOwnEntry(entry)
        && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
}

// The beginning of the names of this user's unpack folders: each user's
// installer removes its own leftovers only.
std::string UnpackPrefix()
{
    return std::string(kUnpackPrefix) + std::to_string(Linux::GetActingUserId()) + "-";
}

bool Exists(const fs::path& entry)
{
    struct stat st;
    return ::lstat(entry.c_str(), &st) == 0;
}

std::string Failure(const char* what, const fs::path& path)
{
    return std::string(std::strerror(errno)) + " (" + what + " " + path.string() + ")";
}

bool Rename(const fs::path& from, const fs::path& to, std::string& reason)
{
    if (std::rename(from.c_str(), to.c_str()) == 0) {
        InstallerStep();
        return true;
    }
    reason = Failure("moving", from);
    return false;
}

bool RemoveAll(const fs::path& entry)
{
    boost::system::error_code ec;
    fs::remove_all(entry, ec);
    return !ec;
}

fs::path AreaFolder(const fs::path& content, const std::string& area)
{
    return area.empty() ? content : content / area;
}

fs::path JournalPath(const fs::path& installed, const std::string& code)
{
    return installed / ("." + code + ".commit");
}

fs::path StagedRecordPath(const fs::path& installed, const std::string& code)
{
    return installed / ("." + code + ".record");
}

bool WriteJournal(const fs::path& installed, const SJournal& journal)
{
    return JXFileUtilities::WriteFileWhole(JournalPath(installed, journal.code).string(),
                                           journal.area + "\n" + journal.newSuffix + "\n" + journal.oldSuffix + "\n",
                                           0644);
}

// The first bytes of a small file.
std::string ReadSmallFile(const fs::path& file)
{
    std::ifstream in(file.string(), std::ios::binary);
    std::string bytes(4096, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// The journal in a file of this user, its names checked: a journal of
// another user, or one that names anything but this item's own folders, is
// not followed.
bool ReadJournal(const fs::path& file, const std::string& code, SJournal& journal)
{
    if (!OwnEntry(file, false))
        return false;
    std::istringstream lines(ReadSmallFile(file));
    journal.code = code;
    std::getline(lines, journal.area);
    std::getline(lines, journal.newSuffix);
    std::getline(lines, journal.oldSuffix);
    return lines && (journal.area.empty() || IsSafeName(journal.area)) && IsSuffix(journal.newSuffix)
        && IsSuffix(journal.oldSuffix);
}

// The steps after the commit; each one is skipped when an earlier run did it
// already, so that a run killed anywhere here is finished by the next.
bool RollForward(const fs::path& content, const fs::path& installed, const SJournal& journal, std::string& reason)
{
    const fs::path area = AreaFolder(content, journal.area);
    const fs::path target = area / journal.code;
    const fs::path staged = area / ("." + journal.code + kNewMark + journal.newSuffix);
    const fs::path old = area / ("." + journal.code + kOldMark + journal.oldSuffix);
    const fs::path stagedRecord = StagedRecordPath(installed, journal.code);
    if (Exists(staged)) {
        if (Exists(target) && !Rename(target, old, reason))
            return false;
        if (!Rename(staged, target, reason))
            return false;
    }
    if (Exists(stagedRecord) && !Rename(stagedRecord, installed / (journal.code + ".phdx"), reason))
        return false;
    if (!RemoveAll(old)) {
        reason = Failure("removing", old);
        return false;
    }
    InstallerStep();
    if (::unlink(JournalPath(installed, journal.code).c_str()) != 0 && errno != ENOENT) {
        reason = Failure("removing", JournalPath(installed, journal.code));
        return false;
    }
    InstallerStep();
    return true;
}

// The item code of an agent's name ".<code><mark>XXXXXX", or empty.
std::string CodeOfStagedName(const std::string& name, const char* mark, std::string& suffix)
{
    const std::size_t markLength = std::strlen(mark);
    if (name.size() < 2 + markLength + kSuffixLength || name.front() != '.')
        return std::string();
    suffix = name.substr(name.size() - kSuffixLength);
    if (!IsSuffix(suffix) || name.compare(name.size() - kSuffixLength - markLength, markLength, mark) != 0)
        return std::string();
    return name.substr(1, name.size() - kSuffixLength - markLength - 1);
}

// Removes the staged and old folders of this user in one area folder that
// no journal still needs.
void RemoveStagedLeftovers(const fs::path& area, const std::set<std::string>& needed)
{
    boost::system::error_code ec;
    for (fs::directory_iterator it(area, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::string suffix;
        if ((CodeOfStagedName(name, kNewMark, suffix).empty() && CodeOfStagedName(name, kOldMark, suffix).empty())
            || needed.count(it->path().string()) || !OwnEntry(it->path(), true))
            continue;
        JXLog(EJXLogLevel::Info, "removing %s, left by an install that did not finish", it->path().c_str());
        RemoveAll(it->path());
    }
}

} // namespace

fs::path MakeUnpackFolder(const fs::path& temp, std::string& reason)
{
    std::string made = (temp / (UnpackPrefix() + "XXXXXX")).string();
    if (!::mkdtemp(made.data())) {
        reason = Failure("making a folder in", temp);
        return fs::path();
    }
    return fs::path(made);
}

bool PlaceSolution(const fs::path& unpacked, const std::string& area, const std::string& code,
                   const fs::path& recordSource, std::string& reason)
{
    const fs::path content = GetContentFolder();
    fs::path installed;
    if (content.empty() || !GetInstallerFolder(EInstallerFolder_t::Installed, installed)) {
        reason = "no content folder or no Installed folder";
        return false;
    }
    const fs::path areaFolder = AreaFolder(content, area);
    SJournal journal{code, area, RandomSuffix(), RandomSuffix()};
    const fs::path staged = areaFolder / ("." + code + kNewMark + journal.newSuffix);
    const fs::path stagedRecord = StagedRecordPath(installed, code);

    // Staging: nothing the other programs look at changes yet.
    if (std::rename(unpacked.c_str(), staged.c_str()) != 0) {
        if (errno != EXDEV) {
            reason = Failure("moving", unpacked);
            return false;
        }
        if (!copyDir(unpacked, staged, &reason)) {
            RemoveAll(staged);
            return false;
        }
    }
    InstallerStep();
    if (!CopyFileWhole(recordSource, stagedRecord, true)) {
        reason = Failure("writing", stagedRecord);
        RemoveAll(staged);
        return false;
    }
    InstallerStep();
    // The commit.
    if (!WriteJournal(installed, journal)) {
        reason = Failure("writing", JournalPath(installed, code));
        RemoveAll(staged);
        ::unlink(stagedRecord.c_str());
        return false;
    }
    InstallerStep();
    if (!RollForward(content, installed, journal, reason)) {
        // The next run finishes it from the journal.
        JXLog(EJXLogLevel::Warning, "the install of %s is left for the next run to finish: %s", code.c_str(),
              reason.c_str());
        return false;
    }
    return true;
}

void RecoverPlacements()
{
    const fs::path content = GetContentFolder();
    fs::path installed, temp;
    if (!GetInstallerFolder(EInstallerFolder_t::Installed, installed)
        || !GetInstallerFolder(EInstallerFolder_t::Temp, temp))
        return;

    // Commits under way are finished; their folders are the ones still needed.
    std::set<std::string> needed;
    std::set<std::string> journals;
    boost::system::error_code ec;
    for (fs::directory_iterator it(installed, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string ending = ".commit";
        if (name.size() <= 1 + ending.size() || name.front() != '.'
            || name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
            continue;
        const std::string code = name.substr(1, name.size() - 1 - ending.size());
        SJournal journal;
        if (content.empty() || !IsSafeName(code) || !ReadJournal(it->path(), code, journal))
            continue;
        journals.insert(code);
        std::string reason;
        if (!RollForward(content, installed, journal, reason)) {
            JXLog(EJXLogLevel::Warning, "the install of %s cannot be finished: %s", code.c_str(), reason.c_str());
            const fs::path area = AreaFolder(content, journal.area);
            needed.insert((area / ("." + code + kNewMark + journal.newSuffix)).string());
            needed.insert((area / ("." + code + kOldMark + journal.oldSuffix)).string());
        } else {
            journals.erase(code);
        }
    }

    // Staged records of attempts that never committed.
    for (fs::directory_iterator it(installed, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string ending = ".record";
        if (name.size() > 1 + ending.size() && name.front() == '.'
            && name.compare(name.size() - ending.size(), ending.size(), ending) == 0
            && !journals.count(name.substr(1, name.size() - 1 - ending.size())) && OwnEntry(it->path(), false))
            ::unlink(it->path().c_str());
    }

    // Staged and old folders in the area folders.
    if (!content.empty()) {
        RemoveStagedLeftovers(content, needed);
        for (fs::directory_iterator it(content, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            boost::system::error_code statusError;
            if (name.front() != '.' && fs::is_directory(it->symlink_status(statusError)))
                RemoveStagedLeftovers(it->path(), needed);
        }
    }

    // Unpack folders.
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, UnpackPrefix().size(), UnpackPrefix()) == 0 && OwnEntry(it->path(), true))
            RemoveAll(it->path());
    }
}

} // namespace Packhall
