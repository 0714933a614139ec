/*
 * Holds the process-wide request router and search-index loader behind one mutex. Setters replace
 * a hook under the lock, and callers copy it under the lock and run the copy outside it. A slow
 * router therefore never blocks a setter, and a hook replaced during a call stays alive until that
 * call ends.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageHooks.h"

#include <mutex>

namespace {

std::mutex g_hooksLock;
KVPHRequestRouter g_router;
std::function<void()> g_searchIndexLoader;

// A copy of the hook, taken under the lock and called outside it.
template <typename Hook>
Hook Take(const Hook& hook)
{
    std::lock_guard<std::mutex> guard(g_hooksLock);
    return hook;
}

} // namespace

void KVPHSetRequestRouter(KVPHRequestRouter router)
{
    std::lock_guard<std::mutex> guard(g_hooksLock);
    g_router = std::move(router);
}

std::optional<KVPHResponse> KVPHRouteRequest(const KVPHRequest& request)
{
    const KVPHRequestRouter router = Take(g_router);
    // An empty router gives no answer, so the engine loads the request itself.
    return router ? router(request) : std::nullopt;
}

void KVPHSetSearchIndexLoader(std::function<void()> loader)
{
    std::lock_guard<std::mutex> guard(g_hooksLock);
    g_searchIndexLoader = std::move(loader);
}

void KVPHLoadSearchIndex()
{
    if (const auto loader = Take(g_searchIndexLoader))
        loader();
}
