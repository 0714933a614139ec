#pragma once
// The news queue of the menu-bar agent: documents that other programs drop
// into the News folder ("News.phdx" from the update checker, the notices'
// "custom_balloon.phdx") become messages in a first-in first-out queue. The
// agent also queues its own notices and takes messages from the front.
//
// Single-threaded: the folder watch calls back on the run loop of the thread
// that created the manager, which is the thread that consumes the queue.

#include "Jovix/JXBroadcaster.h"
#include "Jovix/JXDirectoryWatcher.h"
#include "Jovix/JXNotification.h"
#include "Jovix/JXSharedFolder.h"
#include "Jovix/JXString.h"
#include "Model/SharedFiles.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <tuple>

class IJX_XMLNode;

namespace Packhall {

class IPHNewsMessage {
public:
    // Same values as the description type of an item record.
    enum DescriptionType_t { DescriptionNone = 0, DescriptionUrl = 1, DescriptionText = 2, DescriptionXhtml = 3 };

    virtual ~IPHNewsMessage() = default;
    virtual CJXString GetUrl() const = 0;
    virtual CJXString GetTitle() const = 0;
    virtual CJXString GetDescription() const = 0;
    virtual DescriptionType_t GetDescriptionType() const = 0;
};

class CPHNewsMessage : public IPHNewsMessage {
public:
    CPHNewsMessage(const CJXString& url, const CJXString& title, const CJXString& description,
                   DescriptionType_t type)
        : m_url(url), m_title(title), m_description(description), m_type(type)
    {
    }
    CJXString GetUrl() const override { return m_url; }
    CJXString GetTitle() const override { return m_title; }
    CJXString GetDescription() const override { return m_description; }
    DescriptionType_t GetDescriptionType() const override { return m_type; }

    // The message of one "Message" element: its "url" attribute, and the
    // "en-US" (else the first localised) title and description.
    static std::unique_ptr<CPHNewsMessage> FromElement(const IJX_XMLNode& message);

private:
    const CJXString m_url;
    const CJXString m_title;
    const CJXString m_description;
    const DescriptionType_t m_type;
};

// The queue is part of the interface and owns its messages: a consumer moves
// the front message out before it pops it.
class IPHNewsManager : public std::queue<std::unique_ptr<IPHNewsMessage>>, public CJXBroadcaster {
public:
    // New messages were queued from the News folder.
    class CPHNewsUpdateNotification : public CJXNotification {
    };

    ~IPHNewsManager() override = default;
    // Appends a message at the back; tells nobody.
    virtual void AddMessage(const CJXString& url, const CJXString& title, const CJXString& description,
                            IPHNewsMessage::DescriptionType_t type) = 0;
    // Reads the News folder; true when a message was appended and the scan
    // went through.
    virtual bool Update() = 0;

    // The manager of the process, watching the product's News folder; made
    // on first use, on the calling thread's run loop.
    static IPHNewsManager* GetInstance();
};

class CPHNewsManager : public IPHNewsManager, public IJXDirectoryWatcherCallbackTarget {
public:
    // Documents larger than this are not news: they are removed unread.
    static constexpr std::uintmax_t kMaxDocumentSize = SSharedFileLimits::kNews;
    // A document that does not parse and was changed less than this many
    // seconds ago may still be being written; it is left for a later look.
    static constexpr int kWriteGraceSeconds = 30;
    // Anyone of the users' group can write the folder: one document queues
    // at most this many messages, the rest are dropped.
    static constexpr size_t kMaxMessagesPerDocument = 20;

    // Removes a document (a name of the open folder) that is done with;
    // false when it stays.
    using Remover = std::function<bool(const CJXSharedFolder&, const std::string&)>;

    // Watches the shared News folder and the user's own notice folder
    // (latency 1 s) and reads them once. `remove` takes documents out of
    // their folder (by default the file is deleted).
    explicit CPHNewsManager(const boost::filesystem::path& folder, Remover remove = nullptr,
                            const boost::filesystem::path& ownFolder = boost::filesystem::path());
    ~CPHNewsManager() override;
    CPHNewsManager(const CPHNewsManager&) = delete;
    CPHNewsManager& operator=(const CPHNewsManager&) = delete;

    void AddMessage(const CJXString& url, const CJXString& title, const CJXString& description,
                    IPHNewsMessage::DescriptionType_t type) override;
    bool Update() override;
    void OnDirectoryChange(const IJXDirectoryWatcher* watcher) override;

private:
    // A document as it lay in the folder: path, size, change time.
    using Seen = std::tuple<std::string, std::uintmax_t, std::int64_t>;

    // Removes a document that is done with; one that stays is remembered, so
    // that later scans pass over it until it changes.
    void Consume(const CJXSharedFolder& folder, const std::string& name, const Seen& seen);

    boost::filesystem::path m_folder;
    boost::filesystem::path m_ownFolder;
    Remover m_remove;
    // Documents consumed (or given up) that could not be removed.
    std::set<Seen> m_stayed;
    std::unique_ptr<IJXDirectoryWatcher> m_watcher;
    std::unique_ptr<IJXDirectoryWatcher> m_ownWatcher;
};

} // namespace Packhall
