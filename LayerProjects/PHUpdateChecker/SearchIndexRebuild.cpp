// The search index rebuild of the update checker.
#include "LayerProjects/PHUpdateChecker/SearchIndexRebuild.h"

#include "Jovix/JXLog.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWndSearch.h"

namespace Packhall {

bool RebuildSearchIndexFile()
{
    // A fresh process: the index starts empty and is built from the content
    // folder and the catalogue only.
    if (KVPHWndSearch::getInstance().rebuildAndSave())
        return true;
    JXLog(EJXLogLevel::Warning, "the search index could not be written");
    return false;
}

} // namespace Packhall
