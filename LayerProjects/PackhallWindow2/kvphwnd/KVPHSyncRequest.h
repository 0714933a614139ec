#pragma once
// The page command dispatcher: the page's synchronous requests to the path
// "request" arrive here as an argument list (command name first, UTF-8,
// already percent-decoded). Queries are answered at once on the engine's IO
// worker; commands that change state or show a window are posted to the main
// thread, in the order they arrive, and answered "empty" before they run.
// Unknown commands and too few arguments are answered with the empty text.

#include "Tools/PlatformSpecificFunctions/LinkDocuments.h"

#include <string>
#include <vector>

class KVPHSyncRequest {
public:
    static std::string Execute(const std::vector<std::string>& arguments);
    // The "request_xml" path: always the empty text.
    static std::string ExecuteXml(const std::vector<std::string>& arguments);
};

std::string BoolToString(bool value);
std::string toString(long long value);

// Work posted to the main thread by the dispatcher.
void UIT_InstallItem(const std::string& identifier);
void UIT_UnInstallItem(const std::string& identifier);
void UIT_KVPHInstallManager_doCancelDownload(const std::string& identifier);
void UIT_KVPHContentListGenerator_OnUpdate();
// Opens an address the page asked for: http and https addresses, mailto
// addresses with no more than a subject and a body, a "kestrovaph:ph_open;"
// document that passes the link document filter inside the installed content
// folder, and "kestrovaph:ph_browse;" with a window command meant for links.
// Every other link of the program (installs, uploads, account links, program
// starts, another letter case) and every other scheme opens nothing; false
// then, with the reason a document was refused in `refusal`.
bool KVPHOpenPageLink(const std::string& address, Packhall::EDocumentRefusal_t* refusal = nullptr);
// KVPHOpenPageLink for a link the user clicked; the page is told why a
// document was not opened (its function onDocumentNotOpened).
void UIT_OpenExtUrl(const std::string& address);
