#pragma once
// The news queue of the menu-bar agent: the news document that the user's
// own update check keeps in the user's own news folder ("News.phdx") and
// the notices that the user's own programs drop into the user's own notice
// folder become messages in a first-in first-out queue. The agent also
// queues its own notices and takes messages from the front. Both folders
// are closed to the other users: nothing another member of the group
// writes is ever shown as news.
//
// The news document stays: an update check renews it whole, and each of its
// messages is shown once. A message counts as shown once the agent has
// posted it (MessageTaken), not when it is queued: the messages shown are
// remembered in a file of the user's own, so that news still queued when
// the agent ends, or taken while no notification service could show them,
// come again at the next start. The notices are shown once: each is a
// document of its own, read in name order and removed.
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
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

class IJX_XMLDocument;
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
    // New messages were queued from the news document or the notices.
    class CPHNewsUpdateNotification : public CJXNotification {
    };

    ~IPHNewsManager() override = default;
    // Appends a message at the back; tells nobody.
    virtual void AddMessage(const CJXString& url, const CJXString& title, const CJXString& description,
                            IPHNewsMessage::DescriptionType_t type) = 0;
    // Reads the news document and the notices; true when a message was
    // appended and the scan went through.
    virtual bool Update() = 0;
    // The agent took the message from the front and posted it to the
    // desktop (`shown`), or could not (no notification service). A message
    // of the news document is remembered as shown only when it was.
    virtual void MessageTaken(const IPHNewsMessage& message, bool shown) = 0;

    // The manager of the process, watching the user's own news and notice
    // folders; made on first use, on the calling thread's run loop.
    static IPHNewsManager* GetInstance();
};

class CPHNewsManager : public IPHNewsManager, public IJXDirectoryWatcherCallbackTarget {
public:
    // Documents larger than this are not news: a notice is removed unread,
    // the news document passed over until it changes.
    static constexpr std::uintmax_t kMaxDocumentSize = SSharedFileLimits::kNews;
    // A document that does not parse and was changed less than this many
    // seconds ago may still be being written; it is left for a later look.
    static constexpr int kWriteGraceSeconds = 30;
    // Server replies are hostile too: one document queues at most this many
    // messages, the rest are dropped.
    static constexpr size_t kMaxMessagesPerDocument = 20;
    // The news document's name in the user's news folder.
    static constexpr const char* kNewsDocumentName = "News.phdx";
    // The news messages shown to the user are remembered, up to this many
    // (the oldest forgotten first, those of the present document last):
    // far more than one document holds, so that a message that leaves the
    // news and comes back is not shown again.
    static constexpr size_t kMaxRememberedNews = 200;

    // Removes a notice (a name of the open folder) that is done with; false
    // when it stays.
    using Remover = std::function<bool(const CJXSharedFolder&, const std::string&)>;

    // Watches the user's news folder (`newsFolder`, which holds the news
    // document) and notice folder (`ownFolder`), latency 1 s, and reads them
    // once. `shown` names the user's own file that remembers the news
    // messages shown (none: they are remembered while the manager lives).
    // `remove` takes notices out of their folder (by default the file is
    // deleted).
    CPHNewsManager(const boost::filesystem::path& newsFolder, const boost::filesystem::path& ownFolder,
                   const boost::filesystem::path& shown = boost::filesystem::path(), Remover remove = nullptr);
    ~CPHNewsManager() override;
    CPHNewsManager(const CPHNewsManager&) = delete;
    CPHNewsManager& operator=(const CPHNewsManager&) = delete;

    void AddMessage(const CJXString& url, const CJXString& title, const CJXString& description,
                    IPHNewsMessage::DescriptionType_t type) override;
    bool Update() override;
    void MessageTaken(const IPHNewsMessage& message, bool shown) override;
    void OnDirectoryChange(const IJXDirectoryWatcher* watcher) override;

private:
    // A document as it lay in the folder: path, size, change time.
    using Seen = std::tuple<std::string, std::uintmax_t, std::int64_t>;
    static Seen SeenOf(const CJXSharedFolder& folder, const std::string& name, const struct stat& info);

    // Queues the messages of the news document that the user was not shown
    // yet; true when one was queued.
    bool ReadNews();
    // Queues the messages of the user's notices, oldest first, and removes
    // them; false when a notice without news ended the scan.
    bool ReadNotices(bool& appended);
    // Queues the messages of one document; `digests`, when given, receives
    // the digest of each message, and only those neither shown yet nor
    // waiting in the queue are queued. False when the document holds no
    // news.
    bool QueueMessages(const IJX_XMLDocument& document, std::vector<std::string>* digests);
    // Removes a notice that is done with; one that stays is remembered, so
    // that later scans pass over it until it changes.
    void Consume(const CJXSharedFolder& folder, const std::string& name, const Seen& seen);
    void LoadShown();
    void SaveShown();

    boost::filesystem::path m_folder;
    boost::filesystem::path m_ownFolder;
    boost::filesystem::path m_shownFile;
    Remover m_remove;
    // Notices consumed (or given up) that could not be removed.
    std::set<Seen> m_stayed;
    // The news document as it lay when it was last read (or passed over).
    std::optional<Seen> m_newsSeen;
    // Digests of the news messages shown, oldest first.
    std::vector<std::string> m_shown;
    // Digests of the news messages in the queue, not yet taken.
    std::set<std::string> m_queuedNews;
    bool m_toldShownUnsaved = false;
    std::unique_ptr<IJXDirectoryWatcher> m_watcher;
    std::unique_ptr<IJXDirectoryWatcher> m_ownWatcher;
};

} // namespace Packhall
