// Catalogue documents applied to the product folder, the content folder and
// the preferences.
#include "LayerProjects/PHUpdateChecker/Layer1DocumentProcessor.h"
#include "Jovix/JXLog.h"
#include "LayerProjects/PHUpdateChecker/UpdateCheckerApplication.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXKeyedHash.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXSharedFolder.h"
#include "Jovix/JX_XMLDocument.h"
#include "Model/DocumentXml.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/SharedFiles.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <boost/filesystem/operations.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;

namespace Packhall {

using namespace DocumentXml;

namespace {

const char kDeclaration[] = "<?xml version='1.0' encoding='utf-8'?>";
constexpr mode_t kSharedFileMode = 0644;

// Tags and attributes are appended piece by piece: g++ 12 at -O3 warns
// wrongly about `"<" + std::string&&` (-Wrestrict).
std::string StartTag(const CJXString& name)
{
    std::string tag = "<";
    tag += JXUtf8(name);
    return tag += ">";
}

std::string EndTag(const CJXString& name)
{
    return "</" + JXUtf8(name) + ">";
}

std::atomic<unsigned> g_failedWrites{0};

// Writes the file `name` of a shared folder whole, through the folder's
// descriptor: whatever another user planted at the name (a link, a FIFO, a
// hard link to someone's file) is replaced, never written through, and a
// link in place of the folder is never followed.
bool WriteShared(const CJXSharedFolder& folder, const std::string& name, const std::string& bytes)
{
    if (!folder.IsOpen() || !JXFileUtilities::WriteFileWholeIn(folder.Fd(), name, bytes, kSharedFileMode)) {
        ++g_failedWrites;
        const std::string what = folder.Path().empty() ? name + " (its shared folder cannot be had)"
                                                       : (folder.Path() / name).string();
        JXLog(EJXLogLevel::Warning, "cannot write %s: %s", what.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool WriteShared(const fs::path& file, const std::string& bytes)
{
    return WriteShared(file.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(file.parent_path()),
                       file.filename().string(), bytes);
}

// True when the entry `name` of the folder already is a file holding
// exactly these bytes, as a rewrite would leave it (a regular file of one
// name, the shared mode), whoever wrote it: every user's update checker
// writes the same catalogue, and any member may replace these files, so a
// file another member wrote with the right bytes gives that member nothing
// a rewrite would take away. Replacing it would change nothing a reader
// sees, yet costs a rename and the freeing of the old file's blocks:
// seconds for a catalogue of 100,000 items that did not change since the
// last check, on every check of every user. The bytes are read through the
// checked descriptor (never a link, never a FIFO).
bool AlreadyHolds(const CJXSharedFolder& folder, const std::string& name, const std::string& bytes)
{
    const std::optional<struct stat> status = folder.Status(name);
    if (!status || !S_ISREG(status->st_mode) || static_cast<std::uint64_t>(status->st_size) != bytes.size() ||
        (status->st_mode & 07777) != kSharedFileMode || status->st_nlink != 1)
        return false;
    SJXEntryRules rules;
    rules.maxSize = bytes.size();
    struct stat info;
    const CJXDescriptor fd = folder.OpenFile(name, rules, &info);
    std::string held;
    return fd && JXSameFile(info, *status) && (info.st_mode & 07777) == kSharedFileMode &&
           JXReadDescriptor(fd.Get(), held, bytes.size()) && held == bytes;
}

// Held while this user's update checker writes a document's catalogue files
// (the lists and the descriptors): one such apply of the user's at a time,
// so that the temporaries left by an apply that was killed can be told
// from those of one that runs. The lock file lies in the user's own state
// folder, which no other user can reach: it is held only by the user's own
// update checkers, each for one bounded apply, so waiting for it is bounded.
class CApplyLock {
public:
    CApplyLock()
    {
        const fs::path folder = PathManager::ProvideUserStateSubDirectory("Locks");
        if (folder.empty())
            return;
        const std::string name = "KVPHupd." + std::to_string(::geteuid()) + ".lock";
        m_fd = CJXDescriptor(
            ::open((folder / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        int rc = -1;
        while (m_fd && (rc = ::flock(m_fd.Get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            JXLog(EJXLogLevel::Warning, "the user's apply lock %s cannot be had (%s): temporary files left by "
                  "an earlier apply stay for a later one", (folder / name).c_str(), std::strerror(errno));
            m_fd.Close();
        }
    }
    bool Held() const { return m_fd.IsOpen(); }

private:
    CJXDescriptor m_fd;
};

// Removes the temporary files that this user's killed applies left in a
// folder the update checker writes whole files into: hidden names of the
// whole-write kind, regular files of this user's own (another user's are
// that user's update checker's to remove), reached through the folder's
// descriptor. Called while the apply lock is held: none of them belongs to
// an apply that still runs.
void RemoveStaleTemporaries(const fs::path& path)
{
    const CJXSharedFolder folder = path.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(path);
    std::vector<std::string> names;
    if (!folder.List(names))
        return;
    std::size_t removed = 0;
    for (const std::string& name : names) {
        std::string target;
        if (!JXFileUtilities::IsWholeWriteTemporary(name, target))
            continue;
        const std::optional<struct stat> status = folder.Status(name);
        if (status && S_ISREG(status->st_mode) && Linux::IsOwnEntry(folder, name) && folder.Remove(name))
            ++removed;
    }
    if (removed > 0)
        JXLog(EJXLogLevel::Notice, "removed %zu temporary files that an apply which did not finish left in %s",
              removed, folder.Path().c_str());
}

// The declaration, the root start tag, the element as received, the root end
// tag: the layout of the category, area and news lists.
std::string ListBytes(const IJX_XMLNode& element)
{
    return kDeclaration + StartTag(sRootNodeName) + ReceivedText(element) + EndTag(sRootNodeName);
}

void WriteList(const fs::path& file, const IJX_XMLNode& element)
{
    WriteShared(file, ListBytes(element));
}

// The text of the first child of that name; none when there is no such child.
bool ChildText(const IJX_XMLNode& parent, const CJXString& name, CJXString& text)
{
    for (unsigned i = 0, n = parent.GetNodeCount(); i < n; ++i) {
        const IJX_XMLNode* child = parent.GetNode(i);
        if (child->GetName() == name) {
            text = child->GetCharacters();
            return true;
        }
    }
    return false;
}

const IJX_XMLNode* FirstChild(const IJX_XMLNode& parent, const CJXString& name)
{
    for (unsigned i = 0, n = parent.GetNodeCount(); i < n; ++i)
        if (parent.GetNode(i)->GetName() == name)
            return parent.GetNode(i);
    return nullptr;
}

// The code attribute of an item when it can name a file or folder.
bool UsableCode(const IJX_XMLNode& item, std::string& code)
{
    CJXString value;
    if (!item.GetAttribute(sCodeAttributeName, value))
        return false;
    code = JXUtf8(value);
    if (!IsSafePathComponent(code)) {
        JXLog(EJXLogLevel::Warning, "item with an unusable code skipped");
        return false;
    }
    return true;
}

void processUserProfile(const IJX_XMLNode* section)
{
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    if (!section || !preferences)
        return;
    CJXString text;
    if (ChildText(*section, sFirstNameNodeName, text))
        preferences->SetFirstName(text);
    if (ChildText(*section, sLastNameNodeName, text))
        preferences->SetLastName(text);
    if (ChildText(*section, sCompanyNameNodeName, text))
        preferences->SetCompanyName(text);
    CJXString login;
    CJXString password;
    if (ChildText(*section, sLoginNodeName, login) && ChildText(*section, sPasswordNodeName, password))
        preferences->SetLoginAndPassword(login, password);
    if (ChildText(*section, sCheckupIntervalNodeName, text)) {
        if (const std::optional<pt::time_duration> interval = DecodeCheckupInterval(text))
            preferences->SetCheckupTimeInterval(*interval);
        else
            JXLog(EJXLogLevel::Warning, "the profile's check-up interval \"%s\" is refused: it is not a positive "
                                        "count; the interval stays as it was", JXUtf8(text).c_str());
    }
    if (ChildText(*section, sPaperSizeNodeName, text))
        preferences->SetPaperSize(text);
    if (ChildText(*section, sMeasurementNodeName, text))
        preferences->SetMeasurement(text);
    if (ChildText(*section, sHelpDeskIdNodeName, text))
        preferences->SetHelpDeskId(text);
    if (ChildText(*section, sSecureHDIdNodeName, text))
        preferences->SetSHelpDeskId(text);
    if (ChildText(*section, sKestrovaIdNodeName, text))
        preferences->SetKestrovaId(text);
    const IJX_XMLNode* unit = FirstChild(*section, sUnitNodeName);
    CJXString unitId;
    if (unit && unit->GetAttribute(sUnitIdAttributeName, unitId))
        preferences->SetUnitIdAndValude(unitId, unit->GetCharacters());
    // Saved at once: the commands of the same document re-read the
    // preferences, which would drop values only held in memory (such as the
    // installation id).
    preferences->SavePreferences();
}

void processCategoryList(const IJX_XMLNode* section)
{
    const fs::path file = PathManager::GetCategoryListPath();
    if (section)
        WriteList(file, *section);
    else
        WriteShared(file, std::string());
}

// The index document of one area: a line feed, then the area element with the
// order and the content of the item's first localized value.
std::string AreaIndexDocument(const std::string& order, const IJX_XMLNode& item)
{
    const IJX_XMLNode* value = FirstChild(item, sLocalizedValueNodeName);
    const std::string content = value ? value->GetRawXmlFragmentCharacters() : std::string();
    return "\n<Area Order='" + EscapeAttributeValue(order) + "'>" + content + "</Area>";
}

void processAreaList(const IJX_XMLNode* section)
{
    if (!section)
        return;
    WriteList(PathManager::GetAreaListFilePath(), *section);

    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    const std::string contentFolder = preferences ? JXUtf8(preferences->GetGallerinePath()) : std::string();
    if (contentFolder.empty())
        return;
    boost::system::error_code ec;
    fs::create_directories(contentFolder, ec);
    for (unsigned i = 0, n = section->GetNodeCount(); i < n; ++i) {
        const IJX_XMLNode* item = section->GetNode(i);
        std::string code;
        if (item->GetName() != sAreaItemNodeName || !UsableCode(*item, code))
            continue;
        CJXString order;
        item->GetAttribute(sOrderAttributeName, order);
        // Made and written below the content folder without following a
        // link that somebody planted in its place.
        if (!JXFileUtilities::WriteFileWholeBelow(contentFolder, code + "/~Index.scdx",
                                                  AreaIndexDocument(JXUtf8(order), *item), kSharedFileMode)) {
            ++g_failedWrites;
            JXLog(EJXLogLevel::Warning, "cannot write the index of the area folder %s (not a real folder below the "
                  "content folder?): %s", code.c_str(), std::strerror(errno));
        }
    }
}

void processDownloadItems(const IJX_XMLNode* section, const fs::path& path)
{
    if (!section)
        return;
    const CJXSharedFolder folder = path.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(path);
    if (!folder.IsOpen()) {
        ++g_failedWrites;
        JXLog(EJXLogLevel::Warning, "catalogue items not written: their shared folder cannot be had");
        return;
    }
    const std::string head = kDeclaration + StartTag(sRootNodeName) + StartTag(section->GetName());
    const std::string tail = EndTag(section->GetName()) + EndTag(sRootNodeName);
    // A catalogue may hold a hundred thousand items: their descriptors are
    // written whole each, synced to disk together and put in place before
    // the section counts as applied.
    CJXFolderBatchWriter writer(folder.Fd(), kSharedFileMode);
    // A code the section names twice: its last item is the one that stays,
    // so once one is written the later ones are written too. The server's
    // reply chooses the codes: placed by the keyed hash.
    std::unordered_set<std::string, SJXKeyedHash, std::equal_to<>> written;
    for (unsigned i = 0, n = section->GetNodeCount(); i < n; ++i) {
        const IJX_XMLNode* item = section->GetNode(i);
        std::string code;
        if (item->GetName() != sDownloadItemNodeName || !UsableCode(*item, code))
            continue;
        const std::string name = code + ".phdx";
        const std::string bytes = head + ReceivedText(*item) + tail;
        if (written.count(name) == 0 && AlreadyHolds(folder, name, bytes))
            continue;
        written.insert(name);
        if (!writer.Add(name, bytes)) {
            ++g_failedWrites;
            JXLog(EJXLogLevel::Warning, "cannot write %s", (folder.Path() / name).string().c_str());
        }
    }
    std::vector<std::string> failed;
    if (!writer.Commit(failed)) {
        g_failedWrites += static_cast<unsigned>(failed.size());
        JXLog(EJXLogLevel::Warning, "cannot put %zu catalogue items in place in %s (the first: %s)", failed.size(),
              folder.Path().string().c_str(), failed.front().c_str());
    }
}

void processPreselected(const IJX_XMLNode* section)
{
    if (!section)
        return;
    // The descriptors of the last document go first, through the folder's
    // descriptor.
    const fs::path folder = PathManager::ProvidePreselectedDirectory();
    EmptySharedFolder(folder);
    processDownloadItems(section, folder);
}

bool processUserInterface(const IJX_XMLNode* section)
{
    if (!section)
        return true;
    CJXString mode;
    if (!section->GetAttribute(sModeAttributeName, mode))
        return false;
    const fs::path window = PathManager::GetUserInterfaceModulePath();
    if (mode != sSilentValue && IsApplicationAlreadyRunning(window))
        RunApplication(window, CJXString());
    else
        RunApplication(window, CJXString(L"-") + mode);
    return true;
}

void processCommands(const IJX_XMLNode* section)
{
    if (!section)
        return;
    IUpdateCheckerApplication* application = IUpdateCheckerApplication::GetInstance();
    if (FirstChild(*section, sGetProfileNodeName))
        application->UpdateProfile();
    if (FirstChild(*section, sGetInfoNodeName))
        application->UpdateProductsInfo();
    if (FirstChild(*section, sCancelDownloadNodeName))
        application->CancelDownload();
    if (FirstChild(*section, sCleanAvailableNodeName))
        application->CleanAvailable();
}

// The news go to the user's own news folder, closed to the other users:
// what the user's menu-bar agent shows as news comes from the user's own
// check alone, never from a file another member could write.
void processNews(const IJX_XMLNode* section)
{
    if (!section)
        return;
    const fs::path file = PathManager::GetNewsListPath();
    const CJXSharedFolder folder = file.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(file.parent_path());
    if (!folder.IsOpen() ||
        !JXFileUtilities::WriteFileWholeIn(folder.Fd(), file.filename().string(), ListBytes(*section), 0600)) {
        ++g_failedWrites;
        JXLog(EJXLogLevel::Warning, "cannot write the news to %s: %s",
              file.empty() ? "the user's news folder (it cannot be had)" : file.c_str(), std::strerror(errno));
    }
}

} // namespace

ILayer1DocumentProcessor::~ILayer1DocumentProcessor() = default;

ILayer1DocumentProcessor* ILayer1DocumentProcessor::GetInstance()
{
    static CLayer1DocumentProcessor processor;
    return &processor;
}

bool CLayer1DocumentProcessor::ProcessDocument(const CJXString& path)
{
    boost::system::error_code ec;
    const fs::path file(JXUtf8(path));
    if (file.empty() || !fs::exists(file, ec))
        return false;
    std::unique_ptr<IJX_XMLDocument> document(IJX_XMLDocument::CreateImmutableWithContentsOfFile(file));
    return document && Apply(document.get(), ESource::eOpenedFile);
}

bool CLayer1DocumentProcessor::ProcessDocument(const IJX_XMLDocument* document)
{
    return Apply(document, ESource::eServer);
}

unsigned CLayer1DocumentProcessor::FailedWrites() const
{
    return g_failedWrites;
}

bool CLayer1DocumentProcessor::Apply(const IJX_XMLDocument* document, ESource source)
{
    const IJX_XMLNode* root = document ? document->GetRootNode() : nullptr;
    if (!root || root->GetName() != sRootNodeName)
        return false;
    const bool fromServer = source == ESource::eServer;
    if (fromServer)
        processUserProfile(FirstChild(*root, sUserProfileNodeName));
    {
        // Released before the commands, which may apply another document.
        const CApplyLock lock;
        if (lock.Held()) {
            for (const fs::path& folder : {PathManager::ProvideListsDirectory(),
                                           PathManager::ProvideAvailableDirectory(),
                                           PathManager::ProvidePreselectedDirectory()})
                RemoveStaleTemporaries(folder);
        }
        processCategoryList(FirstChild(*root, sCategoryListNodeName));
        processAreaList(FirstChild(*root, sAreaListNodeName));
        processDownloadItems(FirstChild(*root, sDownloadsNodeName), PathManager::ProvideAvailableDirectory());
        processPreselected(FirstChild(*root, sPreselectedNodeName));
    }
    const bool answer = processUserInterface(FirstChild(*root, sUserInterfaceNodeName));
    if (fromServer)
        processCommands(FirstChild(*root, sCommandsNodeName));
    processNews(FirstChild(*root, sNewsNodeName));
    return answer;
}

std::optional<pt::time_duration> DecodeCheckupInterval(const CJXString& code)
{
    if (code == L"PNV")
        return IPreferencesManager::timeOfflineInterval;
    if (!code.HasPrefix(L"P"))
        return IPreferencesManager::timeNeverInterval;
    bool readable = false;
    const int n = code.ToInteger(&readable);
    if (!readable)
        return IPreferencesManager::timeWeekInterval;
    if (n == 0)
        return IPreferencesManager::timeNeverInterval;
    // A count below zero would make a check due at every tick.
    if (n < 0)
        return std::nullopt;
    pt::time_duration unit;
    if (code.HasSuffix(L"M"))
        unit = IPreferencesManager::timeMonthInterval;
    else if (code.HasSuffix(L"W"))
        unit = IPreferencesManager::timeWeekInterval;
    else if (code.HasSuffix(L"D"))
        unit = IPreferencesManager::timeDayInterval;
    else
        return IPreferencesManager::timeNeverInterval;
    // The count is capped so that the interval stays within a century (and
    // the 64-bit count of the time library).
    const long maxCount = kLongestCheckupInterval.hours() / unit.hours();
    return n > maxCount ? kLongestCheckupInterval : unit * n;
}

std::string ReceivedText(const IJX_XMLNode& element)
{
    std::string text = element.GetRawOuterXmlFragmentCharacters();
    if (!text.empty())
        return text;
    // An element without source text (a document built in memory) is
    // written out from its parts.
    text.assign(1, '<');
    text += JXUtf8(element.GetName());
    std::pair<CJXString, CJXString> attribute;
    for (unsigned i = 0, n = element.GetAttributesCount(); i < n; ++i)
        if (element.GetAttribute(i, attribute))
            (text += " ") += JXUtf8(attribute.first) + "=\"" + EscapeAttributeValue(JXUtf8(attribute.second)) + "\"";
    const std::string characters = EscapeAttributeValue(JXUtf8(element.GetCharacters()));
    if (characters.empty() && element.GetNodeCount() == 0)
        return text + "/>";
    text += ">" + characters;
    for (unsigned i = 0, n = element.GetNodeCount(); i < n; ++i)
        text += ReceivedText(*element.GetNode(i));
    return text + EndTag(element.GetName());
}

std::string EscapeAttributeValue(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

bool IsSafePathComponent(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != ".."
        && name.find('\0') == std::string::npos;
}

} // namespace Packhall
