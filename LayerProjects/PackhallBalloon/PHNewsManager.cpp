#include "LayerProjects/PackhallBalloon/PHNewsManager.h"

#include "Jovix/JXLog.h"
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
#include <sys/stat.h>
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

} // namespace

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

CPHNewsManager::CPHNewsManager(const fs::path& folder, Remover remove, const fs::path& ownFolder)
    : m_folder(folder), m_ownFolder(ownFolder), m_remove(remove ? std::move(remove) : Remover(RemoveFile))
{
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
    // The shared documents, then the notices of this user's own programs
    // (in the user's own folder, which no other user reads or writes). Both
    // folders are reached, listed, read and emptied through their
    // descriptors.
    std::vector<std::pair<const CJXSharedFolder*, std::string>> entries;
    const CJXSharedFolder shared = CJXSharedFolder::Open(m_folder);
    const CJXSharedFolder own = m_ownFolder.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(m_ownFolder);
    for (const CJXSharedFolder* folder : {&shared, &own}) {
        std::vector<std::string> names;
        if (folder->List(names))
            for (std::string& name : names)
                entries.emplace_back(folder, std::move(name));
    }

    // What stayed and is no longer there need not be remembered.
    std::set<Seen> present;
    bool appended = false;
    for (const auto& [folder, name] : entries) {
        // Writers put a document together under a hidden name and rename it
        // into place when it is whole.
        if (name.empty() || name[0] == '.')
            continue;
        // A plain file with no second name only: a link, a FIFO, a folder or
        // a hard link to some file is left as it is.
        const std::optional<struct stat> info = folder->Status(name);
        if (!info || !S_ISREG(info->st_mode) || info->st_nlink != 1)
            continue;
        const std::uintmax_t size = static_cast<std::uintmax_t>(info->st_size);
        const Seen seen{(folder->Path() / name).string(), size,
                        static_cast<std::int64_t>(info->st_mtim.tv_sec) * 1000000000 + info->st_mtim.tv_nsec};
        present.insert(seen);
        if (m_stayed.count(seen))
            continue;
        if (size > kMaxDocumentSize) {
            JXLog(EJXLogLevel::Warning, "news: a document of %ju bytes is too large; removed", size);
            Consume(*folder, name, seen);
            continue;
        }
        SJXEntryRules rules;
        rules.maxSize = kMaxDocumentSize;
        std::string bytes;
        std::unique_ptr<IJX_XMLDocument> document;
        if (ReadSharedFile(*folder, name, rules, bytes))
            document.reset(IJX_XMLDocument::CreateImmutableWithBytes(bytes));
        if (!document) {
            // Still being written, or never going to be readable.
            if (!ChangedRecently(*info))
                Consume(*folder, name, seen);
            continue;
        }
        Consume(*folder, name, seen);

        const IJX_XMLNode* root = document->GetRootNode();
        const IJX_XMLNode* news = root ? root->FindFirstNode(DocumentXml::sNewsNodeName) : nullptr;
        if (!news)
            return false;
        size_t queued = 0;
        size_t dropped = 0;
        for (unsigned i = 0; i < news->GetNodeCount(); ++i) {
            const IJX_XMLNode* message = news->GetNode(i);
            if (!message || message->GetName() != DocumentXml::sMessageNodeName)
                continue;
            if (queued == kMaxMessagesPerDocument) {
                ++dropped;
                continue;
            }
            push(CPHNewsMessage::FromElement(*message));
            ++queued;
            appended = true;
        }
        if (dropped > 0)
            JXLog(EJXLogLevel::Warning, "news: a document holds more than %zu messages; %zu dropped",
                  kMaxMessagesPerDocument, dropped);
    }
    std::set<Seen> kept;
    std::set_intersection(m_stayed.begin(), m_stayed.end(), present.begin(), present.end(),
                          std::inserter(kept, kept.begin()));
    m_stayed.swap(kept);
    return appended;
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
    static CPHNewsManager manager(PathManager::ProvideNewsDirectory(), nullptr,
                                  PathManager::ProvideUserNoticesDirectory());
    return &manager;
}

} // namespace Packhall
