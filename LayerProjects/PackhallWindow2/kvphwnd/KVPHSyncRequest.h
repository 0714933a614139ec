#pragma once
// The page command dispatcher: the page's synchronous requests to the path
// "request" arrive here as an argument list (command name first, UTF-8,
// already percent-decoded). Queries are answered at once on the engine's IO
// worker; commands that change state or show a window are posted to the main
// thread, in the order they arrive, and answered "empty" before they run.
// Unknown commands and too few arguments are answered with the empty text.

#include <cstddef>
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
// then. A document is judged, copied and handed to the desktop on the
// window's document thread (KVPHOpenPageDocument), so the answer is true
// for it at once; the page is told later when it was not opened.
bool KVPHOpenPageLink(const std::string& address);
// KVPHOpenPageLink for a link the user clicked.
void UIT_OpenExtUrl(const std::string& address);
// Opens the document a page link names (the path after "kestrovaph:ph_open;")
// on the window's document thread, one after another in the order asked:
// the judgement (which may wait for xdg-mime), the private copy and the
// desktop's opener never hold up the main thread or the page's requests.
// When the document was not opened, the page is told why on the main thread
// (its function onDocumentNotOpened, with the document's name).
void KVPHOpenPageDocument(const std::string& path);
// How many documents KVPHOpenPageDocument was asked for whose answer has not
// yet reached the main thread.
std::size_t KVPHPageDocumentsUnderWay();
