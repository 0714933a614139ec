// Page commands whose owners are not built yet: the install bridge's actions
// and queries. Each one does nothing but say so in the system log and answers
// the page's "nothing" form, so the page sees no progress, no data and no
// change. Each definition is removed here when its owner lands.
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHInstallManager.h"

#include <syslog.h>

namespace {

void NotAvailable(const char* what)
{
    syslog(LOG_WARNING, "page command not available in this build: %s", what);
}

} // namespace

void KVPHInstallManager::InstallItem(const CJXString&) { NotAvailable("DoInstall"); }
void KVPHInstallManager::UnInstallItem(const CJXString&) { NotAvailable("DoUnInstall"); }
void KVPHInstallManager::doCancelDownload(const std::string&) { NotAvailable("doCancelDownload"); }
int KVPHInstallManager::get_download_progress(const std::string&)
{
    NotAvailable("get_download_progress");
    return -1;
}
void KVPHInstallManager::get_downloading_products(std::set<std::string>&) { NotAvailable("get_downloading_products"); }
void KVPHInstallManager::get_installing_products(std::set<std::string>&) { NotAvailable("get_installing_products"); }
