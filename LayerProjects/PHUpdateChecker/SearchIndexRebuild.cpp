// The search index rebuild of the update checker.
#include "LayerProjects/PHUpdateChecker/SearchIndexRebuild.h"

#include <syslog.h>

namespace Packhall {

bool RebuildSearchIndexFile()
{
    // The window library's search index is not part of this build yet: no
    // index is written, and the window application builds its own in memory.
    ::syslog(LOG_WARNING, "KVPHupd: the search index is not available in this build");
    return false;
}

} // namespace Packhall
