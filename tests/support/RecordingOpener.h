#pragma once
// A desktop for tests: records the addresses and documents it is asked to
// open and opens nothing in an application.

#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace PackhallTest {

struct RecordingOpener : Packhall::IPHDesktopOpener {
    boost::filesystem::path GetDefaultApplication(const boost::filesystem::path&) override { return {}; }
    bool OpenInApplication(const boost::filesystem::path&, const boost::filesystem::path&) override { return false; }
    bool OpenWithDesktop(const std::string& target) override
    {
        opened.push_back(target);
        return true;
    }
    std::vector<std::string> opened;
};

} // namespace PackhallTest
