#include "Jovix/JXHttpRequest/Linux/LJXSystemProxyResolver.h"

#include <gio/gio.h>

#include <mutex>

namespace {

const char* const kProxySchemas[] = {
    "org.gnome.system.proxy",
    "org.gnome.system.proxy.http",
    "org.gnome.system.proxy.https",
    "org.gnome.system.proxy.socks",
};

std::mutex& InstanceLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<IJXSystemProxyResolver>& Installed()
{
    static std::shared_ptr<IJXSystemProxyResolver> installed;
    return installed;
}

void OnLookupFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<IJXSystemProxyResolver::LookupDone_t> done(
        static_cast<IJXSystemProxyResolver::LookupDone_t*>(data));
    GError* error = nullptr;
    gchar** list = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &error);
    if (!list) {
        const std::string text = error ? error->message : "no proxy list";
        g_clear_error(&error);
        (*done)(false, {}, text);
        return;
    }
    std::vector<std::string> proxies;
    for (gchar** entry = list; *entry; ++entry)
        proxies.emplace_back(*entry);
    g_strfreev(list);
    (*done)(true, proxies, std::string());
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

    static gboolean Report(gpointer data)
    {
        Watch* watch = static_cast<Watch*>(data);
        g_source_unref(watch->pending);
        watch->pending = nullptr;
        watch->handler();
        return G_SOURCE_REMOVE;
    }

    static void OnChanged(GSettings*, gchar*, gpointer data)
    {
        Watch* watch = static_cast<Watch*>(data);
        if (watch->pending)
            return;
        watch->pending = g_idle_source_new();
        g_source_set_callback(watch->pending, &Watch::Report, watch, nullptr);
        g_source_attach(watch->pending, watch->context);
    }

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
    g_proxy_resolver_lookup_async(g_proxy_resolver_get_default(), url.c_str(), cancellable, &OnLookupFinished,
                                  new LookupDone_t(std::move(done)));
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
        for (gchar** key = keys; *key; ++key)
            g_variant_unref(g_settings_get_value(settings, *key));
        g_strfreev(keys);
        g_settings_schema_unref(schema);
        watch->settings.push_back(settings);
    }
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
    delete watch;
}
