// Address dispatch and document opening on Linux: host editors are started
// with the document as argument, everything else goes to xdg-open.
#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"
#include "Tools/PlatformSpecificFunctions/Linux/LDesktopOpener.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include "Model/PathManager.h"

#include <boost/filesystem/operations.hpp>

#include <gio/gio.h>
#include <glib.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <vector>
#include <sys/stat.h>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

class LDesktopOpener : public IPHDesktopOpener {
public:
    fs::path GetDefaultApplication(const fs::path& document) override
    {
        fs::path result;
        GFile* file = g_file_new_for_path(document.c_str());
        GAppInfo* app = g_file_query_default_handler(file, nullptr, nullptr);
        if (app) {
            if (const char* executable = g_app_info_get_executable(app)) {
                if (gchar* found = g_find_program_in_path(executable)) {
                    result = found;
                    g_free(found);
                }
            }
            g_object_unref(app);
        }
        g_object_unref(file);
        return result;
    }

    bool OpenInApplication(const fs::path& application, const fs::path& document) override
    {
        return Linux::SpawnProgram(application, {document.string()}, true) > 0;
    }

    bool OpenWithDesktop(const std::string& target) override
    {
        gchar* opener = g_find_program_in_path("xdg-open");
        if (!opener)
            return false;
        fs::path program(opener);
        g_free(opener);
        return Linux::SpawnProgram(program, {target}, true) > 0;
    }
};

std::atomic<IPHDesktopOpener*> g_replacement{nullptr};

std::string Utf8(const CJXString& text)
{
    return std::string(text.GetUTF8Buffer());
}

// The text with its percent escapes replaced; none when an escape is invalid,
// a NUL byte is escaped or the bytes are not UTF-8.
std::optional<std::string> Unescape(const std::string& text)
{
    gchar* raw = g_uri_unescape_string(text.c_str(), nullptr);
    if (!raw)
        return std::nullopt;
    std::string result(raw);
    g_free(raw);
    if (!g_utf8_validate(result.c_str(), static_cast<gssize>(result.size()), nullptr))
        return std::nullopt;
    return result;
}

// The suite folder: the nearest folder above the application folder whose
// name contains "Tollace".
fs::path FindSuiteFolder(fs::path folder)
{
    if (folder.empty())
        return {};
    for (folder = folder.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (folder.filename().string().find("Tollace") != std::string::npos)
            return folder;
        if (folder == folder.root_path())
            break;
    }
    return {};
}

// The suite's copy of a host editor, chosen by the default application's
// program name; the default application itself for any other program.
fs::path ChooseEditor(const fs::path& suite, const fs::path& defaultApplication)
{
    const std::string name = defaultApplication.filename().string();
    if (name == "Kestrova Orvic" || name == "Kestrova")
        return suite / "Kestrova Orvic" / "Kestrova Orvic";
    if (name == "Lumet")
        return suite / "Kestrova Lumet" / "Lumet";
    if (name == "Sandre")
        return suite / "Kestrova Sandre" / "Sandre";
    return defaultApplication;
}

bool IsOpenableDocument(const fs::path& document)
{
    struct stat st {};
    return !document.empty() && ::stat(document.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;
}

// An address as RFC 3986 writes it: no blanks, control characters or the
// characters a URI never holds unescaped, and a form GLib can parse.
bool IsWellFormedUri(const std::string& text)
{
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f || std::strchr("\"<>\\^`{|}", c))
            return false;
    }
    return g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr);
}

} // namespace

IPHDesktopOpener& IPHDesktopOpener::GetInstance()
{
    static LDesktopOpener real;
    IPHDesktopOpener* replacement = g_replacement.load();
    return replacement ? *replacement : real;
}

void IPHDesktopOpener::SetInstance(IPHDesktopOpener* opener)
{
    g_replacement.store(opener);
}

bool Linux::OpenFileFromApplicationDirectory(const fs::path& document, const fs::path& applicationDirectory)
{
    if (!IsOpenableDocument(document))
        return false;
    IPHDesktopOpener& opener = IPHDesktopOpener::GetInstance();
    const fs::path defaultApplication = opener.GetDefaultApplication(document);
    const fs::path suite = FindSuiteFolder(applicationDirectory);
    if (suite.empty() || defaultApplication.empty())
        return opener.OpenWithDesktop(document.string());
    const fs::path editor = ChooseEditor(suite, defaultApplication);
    boost::system::error_code ec;
    if (!fs::is_regular_file(editor, ec))
        return opener.OpenWithDesktop(document.string());
    return opener.OpenInApplication(editor, document);
}

bool OpenFile(const fs::path& document)
{
    return Linux::OpenFileFromApplicationDirectory(document, GetApplicationDirectory());
}

bool LaunchPHUrl(const CJXString& address)
{
    static const char prefix[] = "phlaunch://";
    const std::string text = Utf8(address);
    if (text.rfind(prefix, 0) != 0)
        return false;
    const std::string rest = text.substr(sizeof prefix - 1);

    const fs::path programs[] = {
        PathManager::GetUserInterfaceModulePHUrl(), PathManager::GetUpdateCheckerModulePHUrl(),
        PathManager::GetDownloaderModulePHUrl(),    PathManager::GetInstallerModulePHUrl(),
        PathManager::GetBalloonModulePHUrl(),
    };
    // The address is built without escaping, but a browser may have escaped
    // it on the way: the plain form first, then the unescaped one.
    std::vector<std::string> forms = {rest};
    if (auto unescaped = Unescape(rest); unescaped && *unescaped != rest)
        forms.push_back(*unescaped);
    for (const std::string& form : forms) {
        for (const fs::path& program : programs) {
            const std::string p = program.string();
            if (p.empty() || form.compare(0, p.size(), p) != 0)
                continue;
            if (form.size() == p.size())
                return RunApplication(program, CJXString());
            if (form[p.size()] == '?')
                return RunApplication(program, CJXString::FromUTF8String(form.c_str() + p.size() + 1));
        }
    }
    return false;
}

bool OpenURL(const CJXString& address)
{
    if (address.HasPrefix(L"kestrovaph:ph_browse;"))
        return SendWndCommand(address.SubString(21, address.Length()));
    if (address.HasPrefix(L"kestrovaph:ph_open;")) {
        auto path = Unescape(Utf8(address.SubString(19, address.Length())));
        return OpenFile(path ? fs::path(*path) : fs::path());
    }
    if (address.HasPrefix(L"phlaunch://"))
        return LaunchPHUrl(address);

    const std::string text = Utf8(address);
    if (!IsWellFormedUri(text))
        return true; // cannot be parsed: nothing opens
    gchar* scheme = g_uri_parse_scheme(text.c_str());
    std::string lower = scheme ? scheme : "";
    g_free(scheme);
    for (char& c : lower)
        c = static_cast<char>(g_ascii_tolower(c));
    if (lower != "http" && lower != "https" && lower != "kestrovaph")
        return false;
    IPHDesktopOpener::GetInstance().OpenWithDesktop(text);
    return true;
}

} // namespace Packhall
