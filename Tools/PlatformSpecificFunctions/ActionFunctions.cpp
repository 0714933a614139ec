// Action strings and the command sender.
#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "Tools/PlatformSpecificFunctions/ProgramLinks.h"

#include "Jovix/JXLog.h"

#include "Model/PathManager.h"

#include <boost/filesystem/operations.hpp>

#include <utility>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

// The path's native string, read as UTF-8.
CJXString PathText(const fs::path& p)
{
    return CJXString::FromUTF8String(p.string().c_str());
}

// The part of the text that follows its first count characters, used to drop an action's prefix.
CJXString After(const CJXString& text, unsigned long count)
{
    return text.SubString(count, text.Length());
}

} // namespace

bool SendWndCommand(const CJXString& command)
{
    // False when the window program is not configured or not on disk; otherwise the result of
    // starting it.
    const fs::path wnd = PathManager::GetUserInterfaceModulePath();
    boost::system::error_code ec;
    if (wnd.empty() || !fs::exists(wnd, ec))
        return false;
    return RunApplication(wnd, command);
}

bool performAction(const CJXString& action)
{
    // "open " is five characters, so "open x" opens "x".
    if (action.HasPrefix(L"open ")) {
        OpenURL(After(action, 5));
        return true;
    }
    if (action.HasPrefix(L"prefs ")) {
        // The "prefs " argument goes to the window program behind a KVPH_PROXY marker; the launch
        // result is not checked.
        RunApplication(PathManager::GetUserInterfaceModulePath(), CJXString(L"KVPH_PROXY ") + After(action, 6));
        return true;
    }
    const std::pair<const wchar_t*, fs::path> programs[] = {
        {L"wnd ", PathManager::GetUserInterfaceModulePath()},
        {L"upd ", PathManager::GetUpdateChecketModulePath()},
    };
    for (const auto& [prefix, program] : programs) {
        if (!action.HasPrefix(prefix))
            continue;
        const CJXString argument = After(action, 4);
        // The argument is passed on only when IsLinkProgramArgument accepts it for that program; a
        // refusal is logged and still counts as handled.
        if (IsLinkProgramArgument(program, JXUtf8(argument)))
            RunApplication(program, argument);
        else
            JXLog(EJXLogLevel::Notice, "a server action asked to start %s with an argument it may not pass: refused",
                  program.filename().c_str());
        return true;
    }
    // False means no known prefix matched.
    return false;
}

CJXString getActionUrl(const CJXString& action)
{
    // Prefixes here have no trailing space, but a fixed count still drops the separator: "wnd x"
    // gives "x" after the query mark.
    if (action.HasPrefix(L"open"))
        return After(action, 5);
    if (action.HasPrefix(L"prefs"))
        return CJXString(L"kestrovaph:ph_browse;KVPH_PROXY");
    if (action.HasPrefix(L"wnd"))
        return CJXString(L"phlaunch://") + PathText(PathManager::GetUserInterfaceModulePHUrl()) + L"?" + After(action, 4);
    if (action.HasPrefix(L"upd"))
        return CJXString(L"phlaunch://") + PathText(PathManager::GetUpdateCheckerModulePHUrl()) + L"?" + After(action, 4);
    // An unknown action gives an empty URL.
    return CJXString();
}

} // namespace Packhall
