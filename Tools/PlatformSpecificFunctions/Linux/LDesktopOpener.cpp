// Address dispatch and document opening on Linux: host editors are started
// with the document as argument, other documents go to xdg-open and then to
// GIO's opener, addresses to xdg-open.
#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"
#include "Tools/PlatformSpecificFunctions/Linux/LDesktopOpener.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "Tools/PlatformSpecificFunctions/ProgramLinks.h"

#include "Jovix/JXLog.h"

#include "Model/PathManager.h"

#include <boost/filesystem/operations.hpp>

#include <gio/gio.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

// How long an opener of the desktop may take to answer. xdg-open on a
// desktop it knows, and "gio open", hand the document to the application
// and end within a second; on another desktop xdg-open runs the
// application itself until it ends, so an opener still running then has
// found an application.
constexpr std::chrono::seconds kOpenerAnswerTime{5};

// Runs one opener of the desktop with the arguments; true when it opened
// the document (it ended with status 0, or still runs an application).
// False when it is not there or failed, with a log line for a failure.
bool RunOpener(const char* name, const std::vector<std::string>& arguments)
{
    const fs::path program = Linux::FindProgramInPath(name);
    if (program.empty())
        return false;
    const pid_t pid = Linux::SpawnProgram(program, arguments, false);
    if (pid < 0) {
        JXLog(EJXLogLevel::Warning, "the desktop's opener %s could not be started", name);
        return false;
    }
    int status = -1;
    if (!Linux::WaitForChildWithin(pid, kOpenerAnswerTime, &status) || status == 0)
        return true;
    JXLog(EJXLogLevel::Notice, "the desktop's opener %s did not open a document (exit status %d)", name, status);
    return false;
}

class LDesktopOpener : public IPHDesktopOpener {
public:
    fs::path GetDefaultApplication(const fs::path& document) override
    {
        fs::path result;
        GFile* file = g_file_new_for_path(document.c_str());
        GAppInfo* app = g_file_query_default_handler(file, nullptr, nullptr);
        if (app) {
            if (const char* executable = g_app_info_get_executable(app))
                result = Linux::FindProgramInPath(executable);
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
        const fs::path program = Linux::FindProgramInPath("xdg-open");
        return !program.empty() && Linux::SpawnProgram(program, {target}, true) > 0;
    }

    // xdg-open first, as for addresses; then GIO's opener, which finds the
    // application GIO's content type names (the type the document was
    // judged by) where xdg-open is missing or fails.
    bool OpenDocumentWithDesktop(const fs::path& document) override
    {
        return RunOpener("xdg-open", {document.string()}) || RunOpener("gio", {"open", document.string()});
    }
};

std::atomic<IPHDesktopOpener*> g_replacement{nullptr};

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
// program name; empty for any other program, which the desktop starts as
// its desktop entry says (in a terminal, with its options), not this
// program with the document alone.
fs::path ChooseEditor(const fs::path& suite, const fs::path& defaultApplication)
{
    const std::string name = defaultApplication.filename().string();
    if (name == "Kestrova Orvic" || name == "Kestrova")
        return suite / "Kestrova Orvic" / "Kestrova Orvic";
    if (name == "Lumet")
        return suite / "Kestrova Lumet" / "Lumet";
    if (name == "Sandre")
        return suite / "Kestrova Sandre" / "Sandre";
    return fs::path();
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
        return opener.OpenDocumentWithDesktop(document);
    const fs::path editor = ChooseEditor(suite, defaultApplication);
    boost::system::error_code ec;
    if (editor.empty() || !fs::is_regular_file(editor, ec))
        return opener.OpenDocumentWithDesktop(document);
    return opener.OpenInApplication(editor, document);
}

bool OpenFile(const fs::path& document)
{
    return Linux::OpenFileFromApplicationDirectory(document, GetApplicationDirectory());
}

bool LaunchPHUrl(const CJXString& address)
{
    const std::optional<SLaunchTarget> target = LaunchTargetOfLink(ParseProgramLink(JXUtf8(address)));
    return target && RunApplication(target->program, CJXString::FromUTF8String(target->argument.c_str()));
}

bool OpenURL(const CJXString& address)
{
    const std::string text = JXUtf8(address);
    const SProgramLink link = ParseProgramLink(text);
    switch (link.kind) {
    case EProgramLinkKind_t::eIgnored:
        JXLog(EJXLogLevel::Notice, "a link of this system in another letter case or with broken escapes: ignored");
        return false;
    case EProgramLinkKind_t::eLaunch:
        return LaunchPHUrl(address);
    case EProgramLinkKind_t::eOpen:
        return false;
    case EProgramLinkKind_t::eCommand:
        if (link.word == "ph_browse" && link.rest) {
            if (IsLinkWindowCommand(*link.rest))
                return SendWndCommand(CJXString::FromUTF8String(link.rest->c_str()));
            JXLog(EJXLogLevel::Notice, "a link asked for a window command not meant for links: refused");
            return false;
        }
        if (link.word == "ph_open" && link.rest)
            return OpenLinkDocument(*link.rest, LinkDocumentFolders());
        break; // the other commands are the update checker's: through the desktop
    case EProgramLinkKind_t::eNotOurs:
        break;
    }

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
