// Page commands whose owners are not built yet: the account flows, and the
// about and proxy data. Each one does nothing but say so in the system log
// and answers the page's "nothing" form, so the page sees no data and no
// change. Each definition is removed here when its owner lands.
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageCommands.h"

#include <syslog.h>

namespace {

void NotAvailable(const char* what)
{
    syslog(LOG_WARNING, "page command not available in this build: %s", what);
}

} // namespace

void preferences_sync_ok(const std::string&, const std::string&) { NotAvailable("preferences_sync_ok"); }
void preferences_sync_callback() { NotAvailable("preferences_sync_callback"); }
void sync_to_account() { NotAvailable("sync_to_account"); }

std::string AboutInfoJson()
{
    NotAvailable("get_about_info");
    return std::string();
}
std::string PreferencesDataJson()
{
    NotAvailable("get_preferences_data");
    return std::string();
}
void StorePreferencesDataJson(const std::string&) { NotAvailable("set_preferences_data"); }
