/*
 * Caches the page prefix behind a mutex. The first read with no earlier set loads it from the
 * server settings, and a set replaces it at any time.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPrefixURL.h"

#include "Model/ServerClient/PHServerSettings.h"

#include <mutex>
#include <optional>

namespace {

std::mutex g_prefixLock;
std::optional<std::string> g_prefix;

} // namespace

std::string getPrefixURL()
{
    std::lock_guard<std::mutex> guard(g_prefixLock);
    if (!g_prefix) {
        const CJXString prefix = Packhall::PHServerSettings::Read().pagePrefix;
        // An empty setting is cached as an empty string, so the settings are not read again.
        g_prefix = prefix.IsEmpty() ? std::string() : std::string(prefix.GetUTF8Buffer());
    }
    return *g_prefix;
}

void KVPHSetPrefixURL(const std::string& prefix)
{
    std::lock_guard<std::mutex> guard(g_prefixLock);
    g_prefix = prefix;
}
