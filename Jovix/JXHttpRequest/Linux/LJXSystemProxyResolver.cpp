/*
 * Implements the system proxy resolver over GIO. Look-ups go to GIO's default proxy resolver, and
 * an all_proxy address from the environment is appended to the answer; change notices come from
 * the GSettings proxy schemas. The process-wide instance is guarded by a mutex and created on
 * first use. Each change handler owns a Watch that holds its settings objects and the context
 * captured when it was added; the resolver's map owns these watches until RemoveChangeHandler or
 * the resolver's destructor deletes them. A look-up's callback travels through a heap SLookupCall,
 * which the completion callback frees.
 */
#include "Jovix/JXHttpRequest/Linux/LJXSystemProxyResolver.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace {

// The first schema holds the "mode" key that IsManualConfiguration reads; all four schemas are
// watched for changes.
const char* const kProxySchemas[] = {
    "org.gnome.system.proxy",
    "org.gnome.system.proxy.http",
    "org.gnome.system.proxy.https",
    "org.gnome.system.proxy.socks",
};

// The mutex is a function-local static built on first use, so static initialisation order across
// files does not matter.
std::mutex& InstanceLock()
{
    static std::mutex lock;
    return lock;
}

// This is the installed resolver, read and replaced only under InstanceLock.
std::shared_ptr<IJXSystemProxyResolver>& Installed()
{
    static std::shared_ptr<IJXSystemProxyResolver> installed;
    return installed;
}

// The value of an environment variable, the lower-case name first; empty
// when neither is set.
std::string Environment(const char* lower, const char* upper)
{
    const char* value = std::getenv(lower);
    // An empty lower-case value counts as unset, so the upper-case name is tried in that case.
    if (!value || !*value)
        value = std::getenv(upper);
    return value ? value : "";
}

