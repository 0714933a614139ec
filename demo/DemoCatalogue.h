#pragma once

// The demo catalogue: thirty solutions in five areas, each area made for one
// or two of the suite's applications (which its solutions require), with real
// zip packages made on disk, served by the loopback catalogue server. Used by
// the demo server program and by the tests of the whole path.

#include "support/CatalogueServer.h"

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace PackhallDemo {

// The account of the demo: the secure help-desk id the server accepts.
inline constexpr const char kDemoShdi[] = "DEMO-SHDI-0001";
// The window shows characters 16 to 21 of a help-desk id ("482-913").
inline constexpr const char kDemoHdi[] = "KVDEMO000000000482913";

struct DemoSolution {
    std::string code;
    std::string area;
    std::string title;
};

// The solutions of the demo catalogue, in catalogue order.
const std::vector<DemoSolution>& DemoSolutions();

// The catalogue document the server hands out: categories, areas, the
// solutions.
std::string DemoCatalogueDocument();

// Makes one package per solution in `packageFolder` (created when missing)
// and fills the server with the catalogue, a profile, news, the packages
// (served from those files) and the demo account. False with a reason in
// `error` when a package cannot be made.
bool FillDemoCatalogue(PackhallTest::CatalogueServer& server, const boost::filesystem::path& packageFolder,
                       std::string& error);

// Signs the current user's preferences in with the demo account.
void SignInDemoAccount();

} // namespace PackhallDemo
