// The demo catalogue server: a tool for trying and testing the system, not
// part of what users install.
//
//   PackhallDemoServer serve FOLDER [SECONDS]
//       Makes the demo packages in FOLDER/packages, serves the demo catalogue
//       over HTTPS on 127.0.0.1 with a certificate made at start, writes
//       FOLDER/server.conf (with the private FOLDER/server-account) that
//       points the programs at it and trusts its CA, and then FOLDER/origin
//       with its address. Serves until SIGINT or SIGTERM, or at most for
//       SECONDS when they are given.
//   PackhallDemoServer sign-in
//       Signs the current user's preferences in with the demo account.
//   PackhallDemoServer free-port
//       Prints a port of 127.0.0.1 that nothing listens on just now.
//   PackhallDemoServer screenshot PORT FILE TEXT
//       Writes a PNG screenshot of the window's main page, taken through the
//       browser's debugging port on 127.0.0.1 once the page shows TEXT.
//   PackhallDemoServer install PORT CODE
//       Installs the solution CODE as a user does on the window's main page,
//       through the same port: selects it in the catalogue list, presses
//       Install, and waits until the page shows it installed.

#include "DemoCatalogue.h"
#include "DevToolsPage.h"
#include "DevToolsScreenshot.h"

#include "Jovix/JXFileUtilities.h"

#include <boost/filesystem/operations.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace fs = boost::filesystem;

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: PackhallDemoServer serve FOLDER [SECONDS]\n"
                         "       PackhallDemoServer sign-in\n"
                         "       PackhallDemoServer free-port\n"
                         "       PackhallDemoServer screenshot PORT FILE TEXT\n"
                         "       PackhallDemoServer install PORT CODE\n");
    return 2;
}

// Serves for `seconds`, or until it is stopped when that is 0.
int Serve(const fs::path& folder, long seconds)
{
    // Blocked before the server's threads start, so that only sigtimedwait
    // below takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    PackhallTest::LoopbackServer::Options options;
    options.lifetime = std::chrono::seconds(seconds);
    PackhallTest::CatalogueServer server(options);
    std::string error;
    if (!PackhallDemo::FillDemoCatalogue(server, folder / "packages", error)) {
        std::fprintf(stderr, "PackhallDemoServer: %s\n", error.c_str());
        return 1;
    }
    try {
        server.WriteSettings(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "PackhallDemoServer: %s\n", e.what());
        return 1;
    }
    if (!JXFileUtilities::WriteFileWhole((folder / "origin").string(), server.Origin() + "\n", 0644)) {
        std::fprintf(stderr, "PackhallDemoServer: cannot write %s\n", (folder / "origin").c_str());
        return 1;
    }
    std::printf("Demo catalogue at %s; settings in %s\n", server.Origin().c_str(),
                (folder / "server.conf").c_str());
    std::fflush(stdout);

    if (seconds > 0) {
        timespec limit{static_cast<time_t>(seconds), 0};
        sigtimedwait(&stop, nullptr, &limit);
    } else {
        int taken = 0;
        sigwait(&stop, &taken);
    }
    return 0;
}

// The port argument; 0 when it is not one.
unsigned short PortOf(const std::string& text)
{
    const int number = std::atoi(text.c_str());
    return number > 0 && number <= 65535 ? static_cast<unsigned short>(number) : 0;
}

int Screenshot(const std::string& port, const std::string& file, const std::string& text)
{
    if (PortOf(port) == 0)
        return Usage();
    const std::string png = PackhallDemo::CaptureScreenshot(PortOf(port), "/main", text, std::chrono::seconds(60));
    if (png.empty()) {
        std::fprintf(stderr, "PackhallDemoServer: no screenshot of the main page showing \"%s\"\n", text.c_str());
        return 1;
    }
    if (!JXFileUtilities::WriteFileWhole(file, png, 0644)) {
        std::fprintf(stderr, "PackhallDemoServer: cannot write %s\n", file.c_str());
        return 1;
    }
    return 0;
}

int Install(const std::string& port, const std::string& code)
{
    // The code goes into a selector: letters, digits and "_" only, as the
    // demo catalogue's codes are.
    if (PortOf(port) == 0 || code.empty() ||
        code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
        return Usage();
    const auto limit = std::chrono::seconds(60);
    const std::string row = "#sol_list_box tr[data-code='" + code + "']";
    PackhallTest::DevToolsPage page;
    if (!page.ConnectWithin(PortOf(port), "/main", limit) ||
        !page.WaitFor("!!document.querySelector(\"" + row + "\")", limit) || !page.Click(row) ||
        !page.WaitFor("!document.getElementById('btn_install').hidden", limit) || !page.Click("#btn_install")) {
        std::fprintf(stderr, "PackhallDemoServer: the main page did not offer %s to install\n", code.c_str());
        return 1;
    }
    const std::string installed = "document.querySelector(\"" + row + " .sol-state\").textContent === 'Installed'";
    if (!page.WaitFor(installed, std::chrono::minutes(3))) {
        std::fprintf(stderr, "PackhallDemoServer: the main page does not show %s installed\n", code.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && (argc == 3 || argc == 4)) {
        // Without SECONDS: until it is stopped.
        const long seconds = argc == 4 ? std::atol(argv[3]) : 0;
        return seconds > 0 || argc == 3 ? Serve(argv[2], seconds) : Usage();
    }
    if (mode == "sign-in" && argc == 2) {
        PackhallDemo::SignInDemoAccount();
        return 0;
    }
    if (mode == "free-port" && argc == 2) {
        try {
            std::printf("%u\n", static_cast<unsigned>(PackhallTest::FreePort()));
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "PackhallDemoServer: no free port: %s\n", e.what());
            return 1;
        }
    }
    if (mode == "screenshot" && argc == 5)
        return Screenshot(argv[2], argv[3], argv[4]);
    if (mode == "install" && argc == 4)
        return Install(argv[2], argv[3]);
    return Usage();
}
