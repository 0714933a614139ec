#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageHooks.h"

#include <mutex>

namespace {

std::mutex& HooksLock()
{
    static std::mutex lock;
    return lock;
}

KVPHRequestRouter& Router()
{
    static KVPHRequestRouter router;
    return router;
}

std::function<void()>& SearchIndexLoader()
{
    static std::function<void()> loader;
    return loader;
}

} // namespace

void KVPHSetRequestRouter(KVPHRequestRouter router)
{
    std::lock_guard<std::mutex> guard(HooksLock());
    Router() = std::move(router);
}

std::optional<KVPHResponse> KVPHRouteRequest(const KVPHRequest& request)
{
    KVPHRequestRouter router;
    {
        std::lock_guard<std::mutex> guard(HooksLock());
        router = Router();
    }
    if (!router)
        return std::nullopt;
    return router(request);
}

void KVPHSetSearchIndexLoader(std::function<void()> loader)
{
    std::lock_guard<std::mutex> guard(HooksLock());
    SearchIndexLoader() = std::move(loader);
}

void KVPHLoadSearchIndex()
{
    std::function<void()> loader;
    {
        std::lock_guard<std::mutex> guard(HooksLock());
        loader = SearchIndexLoader();
    }
    if (loader)
        loader();
}
