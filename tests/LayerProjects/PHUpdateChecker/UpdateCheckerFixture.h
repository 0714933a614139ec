#pragma once
// The world of one update checker test: the loopback catalogue server with an
// accepted account, the settings that point the real server client at it, a
// fake secret store, the recording alert presenter, stand-in sibling programs
// that report their starts, and a clock the test moves.

#include "LayerProjects/PHUpdateChecker/UpdateCheckerApplication.h"

#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/ServerClient/PHServerSettings.h"

#include "support/CatalogueServer.h"
#include "support/ChildProgram.h"
#include "support/FakeSecretStore.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace UpdateCheckerTest {

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;

inline const char kShdi[] = "SHDI-4711";

// A clock that stands still until the test moves it; sleeping moves it.
class TestClock : public Packhall::IPHUpdateClock {
public:
    pt::ptime Now() override { return now; }
    void SleepUntil(const pt::ptime& until) override
    {
        sleeps.push_back(until - now);
        if (until > now)
            now = until;
    }

    pt::ptime now = pt::time_from_string("2026-03-02 10:00:00");
    std::vector<pt::time_duration> sleeps;
};

using PackhallTest::Str;
using PackhallTest::Utf8;

class UpdateCheckerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(reports);
        settings = server.WriteSettings(dir.Path());
        setenv(Packhall::PHServerSettings::kSettingsVariable, settings.c_str(), 1);
        server.AcceptShdi(kShdi);
        prefs = Packhall::IPreferencesManager::GetInstance();
        prefs->SetSHelpDeskId(Str(kShdi));
        prefs->SetHelpDeskId(Str("HDI-1"));
        prefs->SavePreferences();
        app.SetClock(&clock);
        app.SetAnotherCopyRunning(false);
    }
    void TearDown() override
    {
        app.SetClock(nullptr);
        PackhallTest::EndSiblingStandIns();
    }

    // The stand-in programs started since the last call, sorted.
    std::vector<std::string> Started(size_t expected)
    {
        std::vector<std::string> lines = PackhallTest::TakeStartedPrograms(reports, expected);
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // The alerts shown so far, one "title|message|answer" line each.
    std::vector<std::string> Alerts() const
    {
        std::vector<std::string> alerts;
        std::istringstream lines(PackhallTest::ReadFile(alertRecord));
        std::string line;
        while (std::getline(lines, line)) {
            auto field = [&](const std::string& name) {
                size_t start = line.find(name + "=");
                if (start == std::string::npos)
                    return std::string();
                start += name.size() + 1;
                return line.substr(start, line.find('\t', start) - start);
            };
            alerts.push_back(field("title") + "|" + field("message") + "|" + field("answer"));
        }
        return alerts;
    }

    // How many requests reached a page of the catalogue server.
    size_t RequestsTo(const std::string& page) const { return server.RequestsTo(page).size(); }

    std::string StatusFile() const
    {
        // The status file holds the code as 32-bit characters; the letters
        // are ASCII, so every fourth byte tells.
        const std::string bytes = PackhallTest::ReadFile(Packhall::PathManager::ProvideUserStateDirectory() / "error");
        std::string code;
        for (size_t i = 0; i < bytes.size(); i += 4)
            code += bytes[i];
        return code;
    }

    PackhallTest::TempDir dir;
    PackhallTest::CatalogueServer server;
    fs::path settings;
    fs::path reports = dir / "reports";
    fs::path alertRecord = dir / "alerts.txt";
    PackhallTest::ScopedEnv reportDir{"PACKHALL_CHILD_REPORT_DIR", reports.string()};
    PackhallTest::ScopedEnv alertEnv{"PACKHALL_ALERT_RECORD", alertRecord.string()};
    PackhallTest::ScopedFakeSecretStore secrets;
    Packhall::IPreferencesManager* prefs = nullptr;
    TestClock clock;
    Packhall::CUpdateCheckerApplication& app = Packhall::CUpdateCheckerApplication::Instance();
};

} // namespace UpdateCheckerTest