// True when a "no_proxy" list (names separated by "," or blanks, "*" for
// every host, a leading "." allowed) exempts the host.
bool ExemptFromProxy(const std::string& host, const std::string& list)
{
    std::string lowerHost = host;
    for (char& c : lowerHost)
        c = g_ascii_tolower(c);
    size_t start = 0;
    while (start < list.size()) {
        // A comma, space or tab ends an entry; runs of separators give empty entries, which are
        // skipped below.
        size_t end = list.find_first_of(", \t", start);
        if (end == std::string::npos)
            end = list.size();
        std::string entry = list.substr(start, end - start);
        start = end + 1;
        for (char& c : entry)
            c = g_ascii_tolower(c);
        // Leading dots are dropped, so ".example.com" matches the same hosts as "example.com".
        while (!entry.empty() && entry.front() == '.')
            entry.erase(0, 1);
        if (entry.empty())
            continue;
        if (entry == "*" || lowerHost == entry)
            return true;
        if (lowerHost.size() > entry.size() &&
            lowerHost.compare(lowerHost.size() - entry.size(), entry.size(), entry) == 0 &&
            lowerHost[lowerHost.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

// The "all_proxy" address to add for a look-up of url; empty when none is
// set or the host is exempt.
std::string AllProxyFor(const std::string& url)
{
    const std::string all = Environment("all_proxy", "ALL_PROXY");
    if (all.empty())
        return std::string();
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return std::string();
    const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    g_uri_unref(uri);
    if (ExemptFromProxy(host, Environment("no_proxy", "NO_PROXY")))
        return std::string();
    // A bare "host:port" is an HTTP proxy, as for the other variables.
    return all.find("://") == std::string::npos ? "http://" + all : all;
}

// Carries the caller's callback and the all_proxy address through GIO's async call; LookupAsync
// allocates it and OnLookupFinished owns it.
struct SLookupCall {
    IJXSystemProxyResolver::LookupDone_t done;
    std::string allProxy;
};

void OnLookupFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    // Taking ownership first frees the call on every return path.
    std::unique_ptr<SLookupCall> call(static_cast<SLookupCall*>(data));
    GError* error = nullptr;
    gchar** list = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &error);
    // A null list with no GError still reports failure, with a fixed text.
    if (!list) {
        const std::string text = error ? error->message : "no proxy list";
        g_clear_error(&error);
        call->done(false, {}, text);
        return;
    }
    std::vector<std::string> proxies;
    for (gchar** entry = list; *entry; ++entry) {
        // With "all_proxy" the direct connection GIO falls back to comes
        // after that proxy, not before it.
        if (call->allProxy.empty() || std::string(*entry) != "direct://")
            proxies.emplace_back(*entry);
    }
    g_strfreev(list);
    if (!call->allProxy.empty() && std::find(proxies.begin(), proxies.end(), call->allProxy) == proxies.end())
        proxies.push_back(call->allProxy);
    call->done(true, proxies, std::string());
}

} // namespace

// One subscriber's settings objects. A burst of changed keys (one edit in the
// settings panel changes several) is reported once, from an idle source on
// the subscriber's context.
struct LJXSystemProxyResolver::Watch {
    std::function<void()> handler;
    std::vector<GSettings*> settings;
    GMainContext* context = nullptr;
    GSource* pending = nullptr;

    // Runs once on the subscriber's context. Clearing pending before calling the handler lets a
    // change made during it schedule a fresh report.
    static gboolean Report(gpointer data)
    {
        Watch* watch = static_cast<Watch*>(data);
        g_source_unref(watch->pending);
        watch->pending = nullptr;
        watch->handler();
        return G_SOURCE_REMOVE;
    }

    // While a report is pending, further changed signals add nothing, so a burst of signals leads
    // to one call of the handler.
    static void OnChanged(GSettings*, gchar*, gpointer data)
    {
        Watch* watch = static_cast<Watch*>(data);
        if (watch->pending)
            return;
        watch->pending = g_idle_source_new();
        g_source_set_callback(watch->pending, &Watch::Report, watch, nullptr);
        g_source_attach(watch->pending, watch->context);
    }

    // Destroying the pending source first keeps Report from running on a freed Watch;
    // disconnecting by this pointer stops OnChanged from reaching it.
    ~Watch()
    {
        if (pending) {
            g_source_destroy(pending);
            g_source_unref(pending);
        }
        for (GSettings* s : settings) {
            g_signal_handlers_disconnect_by_data(s, this);
            g_object_unref(s);
        }
        if (context)
            g_main_context_unref(context);
    }
};

std::shared_ptr<IJXSystemProxyResolver> IJXSystemProxyResolver::GetInstance()
{
    std::lock_guard<std::mutex> guard(InstanceLock());
    // Because creation happens here, after SetInstance(nullptr) the next call builds a fresh
    // GIO-backed resolver.
    if (!Installed())
        Installed() = std::make_shared<LJXSystemProxyResolver>();
    return Installed();
}

std::shared_ptr<IJXSystemProxyResolver>
IJXSystemProxyResolver::SetInstance(std::shared_ptr<IJXSystemProxyResolver> resolver)
{
    std::lock_guard<std::mutex> guard(InstanceLock());
    std::shared_ptr<IJXSystemProxyResolver> previous = Installed();
    Installed() = std::move(resolver);
    return previous;
}

LJXSystemProxyResolver::~LJXSystemProxyResolver()
{
    for (auto& entry : m_watches)
        delete entry.second;
}

void LJXSystemProxyResolver::LookupAsync(const std::string& url, GCancellable* cancellable, LookupDone_t done)
{
    // all_proxy is read now, when the look-up starts; the SLookupCall is freed in
    // OnLookupFinished.
    g_proxy_resolver_lookup_async(g_proxy_resolver_get_default(), url.c_str(), cancellable, &OnLookupFinished,
                                  new SLookupCall{std::move(done), AllProxyFor(url)});
}

bool LJXSystemProxyResolver::IsManualConfiguration() const
{
    // Any of these proxy environment variables counts as manual without looking at the desktop
    // settings.
    if (!Environment("http_proxy", "HTTP_PROXY").empty() || !Environment("https_proxy", "HTTPS_PROXY").empty() ||
        !Environment("all_proxy", "ALL_PROXY").empty())
        return true;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kProxySchemas[0], TRUE) : nullptr;
    // Without the GNOME proxy schema installed, the configuration is taken as automatic.
    if (!schema)
        return false;
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    gchar* mode = g_settings_get_string(settings, "mode");
    const bool manual = mode && std::string(mode) == "manual";
    g_free(mode);
    g_object_unref(settings);
    g_settings_schema_unref(schema);
    return manual;
}

unsigned long LJXSystemProxyResolver::AddChangeHandler(std::function<void()> handler)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return 0;
    auto watch = std::make_unique<Watch>();
    watch->handler = std::move(handler);
    // The thread's run loop context: the thread-default one, or the global
    // default context on a thread without one.
    watch->context = g_main_context_ref_thread_default();
    for (const char* id : kProxySchemas) {
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
        if (!schema)
            continue;
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        g_signal_connect(settings, "changed", G_CALLBACK(&Watch::OnChanged), watch.get());
        // GSettings reports a change only of keys that were read once.
        gchar** keys = g_settings_schema_list_keys(schema);
        // Each value is read and released at once, only to arm change signals for its key.
        for (gchar** key = keys; *key; ++key)
            g_variant_unref(g_settings_get_value(settings, *key));
        g_strfreev(keys);
        g_settings_schema_unref(schema);
        watch->settings.push_back(settings);
    }
    // When no schema exists, the unique_ptr destroys the watch and nothing is registered.
    if (watch->settings.empty())
        return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    const unsigned long id = m_nextId++;
    m_watches[id] = watch.release();
    return id;
}

void LJXSystemProxyResolver::RemoveChangeHandler(unsigned long id)
{
    Watch* watch = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_watches.find(id);
        if (found == m_watches.end())
            return;
        watch = found->second;
        m_watches.erase(found);
    }
    // The watch is deleted outside the lock, so the GLib calls in its destructor do not run while
    // m_lock is held.
    delete watch;
}
