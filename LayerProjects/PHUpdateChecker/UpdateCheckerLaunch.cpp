// The start of the update checker process.
#include "LayerProjects/PHUpdateChecker/UpdateCheckerLaunch.h"
#include "Jovix/JXLog.h"
#include "LayerProjects/PHUpdateChecker/URLSchemeCommands.h"
#include "LayerProjects/PHUpdateChecker/UpdateCheckerApplication.h"

#include "Jovix/JXLog.h"

#include <boost/filesystem/operations.hpp>

#include <glib.h>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

// An argument is logged only when it looks like switches: anything else may
// be a link or a path that carries a token or a user's file name.
void LogArgument(const std::string& argument)
{
    for (unsigned char c : argument) {
        if (!(g_ascii_isalnum(c) || c == '-' || c == '_' || c == ' ')) {
            JXLog(EJXLogLevel::Info, "an argument that is not a switch (%zu bytes)", argument.size());
            return;
        }
    }
    JXLog(EJXLogLevel::Info, "argument %s", argument.c_str());
}

} // namespace

ELaunchResult_t ApplySwitchesAndRun(const std::vector<std::string>& arguments)
{
    CUpdateCheckerApplication& application = CUpdateCheckerApplication::Instance();
    for (const std::string& argument : arguments) {
        if (argument.find("-Silent") != std::string::npos)
            application.SetSilentMode(true);
        if (argument.find("-SyncCallback") != std::string::npos)
            application.SetSyncCallbackMode(true);
        if (argument.find("-Reindex") != std::string::npos) {
            application.SetSilentMode(true);
            application.CreateIndex();
            return ELaunchResult_t::eEnd;
        }
        LogArgument(argument);
    }
    const bool stay = application.Run(false);
    JXLog(EJXLogLevel::Info, "%s", stay ? "running" : "this copy ends");
    application.ResetMessageBoxCounter(0);
    return stay ? ELaunchResult_t::eStay : ELaunchResult_t::eEnd;
}

ELaunchResult_t StartUpdateChecker(const std::vector<std::string>& arguments, const bool& exitRequested)
{
    CUpdateCheckerApplication& application = CUpdateCheckerApplication::Instance();
    std::vector<std::string> switches;
    bool delivered = false;
    bool ignored = false;
    for (const std::string& argument : arguments) {
        boost::system::error_code ec;
        if (IsSchemeLink(argument)) {
            if (HandleSchemeLink(argument) == ELinkOutcome_t::eIgnored)
                ignored = true;
            else
                delivered = true;
        } else if (fs::is_regular_file(fs::path(argument), ec)) {
            delivered = true;
            if (application.OpenDocument(CJXString::FromUTF8String(argument.c_str())))
                application.RunOnce(true);
        } else {
            switches.push_back(argument);
        }
        if (exitRequested)
            return ELaunchResult_t::eEnd;
    }
    // A copy started for a link or a document while the agent runs leaves
    // the cycle to the running one. A copy started only for links it
    // ignores starts nothing at all.
    if (delivered && application.AnotherCopyRuns())
        return ELaunchResult_t::eEnd;
    if (ignored && !delivered && switches.empty())
        return ELaunchResult_t::eEnd;
    return ApplySwitchesAndRun(switches);
}

} // namespace Packhall
