// KVPHwnd: the window application.
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageHooks.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageRouter.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPrefixURL.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/Linux/LKVPHWndEntry.h"

int main(int argc, char** argv)
{
    // The page URL router answers the pages' requests; it is made on the
    // first request, once the page prefix is known.
    KVPHSetRequestRouter([](const KVPHRequest& request) {
        static const KVPHPageRouter router(getPrefixURL(), KVPHPageServices::WithPlatformServices());
        return router.Route(request);
    });
    return KVPHwndMain(argc, argv);
}
