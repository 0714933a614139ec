#include "support/FakeSystemProxyResolver.h"

#include <gio/gio.h>

namespace PackhallTest {

namespace {

// One look-up's answer, fixed when the call is made so that later SetProxies or SetError calls
// leave it unchanged; the idle source owns it.
struct SAnswer {
    IJXSystemProxyResolver::LookupDone_t done;
    bool ok;
    std::vector<std::string> proxies;
    std::string error;
};

// Returning G_SOURCE_REMOVE makes this run once; GLib then frees the answer through DeleteAnswer.
gboolean DeliverAnswer(gpointer data)
{
    SAnswer* answer = static_cast<SAnswer*>(data);
    answer->done(answer->ok, answer->proxies, answer->error);
    return G_SOURCE_REMOVE;
}

void DeleteAnswer(gpointer data)
{
    delete static_cast<SAnswer*>(data);
}

} // namespace

// Held look-ups that were never released still hold the cancellable reference taken in
// LookupAsync; their callbacks are not called.
FakeSystemProxyResolver::~FakeSystemProxyResolver()
{
    for (Held& held : m_held) {
        if (held.cancellable)
            g_object_unref(held.cancellable);
    }
}

void FakeSystemProxyResolver::LookupAsync(const std::string& url, GCancellable* cancellable, LookupDone_t done)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lookedUp.push_back(url);
    if (m_hold) {
        // The reference lets CancelledHeld query the cancellable even after the caller has dropped
        // its own.
        m_held.push_back({std::move(done), cancellable ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr});
        return;
    }
    // On failure the list is empty and ok is false, and m_error is passed either way.
    auto* answer = new SAnswer{std::move(done), !m_fail, m_fail ? std::vector<std::string>() : m_proxies, m_error};
    // Answered later, from the caller's thread-default context, as GIO does.
    GMainContext* context = g_main_context_ref_thread_default();
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, &DeliverAnswer, answer, &DeleteAnswer);
    // The answer is delivered by a later loop iteration, so the callback never runs inside
    // LookupAsync or under m_lock.
    g_source_attach(idle, context);
    g_source_unref(idle);
    g_main_context_unref(context);
}

unsigned long FakeSystemProxyResolver::AddChangeHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Ids start at 1, so a caller can tell a refusal (0) from a registration.
    if (m_refuseHandlers)
        return 0;
    const unsigned long id = m_nextId++;
    m_handlers[id] = std::move(handler);
    return id;
}

void FakeSystemProxyResolver::RemoveChangeHandler(unsigned long id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_handlers.erase(id);
}

bool FakeSystemProxyResolver::IsManualConfiguration() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_manual;
}

void FakeSystemProxyResolver::SetManual(bool manual)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_manual = manual;
}

void FakeSystemProxyResolver::SetProxies(std::vector<std::string> proxies)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_proxies = std::move(proxies);
    m_fail = false;
}

void FakeSystemProxyResolver::SetError(const std::string& message)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_fail = true;
    m_error = message;
}

void FakeSystemProxyResolver::SetHold(bool hold)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_hold = hold;
}

void FakeSystemProxyResolver::ReleaseHeld(const std::vector<std::string>& proxies)
{
    std::vector<Held> held;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The swap happens under the lock and the callbacks run outside it, so a callback may call
        // back into the resolver. A look-up it makes is held for a later release.
        held.swap(m_held);
    }
    for (Held& h : held) {
        h.done(true, proxies, std::string());
        if (h.cancellable)
            g_object_unref(h.cancellable);
    }
}

void FakeSystemProxyResolver::SetRefuseChangeHandlers(bool refuse)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_refuseHandlers = refuse;
}

void FakeSystemProxyResolver::NotifyChange()
{
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Copies let a handler add or remove handlers while the loop runs.
        for (auto& entry : m_handlers)
            handlers.push_back(entry.second);
    }
    for (auto& handler : handlers)
        handler();
}

std::vector<std::string> FakeSystemProxyResolver::LookedUp() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lookedUp;
}

size_t FakeSystemProxyResolver::ChangeHandlerCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_handlers.size();
}

int FakeSystemProxyResolver::CancelledHeld() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    int count = 0;
    for (const Held& held : m_held) {
        if (held.cancellable && g_cancellable_is_cancelled(held.cancellable))
            ++count;
    }
    return count;
}

ScopedFakeSystemProxyResolver::ScopedFakeSystemProxyResolver()
    : m_resolver(std::make_shared<FakeSystemProxyResolver>()),
      m_previous(IJXSystemProxyResolver::SetInstance(m_resolver))
{
}

ScopedFakeSystemProxyResolver::~ScopedFakeSystemProxyResolver()
{
    IJXSystemProxyResolver::SetInstance(m_previous);
}

} // namespace PackhallTest
