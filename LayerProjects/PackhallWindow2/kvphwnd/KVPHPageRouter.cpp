#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageRouter.h"

#include "Jovix/JXLog.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHResources.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHSyncRequest.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Tools/PlatformSpecificFunctions/ProgramLinks.h"

#include <glib.h>

#include <utility>

namespace {

// Every "&" separates: "" gives one empty argument, "A&&B" three.
std::vector<std::string> SplitArguments(const std::string& query)
{
    std::vector<std::string> arguments;
    std::size_t from = 0;
    for (std::size_t at = query.find('&'); at != std::string::npos; at = query.find('&', from)) {
        arguments.push_back(query.substr(from, at - from));
        from = at + 1;
    }
    arguments.push_back(query.substr(from));
    return arguments;
}

} // namespace

std::string detectMimeType(const std::string& name)
{
    static const std::pair<const char*, const char*> types[] = {
        {".jpg", "image/jpeg"}, {".png", "image/png"}, {".gif", "image/gif"},
        {".css", "text/css"},   {".js", "text/javascript"}, {".svg", "image/svg+xml"},
    };
    for (const auto& [end, type] : types)
        if (name.ends_with(end))
            return type;
    return "text/html";
}

std::string urlDecode(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? g_ascii_xdigit_value(text[i + 1]) : -1;
        if (high < 0) {
            result += text[i];
            continue;
        }
        const int low = g_ascii_xdigit_value(text[i + 2]);
        result += static_cast<char>(low < 0 ? high : high * 16 + low);
        i += 2;
    }
    return result;
}

KVPHPageServices KVPHPageServices::WithPlatformServices()
{
    KVPHPageServices services;
    // A link the page follows obeys the same rules as one it asks to open.
    services.openURL = [](const std::string& address) { return KVPHOpenPageLink(address); };
    services.contentFolder = []() -> std::string {
        Packhall::IPreferencesManager* preferences = Packhall::IPreferencesManager::GetInstance();
        return preferences ? preferences->GetGallerinePath().GetUTF8Buffer() : std::string();
    };
    services.initialContent = [] { return LoadResourceFile(RES_ID(kResMiddle)).value_or(std::string()); };
    return services;
}

bool KVPHFromOwnPageScript(const KVPHRequest& request, const std::string& prefixURL)
{
    const std::string origin = Packhall::OriginOf(prefixURL);
    return request.script && !origin.empty() && request.origin == origin;
}

std::string KVPHContentSecurityPolicy(const std::string& prefixURL)
{
    const std::string& p = prefixURL;
    return "default-src 'none'; script-src " + p + "js/script.js; style-src " + p + " 'unsafe-inline'; img-src " + p +
           " data:; font-src " + p + "; connect-src " + p + "; frame-src " + p + "; form-action 'none'; base-uri 'none'";
}

KVPHPageRouter::KVPHPageRouter(std::string prefixURL, KVPHPageServices services)
    : m_prefix(std::move(prefixURL)), m_policy(KVPHContentSecurityPolicy(m_prefix)), m_services(std::move(services))
{
}

bool KVPHPageRouter::FromOwnPage(const KVPHRequest& request) const
{
    return KVPHFromOwnPageScript(request, m_prefix);
}

std::optional<KVPHResponse> KVPHPageRouter::Route(const KVPHRequest& request) const
{
    std::optional<KVPHResponse> answer = Answer(request);
    if (answer)
        answer->headers.emplace_back("Content-Security-Policy", m_policy);
    return answer;
}

