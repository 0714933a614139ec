/*
 * Answers the page's synchronous text queries and opens the links and documents the page asks for.
 * Execute finds the first argument in a fixed command table, checks the argument count and runs
 * the entry. Queries answer at once from the content list generator or the install manager, while
 * actions are posted to the main thread and answered "empty". KVPHOpenPageLink sorts page links
 * into web and mail addresses, documents and window commands. Documents go to CPageDocuments, one
 * background thread that opens them in order and reports each refusal to the page on the main run
 * loop.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHSyncRequest.h"

#include "Jovix/JXLog.h"
#include "Jovix/JXRunLoop.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHText.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentListGenerator.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHEngine.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHInstallManager.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageCommands.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageScript.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHScriptText.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHResources.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWindowFunctions.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWndSearch.h"
#include "Jovix/JXLog.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"
#include "Tools/PlatformSpecificFunctions/Alerts.h"
#include "Tools/PlatformSpecificFunctions/LinkDocuments.h"
#include "Tools/PlatformSpecificFunctions/ProgramLinks.h"


#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace {

typedef std::vector<std::string> Arguments;

// The text answered when there is no value to report: posted actions, empty identifier lists and
// set_preferences_data.
const char kEmpty[] = "empty";

KVPHContentListGenerator& Generator()
{
    return *KVPHContentListGenerator::GetInstance();
}

// Runs the task on the main thread after what is already queued there.
void PostUITask(std::function<void()> task)
{
    // Goes through the engine when one exists, else straight to the main run loop; in either case
    // the caller does not wait.
    if (IKVPHEngine* engine = KVPHGetEngine())
        engine->PostUITask(std::move(task));
    else
        CJXRunLoop::GetMain()->Post(std::move(task));
}

// Posts the work and answers "empty" without waiting for it.
std::string Posted(std::function<void()> task)
{
    PostUITask(std::move(task));
    return kEmpty;
}

std::string JoinedOrEmpty(const std::set<std::string>& identifiers)
{
    std::string joined;
    for (const std::string& identifier : identifiers) {
        // Joined in the set's sorted order, so {"b","a"} gives "a,b", and no identifiers gives
        // "empty".
        if (!joined.empty())
            joined += ',';
        joined += identifier;
    }
    return joined.empty() ? kEmpty : joined;
}

bool HasScheme(const std::string& address, const char* scheme)
{
    const std::size_t length = std::char_traits<char>::length(scheme);
    if (address.size() < length)
        return false;
    return std::equal(scheme, scheme + length, address.begin(), [](char expected, char actual) {
        return expected == std::tolower(static_cast<unsigned char>(actual));
    });
}

struct Command {
    const char* name;
    // Execute refuses the call unless the list has more elements than this, so a[1] to
    // a[arguments] are always present when run is called.
    std::size_t arguments; // elements needed after the name
    std::function<std::string(const Arguments&)> run;
};

// The commands in the order they are looked up.
const std::vector<Command>& Commands()
{
    // The lambdas that post work capture their arguments by value, because the argument list is
    // gone by the time the main thread runs the task; the requirement commands pass a[2] before
    // a[1].
    static const std::vector<Command> table = {
        {"is_installed", 1, [](const Arguments& a) { return BoolToString(Generator().isInstalled(a[1])); }},
        {"need_update", 1, [](const Arguments& a) { return BoolToString(Generator().needUpdate(a[1])); }},
        {"need_update_to_ver", 2,
         [](const Arguments& a) { return BoolToString(Generator().needUpdateToVer(a[1], a[2])); }},
        {"updates_count", 0, [](const Arguments&) { return toString(Generator().updates_count()); }},
        {"OnUpdate", 0, [](const Arguments&) { return Posted(UIT_KVPHContentListGenerator_OnUpdate); }},
        {"need_install_product", 2,
         [](const Arguments& a) { return BoolToString(Generator().need_install_product(a[2], a[1])); }},
        {"product_requirements_text", 2,
         [](const Arguments& a) { return Generator().product_requirements_text(a[2], a[1]); }},
        {"product_requirements_ver", 2,
         [](const Arguments& a) { return Generator().product_requirements_ver(a[2], a[1]); }},
        {"product_requirements_name", 2,
         [](const Arguments& a) { return Generator().product_requirements_name(a[2], a[1]); }},
        {"product_version", 1,
         [](const Arguments& a) {
             // The third argument is optional: missing asks for the catalogue version, and
             // anything but "false" asks for the installed one.
             const bool installed = a.size() > 2 && a[2] != "false";
             return Generator().product_version(a[1], installed);
         }},
        {"isFree", 1, [](const Arguments& a) { return BoolToString(Generator().isFree(a[1])); }},
        {"product_price", 1, [](const Arguments& a) { return Generator().product_price(a[1]); }},
        {"product_price_comment", 1, [](const Arguments& a) { return Generator().product_price_comment(a[1]); }},
        {"get_area_desc", 1, [](const Arguments& a) { return Generator().GetAreaDescription(a[1]); }},
        {"DoInstall", 1, [](const Arguments& a) { return Posted([id = a[1]] { UIT_InstallItem(id); }); }},
        {"DoUnInstall", 1, [](const Arguments& a) { return Posted([id = a[1]] { UIT_UnInstallItem(id); }); }},
        {"get_downloading_products", 0,
         [](const Arguments&) {
             std::set<std::string> identifiers;
             KVPHInstallManager::getInstance()->get_downloading_products(identifiers);
             return JoinedOrEmpty(identifiers);
         }},
        {"get_installing_products", 0,
         [](const Arguments&) {
             std::set<std::string> identifiers;
             KVPHInstallManager::getInstance()->get_installing_products(identifiers);
             return JoinedOrEmpty(identifiers);
         }},
        {"get_own_queued_products", 0,
         [](const Arguments&) {
             std::set<std::string> identifiers;
             KVPHInstallManager::getInstance()->get_own_queued_products(identifiers);
             return JoinedOrEmpty(identifiers);
         }},
        {"download_stop_reason", 0,
         [](const Arguments&) { return KVPHInstallManager::getInstance()->get_download_stop_reason(); }},
        {"get_download_progress", 1,
         [](const Arguments& a) { return toString(KVPHInstallManager::getInstance()->get_download_progress(a[1])); }},
        {"doCancelDownload", 1,
         [](const Arguments& a) { return Posted([id = a[1]] { UIT_KVPHInstallManager_doCancelDownload(id); }); }},
        {"do_set_size", 0, [](const Arguments&) { return Posted(UIT_DoSetSize); }},
        {"OpenExtUrl", 1,
         [](const Arguments& a) {
             // The router decoded the address, so its blanks are written back
             // as "%20".
             return Posted([address = StringReplace(a[1], " ", "%20")] { UIT_OpenExtUrl(address); });
         }},
        {"sync_to_account", 0, [](const Arguments&) { return Posted(sync_to_account); }},
        {"preferences_sync_ok", 2,
         [](const Arguments& a) {
             return Posted([login = a[1], password = a[2]] { preferences_sync_ok(login, password); });
         }},
        {"preferences_sync_callback", 0, [](const Arguments&) { return Posted(preferences_sync_callback); }},
        {"reload_index", 0, [](const Arguments&) { return Posted([] { KVPHWndSearch::getInstance().load(); }); }},
        {"get_about_info", 0, [](const Arguments&) { return AboutInfoJson(); }},
        {"get_preferences_data", 0, [](const Arguments&) { return PreferencesDataJson(); }},
        {"set_preferences_data", 1,
         [](const Arguments& a) {
             // Stored at once on the calling thread, unlike the posted actions.
             StorePreferencesDataJson(a[1]);
             return std::string(kEmpty);
         }},
        {"get_gallerine_list", 0, [](const Arguments&) { return Generator().get_gallerine_list(); }},
        {"get_unvisited_count", 0, [](const Arguments& a) { return toString(Generator().get_unvisited_count(a)); }},
        {"showConnectToAccountMessage", 0,
         [](const Arguments&) {
             // Answers an empty text rather than "empty", unlike the other posted actions.
             PostUITask(Packhall::ShowConnectToAccountMessage_download);
             return std::string();
         }},
    };
    return table;
}

} // namespace

std::string BoolToString(bool value)
{
    return value ? "true" : "false";
}

std::string toString(long long value)
{
    return std::to_string(value);
}

std::string KVPHSyncRequest::Execute(const Arguments& arguments)
{
    if (arguments.empty())
        return std::string();
    const char* running = "looking up";
    try {
        for (const Command& command : Commands()) {
            if (arguments[0] != command.name)
                continue;
            // With too few arguments, set_preferences_data answers "empty" as it does on success;
            // every other command answers an empty text, as an unknown command does.
            if (arguments.size() <= command.arguments)
                return arguments[0] == "set_preferences_data" ? kEmpty : std::string();
            // Recorded so that a caught exception logs which command failed; "looking up" remains
            // when the failure comes before a command is run.
            running = command.name;
            return command.run(arguments);
        }
    } catch (...) {
        // A failure inside a query is answered like an unknown command.
        JXLogCaught(EJXLogLevel::Warning, (std::string("the page command ") + running).c_str());
    }
    return std::string();
}

std::string KVPHSyncRequest::ExecuteXml(const Arguments&)
{
    // No XML queries are served: every call answers an empty text.
    return std::string();
}

void UIT_InstallItem(const std::string& identifier)
{
    // Identifiers arrive from the page as UTF-8 and are widened for the install manager.
    KVPHInstallManager::getInstance()->InstallItem(KVPHWide(identifier));
}

void UIT_UnInstallItem(const std::string& identifier)
{
    KVPHInstallManager::getInstance()->UnInstallItem(KVPHWide(identifier));
}

void UIT_KVPHInstallManager_doCancelDownload(const std::string& identifier)
{
    KVPHInstallManager::getInstance()->doCancelDownload(identifier);
}

void UIT_KVPHContentListGenerator_OnUpdate()
{
    Generator().OnUpdate();
}

namespace {

// The page function's word for why a document was not opened; none for a
// document that was.
const char* RefusalWord(Packhall::EDocumentRefusal_t refusal)
{
    using R = Packhall::EDocumentRefusal_t;
    switch (refusal) {
    case R::eNone:
        return nullptr;
    case R::eNotFound:
        return "missing";
    case R::eOutside:
        return "outside";
    case R::eNotAFile:
        return "notfile";
    case R::eNotPermitted:
        return "denied";
    case R::eKindNotAllowed:
        return "kind";
    case R::eTooLarge:
        return "size";
    case R::eNoRoom:
        return "room";
    case R::eUnreadable:
        return "unreadable";
    case R::eNoCopiesFolder:
        return "copies";
    case R::eNoApplication:
        return "noapp";
    }
    // Reached only for a value outside the listed cases, which is reported like an unreadable
    // document.
    return "unreadable";
}

// The documents the page asked to open, judged and opened one after another
// on a thread of their own; each answer goes to the main thread's run loop.
// Never destroyed: the thread may still be at work while static objects go
// away at the program's end, and the main run loop outlives them all.
class CPageDocuments {
public:
    static CPageDocuments& Get()
    {
        // Built on first use with thread-safe static initialisation and never deleted, for the
        // reason the class comment gives.
        static CPageDocuments* documents = new CPageDocuments;
        return *documents;
    }

    void Open(std::string path, std::vector<boost::filesystem::path> folders)
    {
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_waiting.push_back({std::move(path), std::move(folders)});
            // Counted from the moment of asking until the main thread handles the answer; the
            // worker is started under the lock, so only one is ever started.
            ++m_underWay;
            if (!m_started) {
                m_started = true;
                std::thread([this] { Run(); }).detach();
            }
        }
        // Notified after the lock is released, so the woken worker does not block on it at once.
        m_asked.notify_one();
    }

    std::size_t UnderWay() const { return m_underWay.load(); }

private:
    struct SAsked {
        std::string path;
        std::vector<boost::filesystem::path> folders;
    };

    void Run()
    {
        for (;;) {
            SAsked asked;
            {
                std::unique_lock<std::mutex> guard(m_lock);
                // One request is taken at a time, so documents are opened in the order they were
                // asked for.
                m_asked.wait(guard, [this] { return !m_waiting.empty(); });
                asked = std::move(m_waiting.front());
                m_waiting.pop_front();
            }
            Packhall::EDocumentRefusal_t refusal = Packhall::EDocumentRefusal_t::eNone;
            try {
                // Runs outside the lock, so Open can keep queuing while a document is being judged
                // or opened.
                Packhall::OpenLinkDocument(asked.path, asked.folders, &refusal);
            } catch (...) {
                JXLogCaught(EJXLogLevel::Error, "opening a document of the page");
                // An exception counts as unreadable, so the page still hears that the document was
                // not opened.
                refusal = Packhall::EDocumentRefusal_t::eUnreadable;
            }
            const std::size_t slash = asked.path.rfind('/');
            // Only the file name goes to the page, escaped below for its single-quoted literal.
            std::string name = slash == std::string::npos ? asked.path : asked.path.substr(slash + 1);
            CJXRunLoop::GetMain()->Post([this, refusal, name = std::move(name)] {
                // Decremented on the main thread whether or not the document was refused, so
                // UnderWay counts a request until its answer has been handled.
                --m_underWay;
                if (const char* word = RefusalWord(refusal))
                    RunPageScript(std::string("onDocumentNotOpened('") + word + "', '" +
                                  KVPHEscapeScriptString(name) + "')");
            });
        }
    }

    std::mutex m_lock;
    std::condition_variable m_asked;
    std::deque<SAsked> m_waiting;
    bool m_started = false;
    std::atomic<std::size_t> m_underWay{0};
};

} // namespace

void KVPHOpenPageDocument(const std::string& path)
{
    const std::string folder = JXUtf8(Packhall::IPreferencesManager::GetInstance()->GetGallerinePath());
    // The only folder a page document may come from is the content (gallerine) folder, read anew
    // on each call.
    CPageDocuments::Get().Open(path, {folder});
}

std::size_t KVPHPageDocumentsUnderWay()
{
    return CPageDocuments::Get().UnderWay();
}

bool KVPHOpenPageLink(const std::string& address)
{
    const Packhall::SProgramLink link = Packhall::ParseProgramLink(address);
    // Links not of the program's scheme: only http, https and mailto are opened, and any other
    // scheme answers false.
    if (link.kind == Packhall::EProgramLinkKind_t::eNotOurs) {
        if (HasScheme(address, "http:") || HasScheme(address, "https:"))
            return Packhall::OpenURL(KVPHWide(address));
        if (HasScheme(address, "mailto:")) {
            // The mail program is given the address, a subject and a body,
            // nothing else (some would attach a file a link names).
            const std::optional<std::string> mail = Packhall::MailAddressForDesktop(address);
            if (mail)
                return Packhall::IPHDesktopOpener::GetInstance().OpenWithDesktop(*mail);
            // Reached when MailAddressForDesktop gives nothing for the address; the link is
            // refused.
            JXLog(EJXLogLevel::Notice, "page link refused: a mail address that is not one");
        }
        return false;
    }
    // Of the program's links the page needs two: a document of the installed
    // content, and a part of the window.
    if (link.kind == Packhall::EProgramLinkKind_t::eCommand && link.rest) {
        if (link.word == "ph_open") {
            // True means only that the document was queued; a refusal arrives later through
            // onDocumentNotOpened.
            KVPHOpenPageDocument(*link.rest);
            return true;
        }
        if (link.word == "ph_browse") {
            // A part of this very window: its page carries the command out,
            // once and at once. Handed round through a later copy of the
            // window, it would arrive a while after, when the user may have
            // closed what it opened already.
            if (!Packhall::IsLinkWindowCommand(*link.rest)) {
                JXLog(EJXLogLevel::Notice, "page link refused: a window command not meant for links");
                return false;
            }
            // With no engine to post to, the window command is refused.
            IKVPHEngine* engine = KVPHGetEngine();
            if (!engine)
                return false;
            engine->PostUITask([command = *link.rest] {
                RunPageScript("parseCommand('" + KVPHEscapeScriptString(command) + "')");
            });
            return true;
        }
    }
    // Every other program link ends here, and so does a command link without a rest.
    JXLog(EJXLogLevel::Notice, "page link refused: the page may not send this program link (%s)",
          link.word.empty() ? "another form" : link.word.c_str());
    return false;
}

void UIT_OpenExtUrl(const std::string& address)
{
    // The result is dropped; a refusal is only logged.
    KVPHOpenPageLink(address);
}
