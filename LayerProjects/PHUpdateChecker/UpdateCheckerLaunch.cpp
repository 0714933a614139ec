// The start of the update checker process.
#include "LayerProjects/PHUpdateChecker/UpdateCheckerLaunch.h"
#include "Jovix/JXLog.h"
#include "LayerProjects/PHUpdateChecker/URLSchemeCommands.h"
#include "LayerProjects/PHUpdateChecker/UpdateCheckerApplication.h"

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace Packhall {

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
        // Switches by name; anything else may be a mistyped link, whose
        // query must not reach the log.
        if (argument.compare(0, 1, "-") == 0 && argument.find_first_of(":/?&=") == std::string::npos)
            JXLog(EJXLogLevel::Info, "switch %s", argument.c_str());
        else
            JXLog(EJXLogLevel::Info, "an argument that is no link, document or switch was ignored");
    }
    const bool stay = application.Run(false);
    JXLog(EJXLogLevel::Info, stay ? "running" : "another copy runs; this one ends");
    application.ResetMessageBoxCounter(0);
    return stay ? ELaunchResult_t::eStay : ELaunchResult_t::eEnd;
}

ELaunchResult_t StartUpdateChecker(const std::vector<std::string>& arguments, const bool& exitRequested)
{
    CUpdateCheckerApplication& application = CUpdateCheckerApplication::Instance();
    std::vector<std::string> switches;
    bool delivered = false;
    for (const std::string& argument : arguments) {
        boost::system::error_code ec;
        if (IsSchemeLink(argument)) {
            delivered = true;
            HandleSchemeLink(argument);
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
    // the cycle to the running one.
    if (delivered && application.AnotherCopyRuns())
        return ELaunchResult_t::eEnd;
    return ApplySwitchesAndRun(switches);
}

} // namespace Packhall
