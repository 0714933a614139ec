#pragma once
// The two places where the page side plugs into the browser client.
//
// Request router: every page request of every browser is offered to the
// router on the engine's IO worker; its answer is sent to the page, no answer
// lets the request go on. The router is a pure function of the request; it is
// set once at start-up, before the first browser (default: answers nothing).
//
// Search index loader: called on the main thread when the first (main)
// browser comes into being (default: nothing is loaded).

#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHEngine.h"

#include <functional>
#include <optional>

using KVPHRequestRouter = std::function<std::optional<KVPHResponse>(const KVPHRequest&)>;

void KVPHSetRequestRouter(KVPHRequestRouter router);
std::optional<KVPHResponse> KVPHRouteRequest(const KVPHRequest& request);

void KVPHSetSearchIndexLoader(std::function<void()> loader);
void KVPHLoadSearchIndex();
