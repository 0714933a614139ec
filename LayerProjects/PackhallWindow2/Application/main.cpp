// KVPHwnd: the window application.
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentListGenerator.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageHooks.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageRouter.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPrefixURL.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHSolutionContent.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHSyncRequest.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWndSearch.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/Linux/LKVPHWndEntry.h"

namespace {

// The services of the page: the platform's, the command dispatcher, the
// list generator and the content page.
KVPHPageServices PageServices()
{
    KVPHPageServices services = KVPHPageServices::WithPlatformServices();
    services.executeCommand = &KVPHSyncRequest::Execute;
    services.contentList = [](const std::string& menu, const std::string& search) {
        return KVPHContentListGenerator::GetInstance()->GetContentList(menu, search);
    };
    services.initialContent = [] { return KVPHContentListGenerator::GetInstance()->GetContent(); };
    services.areaDescription = [](const std::string& area) {
        return KVPHContentListGenerator::GetInstance()->GetAreaDescription(area);
    };
    services.solutionContent = [](const std::string& item) { return KVPHSolutionContent().GetContent(item); };
    return services;
}

} // namespace

int main(int argc, char** argv)
{
    // The page URL router answers the pages' requests; it is made on the
    // first request, once the page prefix is known.
    KVPHSetRequestRouter([](const KVPHRequest& request) {
        static const KVPHPageRouter router(getPrefixURL(), PageServices());
        return router.Route(request);
    });
    KVPHSetSearchIndexLoader([] { KVPHWndSearch::getInstance().load(); });
    return KVPHwndMain(argc, argv);
}
