/*
 * Implements IKVPHEngine by recording what is asked of it instead of showing pages. Each browser
 * is a number from one counter, and its address is kept in a map guarded by m_lock. The
 * constructor registers the object through KVPHSetEngine and the destructor clears that
 * registration. SetClient must come before OpenBrowser, AnnounceCreated or CloseByUser, which call
 * the client to play what a page or the user does. UI tasks go to the main run loop, so they run
 * only when that loop is run.
 */
#pragma once
// A recording stand-in for the browser engine: browsers are numbers, scripts
// are recorded per browser, UI tasks run on the main run loop as in the real
// engine.

#include "Jovix/JXRunLoop.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHEngine.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

class FakeEngine : public IKVPHEngine {
public:
    FakeEngine() { KVPHSetEngine(this); }
    ~FakeEngine() override { KVPHSetEngine(nullptr); }

    void SetClient(std::shared_ptr<IKVPHEngineClient> client) override { m_client = std::move(client); }
    // m_lastId starts at 0 and is incremented first, so the first id is 1 and 0 never names a
    // browser. OpenBrowser draws from the same counter, so ids never repeat between the two, but
    // only this method adds to created.
    KVPHBrowserId CreateBrowser(const std::string& url) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const KVPHBrowserId id = ++m_lastId;
        m_urls[id] = url;
        created.push_back(url);
        return id;
    }
    void CloseBrowser(KVPHBrowserId browser) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        closeRequests.push_back(browser);
    }
    void BringToFront(KVPHBrowserId browser) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        raised.push_back(browser);
    }
    // A browser never created, or already closed by the user, refuses the script with false and
    // nothing is recorded. CloseBrowser only records the request and keeps the address, so a
    // browser asked to close still takes scripts.
    bool ExecuteScript(KVPHBrowserId browser, const std::string& script) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_urls.count(browser))
            return false;
        scripts[browser].push_back(script);
        return true;
    }
    std::string MainFrameUrl(KVPHBrowserId browser) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_urls.find(browser);
        return it == m_urls.end() ? std::string() : it->second;
    }
    std::string DevToolsUrl(KVPHBrowserId browser) override
    {
        return devToolsPort == 0 ? std::string()
                                 : "http://127.0.0.1:" + std::to_string(devToolsPort) + "/devtools/page/"
                + std::to_string(browser);
    }
    void PostUITask(std::function<void()> task) override { CJXRunLoop::GetMain()->Post(std::move(task)); }

    // What a page or the user does: a browser appears with the address (a
    // popup when opened by a page), or goes away.
    KVPHBrowserId OpenBrowser(const std::string& url, bool popup)
    {
        KVPHBrowserId id;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            id = ++m_lastId;
            m_urls[id] = url;
        }
        // The client is told only after the lock is released, so a client that calls back into
        // this object, for example MainFrameUrl, does not block on m_lock.
        m_client->OnBrowserCreated(id, popup);
        return id;
    }
    void AnnounceCreated(KVPHBrowserId id) { m_client->OnBrowserCreated(id, false); }
    void CloseByUser(KVPHBrowserId browser)
    {
        // The client hears of the close while the address is still known. The address is erased
        // only afterwards, and from then on ExecuteScript to that id returns false.
        m_client->OnBrowserClosed(browser);
        std::lock_guard<std::mutex> guard(m_lock);
        m_urls.erase(browser);
    }
    std::vector<std::string> Scripts(KVPHBrowserId browser)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return scripts[browser];
    }
    IKVPHEngineClient* Client() { return m_client.get(); }

    unsigned devToolsPort = 0;
    std::vector<std::string> created;
    std::vector<KVPHBrowserId> closeRequests;
    std::vector<KVPHBrowserId> raised;
    std::map<KVPHBrowserId, std::vector<std::string>> scripts;

private:
    std::mutex m_lock;
    KVPHBrowserId m_lastId = 0;
    std::map<KVPHBrowserId, std::string> m_urls;
    std::shared_ptr<IKVPHEngineClient> m_client;
};
