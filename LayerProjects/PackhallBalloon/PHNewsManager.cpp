#include "LayerProjects/PackhallBalloon/PHNewsManager.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXSha256.h"
#include "Jovix/JX_XMLDocument.h"
#include "Jovix/JX_XMLNode.h"
#include "Model/DocumentXml.h"
#include "Model/PathManager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

const CJXString kPreferredLocale(L"en-US");

// Calls take(value, preferred) for each "localizedValue" child that names a
// locale, in document order, and stops after the first "en-US" one.
template <class Take>
void WalkLocalizedValues(const IJX_XMLNode* parent, Take take)
{
    if (!parent)
        return;
    for (unsigned i = 0; i < parent->GetNodeCount(); ++i) {
        const IJX_XMLNode* value = parent->GetNode(i);
        if (!value || value->GetName() != DocumentXml::sLocalizedValueNodeName)
            continue;
        CJXString locale;
        if (!value->GetAttribute(DocumentXml::sLocaleAttributeName, locale) || locale.IsEmpty())
            continue;
        const bool preferred = locale == kPreferredLocale;
        take(*value, preferred);
        if (preferred)
            break;
    }
}

bool ChangedRecently(const struct stat& info)
{
    const std::time_t now = std::time(nullptr);
    return info.st_mtime > now - CPHNewsManager::kWriteGraceSeconds;
}

bool RemoveFile(const CJXSharedFolder& folder, const std::string& name)
{
    if (folder.Remove(name))
        return true;
    JXLog(EJXLogLevel::Warning, "news: cannot remove a consumed document: %s", std::strerror(errno));
    return false;
}

// What names one news message whatever document brings it: the digest of
// everything the user is shown of it.
std::string DigestOf(const IPHNewsMessage& message)
{
    CJXSha256 sha;
    for (const CJXString& part : {message.GetUrl(), message.GetTitle(), message.GetDescription()}) {
        const std::string text = JXUtf8(part);
        sha.Update(text.data(), text.size() + 1); // with its terminating zero, so no two splits look alike
    }
    const char type = static_cast<char>('0' + message.GetDescriptionType());
    sha.Update(&type, 1);
    return sha.HexDigest();
}

