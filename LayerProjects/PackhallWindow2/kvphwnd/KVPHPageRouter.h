#pragma once
// The page URL router: decides for every request of the window's pages
// whether the program answers it itself and with what. All page addresses
// live under one prefix URL (the catalogue site's root, ending in "/"); below
// it the program serves the main page, the templates and the template
// package, the command endpoint the page script calls synchronously, the list
// and content fragments and images of the installed content folder.
//
// Trust: only the script of a page of the prefix's own origin reaches the
// commands; the window's top frame shows the main page and is never navigated
// anywhere else; every answer carries a content security policy that lets the
// page load script, images, styles and connections from below the prefix only.
//
// The router keeps no state and may run on the engine's IO worker while the
// main thread runs; the services it calls guard themselves.

#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHEngine.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The services of other parts of the window application that the router
// hands requests to. The window application fills them at start-up; a member
// left empty counts as a service that answers nothing.
struct KVPHPageServices {
    // The page command dispatcher (KVPHSyncRequest::Execute): the argument
    // list (command name first) to the answer text; empty for no answer.
    std::function<std::string(const std::vector<std::string>&)> executeCommand;
    // The list page generator (KVPHContentListGenerator::GetContentList):
    // the HTML of the list for a left-menu id and the search text.
    std::function<std::string(const std::string& menuId, const std::string& searchText)> contentList;
    // The list column's first content on the main page
    // (KVPHContentListGenerator::GetContent).
    std::function<std::string()> initialContent;
    // The description of an area (KVPHContentListGenerator::GetAreaDescription).
    std::function<std::string(const std::string& areaId)> areaDescription;
    // The solution content page of an item (KVPHSolutionContent::GetContent).
    std::function<std::string(const std::string& itemId)> solutionContent;
    // Carries out a link of the program's scheme by the page's link rules
    // (KVPHOpenPageLink), UTF-8; false when it could not or may not.
    std::function<bool(const std::string& address)> openURL;
    // The root of the installed content folder, ending in "/"
    // (IPreferencesManager::GetGallerinePath).
    std::function<std::string()> contentFolder;

    // The services that need no page content parts: KVPHOpenPageLink, the
    // content folder of the preferences, and as the list column's first
    // content the template "Templates/middle.html" (what the list generator's
    // GetContent answers too). The others stay empty.
    static KVPHPageServices WithPlatformServices();
};

// The mime type of a name by its end (case-sensitive): ".jpg", ".png",
// ".gif", ".css", ".js", ".svg" (the drawings of installed content), and
// "text/html" for anything else.
std::string detectMimeType(const std::string& name);

// Percent-decoding: "%" and two characters give the byte their hexadecimal
// value says (as far as they form a number: "%4z" gives the byte 4, both
// characters are skipped); a "%" not followed by a hexadecimal digit, or with
// fewer than two characters after it, is kept as it is. "+" stays "+".
std::string urlDecode(const std::string& text);

// Whether the request comes from the page's own script: made by script (not
// by markup or a navigation) in a page of the prefix URL's origin. Only such
// requests reach the program's commands and the window's menu actions.
bool KVPHFromOwnPageScript(const KVPHRequest& request, const std::string& prefixURL);

// The content security policy of the window's pages (the header value): the
// page script's own file is the only script; images (and the style sheets'
// inline images), styles, fonts, connections and frames come only from
// below the prefix URL; inline styles are kept, inline script is not.
std::string KVPHContentSecurityPolicy(const std::string& prefixURL);

class KVPHPageRouter {
public:
    // The scheme of the program's own links, carried out by the link rules.
    static constexpr const char* kProgramScheme = "kestrovaph:";
    // The mime type of command answers.
    static constexpr const char* kCommandMimeType = "text/plane";
    // Status of the local refusals: a command that is not the own page's
    // script's, and a command that has no answer (it must not reach the
    // network).
    static constexpr int kRefusedStatus = 403;
    static constexpr int kNoAnswerStatus = 404;
    // The answer to a navigation of the window's top frame away from the main
    // page: no content, so the browser keeps the page it shows.
    static constexpr int kNoNavigationStatus = 204;

    // prefixURL: absolute URL ending in "/" under which every page lives.
    KVPHPageRouter(std::string prefixURL, KVPHPageServices services);

    const std::string& PrefixURL() const { return m_prefix; }

    // The answer to the request, or none to let the engine load it itself.
    // Every answer carries the content security policy.
    std::optional<KVPHResponse> Route(const KVPHRequest& request) const;

    // The main page: "<html>", head.html, body.html with its placeholders
    // filled in one pass (FillTemplate), "</html>"; none when one of the four
    // templates cannot be read.
    std::optional<std::string> MainPage() const;

private:
    std::optional<KVPHResponse> Answer(const KVPHRequest& request) const;
    bool FromOwnPage(const KVPHRequest& request) const;
    std::optional<KVPHResponse> Command(const std::vector<std::string>& arguments) const;
    std::optional<KVPHResponse> PlatformTemplate(const std::string& url) const;
    std::optional<KVPHResponse> LocalImage(const std::string& url) const;
    std::optional<KVPHResponse> OwnLink(const std::string& url) const;

    std::string m_prefix;
    std::string m_policy; // the content security policy
    KVPHPageServices m_services;
};
