#pragma once
// What the control asks of the agent, recorded: the delegate of the control
// in the tests of the control and of its desktop backend.
#include "LayerProjects/PackhallBalloon/BalloonerControl.h"

#include <string>
#include <vector>

namespace PackhallTest {

struct RecordingDelegate : Packhall::IBalloonerControl::IDelegate {
    bool downloading = false, paused = false;
    std::vector<std::string> calls;
    void OnBalloonClick(const CJXString& url) override { calls.push_back("click " + JXUtf8(url)); }
    void OnPreferences() override { calls.push_back("preferences"); }
    void OnHelp() override { calls.push_back("help"); }
    void OnHide() override { calls.push_back("hide"); }
    void OnPause() override { calls.push_back("pause"); }
    void OnResume() override { calls.push_back("resume"); }
    void OnNews() override { calls.push_back("news"); }
    void OnAccount() override { calls.push_back("account"); }
    void OnExitPH() override { calls.push_back("quit"); }
    void OnBalloonClose() override { calls.push_back("close"); }
    bool IsDownloading() override { return downloading; }
    bool IsPaused() override { return paused; }
};

} // namespace PackhallTest