bool IsDigest(const std::string& text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

CPHNewsManager::Seen CPHNewsManager::SeenOf(const CJXSharedFolder& folder, const std::string& name,
                                            const struct stat& info)
{
    return {(folder.Path() / name).string(), static_cast<std::uintmax_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::unique_ptr<CPHNewsMessage> CPHNewsMessage::FromElement(const IJX_XMLNode& message)
{
    CJXString url;
    message.GetAttribute(DocumentXml::sMessageUrlAttributeName, url);

    // The first non-empty title, replaced by the "en-US" one.
    CJXString title;
    WalkLocalizedValues(message.FindFirstNode(DocumentXml::sTitleNodeName),
                        [&](const IJX_XMLNode& value, bool preferred) {
                            if (title.IsEmpty() || preferred)
                                title = value.GetCharacters();
                        });

    // The first description, empty or not, replaced by the "en-US" one.
    CJXString description;
    DescriptionType_t type = DescriptionNone;
    WalkLocalizedValues(message.FindFirstNode(DocumentXml::sDescriptionNodeName),
                        [&](const IJX_XMLNode& value, bool preferred) {
                            if (type != DescriptionNone && !preferred)
                                return;
                            CJXString kind;
                            value.GetAttribute(DocumentXml::sTypeAttributeName, kind);
                            if (kind == CJXString(L"xhtml")) {
                                description = value.GetXmlFragmentCharacters();
                                type = DescriptionXhtml;
                            } else {
                                description = value.GetCharacters();
                                type = kind == CJXString(L"url") ? DescriptionUrl : DescriptionText;
                            }
                        });
    return std::make_unique<CPHNewsMessage>(url, title, description, type);
}

CPHNewsManager::CPHNewsManager(const fs::path& newsFolder, const fs::path& ownFolder, const fs::path& shown,
                               Remover remove)
    : m_folder(newsFolder), m_ownFolder(ownFolder), m_shownFile(shown),
      m_remove(remove ? std::move(remove) : Remover(RemoveFile))
{
    LoadShown();
    if (!m_folder.empty())
        m_watcher.reset(IJXDirectoryWatcher::Create(m_folder, this, 1000));
    if (!m_ownFolder.empty())
        m_ownWatcher.reset(IJXDirectoryWatcher::Create(m_ownFolder, this, 1000));
    Update();
}

CPHNewsManager::~CPHNewsManager()
{
    m_ownWatcher.reset();
    m_watcher.reset();
}

void CPHNewsManager::AddMessage(const CJXString& url, const CJXString& title, const CJXString& description,
                                IPHNewsMessage::DescriptionType_t type)
{
    push(std::make_unique<CPHNewsMessage>(url, title, description, type));
}

void CPHNewsManager::Consume(const CJXSharedFolder& folder, const std::string& name, const Seen& seen)
{
    if (!m_remove(folder, name))
        m_stayed.insert(seen);
}

bool CPHNewsManager::Update()
{
    // The news of the user's own update check first, then the notices of
    // the user's own programs (both in the user's own folders, which no
    // other user reads or writes).
    bool appended = ReadNews();
    if (!ReadNotices(appended))
        return false;
    return appended;
}

bool CPHNewsManager::QueueMessages(const IJX_XMLDocument& document, std::vector<std::string>* digests)
{
    const IJX_XMLNode* root = document.GetRootNode();
    const IJX_XMLNode* news = root ? root->FindFirstNode(DocumentXml::sNewsNodeName) : nullptr;
    if (!news)
        return false;
    size_t taken = 0;
    size_t dropped = 0;
    for (unsigned i = 0; i < news->GetNodeCount(); ++i) {
        const IJX_XMLNode* element = news->GetNode(i);
        if (!element || element->GetName() != DocumentXml::sMessageNodeName)
            continue;
        if (taken == kMaxMessagesPerDocument) {
            ++dropped;
            continue;
        }
        ++taken;
        std::unique_ptr<CPHNewsMessage> message = CPHNewsMessage::FromElement(*element);
        if (digests) {
            // A message the user was shown, that waits in the queue already,
            // or that comes twice, is not queued again.
            std::string digest = DigestOf(*message);
            if (std::find(digests->begin(), digests->end(), digest) != digests->end())
                continue;
            digests->push_back(digest);
            if (std::find(m_shown.begin(), m_shown.end(), digest) != m_shown.end() || m_queuedNews.count(digest))
                continue;
            m_queuedNews.insert(std::move(digest));
        }
        push(std::move(message));
    }
    if (dropped > 0)
        JXLog(EJXLogLevel::Warning, "news: a document holds more than %zu messages; %zu dropped",
              kMaxMessagesPerDocument, dropped);
    return true;
}

bool CPHNewsManager::ReadNews()
{
    // Read through the folder's descriptor: only a plain file with one name
    // is the news document; a link, a FIFO, a folder or a second name of
    // some file at its name is passed over. It is read again only once it
    // changed, and never removed: the next check renews it, and its
    // messages are remembered as shown, not consumed.
    const CJXSharedFolder folder = m_folder.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(m_folder);
    const std::optional<struct stat> info = folder.Status(kNewsDocumentName);
    if (!info || !S_ISREG(info->st_mode) || info->st_nlink != 1)
        return false;
    const Seen seen = SeenOf(folder, kNewsDocumentName, *info);
    if (m_newsSeen == seen)
        return false;
    if (static_cast<std::uintmax_t>(info->st_size) > kMaxDocumentSize) {
        JXLog(EJXLogLevel::Warning, "news: the news document of %jd bytes is too large; passed over",
              static_cast<std::intmax_t>(info->st_size));
        m_newsSeen = seen;
        return false;
    }
    const std::unique_ptr<IJX_XMLDocument> document = ReadSharedDocument(folder, kNewsDocumentName, kMaxDocumentSize);
    if (!document) {
        // Still being written, or never going to be readable.
        if (!ChangedRecently(*info)) {
            JXLog(EJXLogLevel::Warning, "news: the news document cannot be read as a document; passed over");
            m_newsSeen = seen;
        }
        return false;
    }
    m_newsSeen = seen;

    const size_t before = size();
    std::vector<std::string> digests;
    if (!QueueMessages(*document, &digests))
        return false;
    // The messages of this document that the user was shown are remembered
    // last, so that they are the last forgotten. Those just queued are
    // remembered once they are shown (MessageTaken).
    std::vector<std::string> remembered;
    for (const std::string& digest : m_shown)
        if (std::find(digests.begin(), digests.end(), digest) == digests.end())
            remembered.push_back(digest);
    for (const std::string& digest : digests)
        if (std::find(m_shown.begin(), m_shown.end(), digest) != m_shown.end())
            remembered.push_back(digest);
    if (remembered != m_shown) {
        m_shown.swap(remembered);
        SaveShown();
    }
    return size() > before;
}

void CPHNewsManager::MessageTaken(const IPHNewsMessage& message, bool shown)
{
    // Only messages of the news document are remembered; notices are gone
    // once read.
    const auto queued = m_queuedNews.find(DigestOf(message));
    if (queued == m_queuedNews.end())
        return;
    const std::string digest = *queued;
    m_queuedNews.erase(queued);
    // One that could not be shown comes again at the next start, or when
    // the news document is renewed.
    if (!shown)
        return;
    m_shown.erase(std::remove(m_shown.begin(), m_shown.end(), digest), m_shown.end());
    m_shown.push_back(digest);
    if (m_shown.size() > kMaxRememberedNews)
        m_shown.erase(m_shown.begin(),
                      m_shown.begin() + static_cast<std::ptrdiff_t>(m_shown.size() - kMaxRememberedNews));
    SaveShown();
}

bool CPHNewsManager::ReadNotices(bool& appended)
{
    // Listed, read and emptied through the folder's descriptor, in name
    // order: the writers name each notice by the time it was written.
    const CJXSharedFolder own = m_ownFolder.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(m_ownFolder);
    std::vector<std::string> names;
    if (!own.List(names))
        return true;
    std::sort(names.begin(), names.end());

    // What stayed and is no longer there need not be remembered.
    std::set<Seen> present;
    bool scanned = true;
    for (const std::string& name : names) {
        // Writers put a document together under a hidden name and rename it
        // into place when it is whole.
        if (name.empty() || name[0] == '.')
            continue;
        // A plain file with no second name only: a link, a FIFO, a folder or
        // a hard link to some file is left as it is.
        const std::optional<struct stat> info = own.Status(name);
        if (!info || !S_ISREG(info->st_mode) || info->st_nlink != 1)
            continue;
        const Seen seen = SeenOf(own, name, *info);
        present.insert(seen);
        if (m_stayed.count(seen))
            continue;
        const std::uintmax_t size = static_cast<std::uintmax_t>(info->st_size);
        if (size > kMaxDocumentSize) {
            JXLog(EJXLogLevel::Warning, "news: a document of %ju bytes is too large; removed", size);
            Consume(own, name, seen);
            continue;
        }
        const std::unique_ptr<IJX_XMLDocument> document = ReadSharedDocument(own, name, kMaxDocumentSize);
        if (!document) {
            // Still being written, or never going to be readable.
            if (!ChangedRecently(*info))
                Consume(own, name, seen);
            continue;
        }
        Consume(own, name, seen);
        const size_t before = this->size();
        if (!QueueMessages(*document, nullptr)) {
            scanned = false;
            break;
        }
        if (this->size() > before)
            appended = true;
    }
    if (!scanned)
        return false;
    std::set<Seen> kept;
    std::set_intersection(m_stayed.begin(), m_stayed.end(), present.begin(), present.end(),
                          std::inserter(kept, kept.begin()));
    m_stayed.swap(kept);
    return true;
}

void CPHNewsManager::LoadShown()
{
    if (m_shownFile.empty())
        return;
    // The user's own file: another user's file or anything but a plain file
    // at its name is not read (the news are then shown once more).
    std::string bytes;
    if (!ReadSharedFile(m_shownFile, kMaxRememberedNews * 65 + 64, bytes, ::geteuid()))
        return;
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line) && m_shown.size() < kMaxRememberedNews;)
        if (IsDigest(line))
            m_shown.push_back(line);
}

void CPHNewsManager::SaveShown()
{
    if (m_shownFile.empty())
        return;
    std::string bytes;
    for (const std::string& digest : m_shown)
        bytes += digest + "\n";
    const CJXSharedFolder folder = CJXSharedFolder::Open(m_shownFile.parent_path());
    if (folder.IsOpen()
        && JXFileUtilities::WriteFileWholeIn(folder.Fd(), m_shownFile.filename().string(), bytes, 0600))
        return;
    // The news are still shown once while the agent runs; after a restart
    // they would come again.
    if (!m_toldShownUnsaved)
        JXLog(EJXLogLevel::Warning, "news: the news shown cannot be remembered in %s: %s", m_shownFile.c_str(),
              std::strerror(errno));
    m_toldShownUnsaved = true;
}

void CPHNewsManager::OnDirectoryChange(const IJXDirectoryWatcher*)
{
    if (Update()) {
        CPHNewsUpdateNotification notification;
        NotifyAll(&notification);
    }
}

IPHNewsManager* IPHNewsManager::GetInstance()
{
    static CPHNewsManager manager(PathManager::ProvideUserNewsDirectory(), PathManager::ProvideUserNoticesDirectory(),
                                  PathManager::InFolder(PathManager::ProvideUserStateDirectory(), "NewsShown"));
    return &manager;
}

} // namespace Packhall
