#pragma once
// A page of the browser that the window application started, reached over
// the browser's debugging port (the "remote-debugging-port" server setting):
// DevTools protocol calls over the page's WebSocket, for the demo's screenshot
// and the tests that look at what the page shows.

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace PackhallTest {

// A port of 127.0.0.1 that nothing listens on just now, for a program to be
// started to listen on: outside the range the system hands out by itself.
unsigned short FreePort();

// The page targets of the browser listening on the port, as its target list
// gives them ("type" "page"); empty when it does not answer.
std::vector<nlohmann::json> PageTargets(unsigned short port);

class DevToolsPage {
public:
    DevToolsPage();
    ~DevToolsPage();
    DevToolsPage(const DevToolsPage&) = delete;
    DevToolsPage& operator=(const DevToolsPage&) = delete;

    // Connects to the first page target whose address holds urlPart; false
    // when the browser is not listening yet or shows no such page.
    bool Connect(unsigned short port, const std::string& urlPart);
    // Connect, tried again until it succeeds or the limit passes.
    bool ConnectWithin(unsigned short port, const std::string& urlPart, std::chrono::milliseconds limit);
    // One method call: the reply's "result", or nothing when the connection
    // failed or the browser answered with an error.
    std::optional<nlohmann::json> Call(const std::string& method, const nlohmann::json& params);
    // The text of a page expression's value; empty when it could not be run.
    std::string Evaluate(const std::string& expression);
    // Evaluates the expression until it is true or the limit passes; true
    // when it became true.
    bool WaitFor(const std::string& expression, std::chrono::milliseconds limit);
    // A left click in the middle of the first element matching the CSS
    // selector, scrolled into view, as the mouse gives it: whatever lies on
    // top there takes it. False when no such element is shown or the
    // browser did not take the click.
    bool Click(const std::string& selector);

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
    int lastId = 0;
};

} // namespace PackhallTest