std::optional<KVPHResponse> KVPHPageRouter::Answer(const KVPHRequest& request) const
{
    // The address is decoded before it is split, so an encoded "&" or "?"
    // separates too; a "?" in the last place stays part of the address.
    const std::string decoded = urlDecode(request.url);
    std::string url = decoded;
    std::string query;
    const std::size_t mark = url.find('?');
    if (mark != std::string::npos && mark + 1 < url.size()) {
        query = url.substr(mark + 1);
        url.resize(mark);
    }
    const std::vector<std::string> arguments = SplitArguments(query);
    const bool underPrefix = url.starts_with(m_prefix);
    const KVPHResponse refused{std::string(), kCommandMimeType, kRefusedStatus};

    // The window shows its main page and nothing else: a link, a form or a
    // script of the page that would take the window elsewhere gets an answer
    // without content, and the page stays as it was. A link of the program's
    // scheme never loads a page; it is carried out below.
    if (request.navigation && request.topFrame && !request.popup && url != m_prefix + "main" &&
        !url.starts_with(kProgramScheme)) {
        JXLog(EJXLogLevel::Notice, "page navigation to %s refused", Packhall::OriginOf(url).c_str());
        return KVPHResponse{std::string(), "text/html", kNoNavigationStatus};
    }

    // A request body is a command (the query) with the body as its argument;
    // only the script of pages of the program's own origin may send one.
    if (!request.body.empty() && underPrefix) {
        if (!FromOwnPage(request))
            return refused;
        if (m_services.executeCommand) {
            std::string answer = m_services.executeCommand({query, request.body});
            if (!answer.empty())
                return KVPHResponse{std::move(answer), kCommandMimeType, 200};
        }
    }
    if (url.find("file:///") != std::string::npos)
        return std::nullopt;
    if (underPrefix) {
        if (std::optional<KVPHResponse> answer = PlatformTemplate(url))
            return answer;
    }

    const auto is = [&](const char* path) { return url == m_prefix + path; };
    const auto html = [](const std::function<std::string()>& make) {
        return make ? getHtmlStreamReader(make()) : std::nullopt;
    };
    if (is("main")) {
        std::optional<std::string> page = MainPage();
        return page ? getHtmlStreamReader(*page) : std::nullopt;
    }
    if (is("content.css"))
        return GetResourceStreamHandler(RES_ID(kResContentCss), "text/css");
    if (is("styles.css"))
        return GetResourceStreamHandler(RES_ID(kResStylesCss), "text/css");
    if (is("js/script.js"))
        return GetResourceStreamHandler(RES_ID(kResScript), "text/javascript");
    if (is("platform.css"))
        return GetResourceStreamHandler(RES_ID(kResPlatformCss), "text/css");
    if (is("request"))
        return FromOwnPage(request) ? Command(arguments) : refused;
    // The XML command endpoint answers nothing; it must not reach the site.
    if (is("request_xml"))
        return FromOwnPage(request) ? KVPHResponse{std::string(), kCommandMimeType, kNoAnswerStatus} : refused;
    if (is("select_list") && m_services.contentList)
        return html([&] { return m_services.contentList(arguments[0], arguments.size() > 1 ? arguments[1] : std::string()); });
    if (is("get_content") && m_services.solutionContent)
        return html([&] { return m_services.solutionContent(query); });
    if (url.starts_with(m_prefix + "images_local"))
        return LocalImage(decoded);
    if (is("get_area_desc") && m_services.areaDescription)
        return html([&] { return m_services.areaDescription(query); });
    if (url.starts_with(m_prefix + "gallerine/"))
        return std::nullopt;
    if (underPrefix && url != m_prefix) {
        const std::string name = StringReplace(url, m_prefix, std::string());
        std::optional<std::string> entry = KVPHResourceZipLoader::get().GetBinaryResourceReader(name);
        if (!entry)
            return std::nullopt;
        return KVPHResponse{std::move(*entry), detectMimeType(name), 200};
    }
    if (url.starts_with(kProgramScheme))
        return OwnLink(url);
    return std::nullopt;
}

std::optional<std::string> KVPHPageRouter::MainPage() const
{
    std::optional<std::string> head = LoadResourceFile(RES_ID(kResHead));
    std::optional<std::string> body = LoadResourceFile(RES_ID(kResBody));
    std::optional<std::string> menu = LoadResourceFile(RES_ID(kResLeftMenu));
    std::optional<std::string> right = LoadResourceFile(RES_ID(kResRight));
    if (!head || !body || !menu || !right)
        return std::nullopt;
    // One pass: what a template brings in is not searched again.
    return FillTemplate("<html>" + *head + *body + "</html>", {"##m_col##", "##b_col##", "##s_col##"},
                        {*menu, m_services.initialContent ? m_services.initialContent() : std::string(), *right});
}

std::optional<KVPHResponse> KVPHPageRouter::Command(const std::vector<std::string>& arguments) const
{
    std::string answer = m_services.executeCommand ? m_services.executeCommand(arguments) : std::string();
    if (answer.empty())
        return KVPHResponse{std::string(), kCommandMimeType, kNoAnswerStatus};
    return KVPHResponse{std::move(answer), kCommandMimeType, 200};
}

// Files of the platform's template folder "Templates/linux/" answer the page
// addresses that name them, with or without the "mac/" folder the catalogue's
// pages put platform files in: platform.css and mac/platform.css are the same
// file.
std::optional<KVPHResponse> KVPHPageRouter::PlatformTemplate(const std::string& url) const
{
    const std::string name = StringReplace(StringReplace(url, m_prefix + "mac/", std::string()), m_prefix, std::string());
    boost::filesystem::path resources;
    if (name.empty() || !GetResourceDir(resources))
        return std::nullopt;
    std::optional<std::string> bytes = KVPHReadFileInside((resources / "Templates/linux").string(), name);
    if (!bytes)
        return std::nullopt;
    return KVPHResponse{std::move(*bytes), detectMimeType(url), 200};
}

// Files of the installed content folder, addressed as "images_local" followed
// by their path below that folder: the whole decoded address, a "?" included.
// The content page writes that path percent-encoded, so a name that holds
// "%" and two hexadecimal digits, or "?", names its own file.
std::optional<KVPHResponse> KVPHPageRouter::LocalImage(const std::string& url) const
{
    const std::string marker = m_prefix + "images_local";
    if (!url.starts_with(marker) || !m_services.contentFolder)
        return std::nullopt;
    std::optional<std::string> bytes = KVPHReadFileInside(m_services.contentFolder(), url.substr(marker.size()));
    if (!bytes)
        return std::nullopt;
    return KVPHResponse{std::move(*bytes), detectMimeType(url), 200};
}

// A link of the program's scheme is carried out by the platform layer; when
// it cannot be, the page shows why.
std::optional<KVPHResponse> KVPHPageRouter::OwnLink(const std::string& url) const
{
    if (m_services.openURL && m_services.openURL(url))
        return std::nullopt;
    return GetResourceStreamHandler(RES_ID(kResErrorOpenUrl), "text/html");
}
