/*
 * Checks judgeServerAddress and serverBase against a table of addresses. judgeServerAddress
 * returns an empty string for a usable address; otherwise it returns a problem text, and only its
 * start is compared. A usable address has an https or http scheme and a host, with at most a port
 * and a bare "/" path. Plain http is accepted for any host when the caller allows it; otherwise it
 * is accepted only for loopback hosts.
 */
#include <gtest/gtest.h>

#include "start/ServerAddress.h"

using namespace tolvane;

namespace {

TEST(ServerAddress, OnlySchemeHostAndPortAndPlainHttpOnlyToThisMachine) {
    struct Case {
        ServerAddress a;
        bool allowPlainHttp;
        std::string problemStart;  // empty: usable
    };
    // One prefix shared by the path, query and fragment rows. It shows host and port, so the
    // message names the server without the part that was refused.
    const std::string pieces = "The server address https://h.example:8443 has a path";
    const std::vector<Case> cases = {
        {{"https", "", "", "www.tolvane.com"}, false, ""},
        {{"https", "", "", "h.example", "8443", "/"}, false, ""},
        {{"http", "", "", "127.0.0.1", "8080"}, false, ""},
        {{"http", "", "", "127.5.6.7"}, false, ""},
        {{"http", "", "", "[::1]", "80"}, false, ""},
        {{"http", "", "", "LocalHost"}, false, ""},
        {{"http", "", "", "mirror.example"}, true, ""},
        {{"http", "", "", "mirror.example"},
         false,
         "The server address http://mirror.example uses plain http"},
        {{"http", "", "", "127.0.0.1.example"}, false, "The server address http://127.0.0.1.ex"},
        {{"http", "", "", "128.0.0.1"}, false, "The server address http://128.0.0.1 uses plain"},
        {{"http", "", "", "127.0.0.256"}, false, "The server address http://127.0.0.256 uses"},
        {{"ftp", "", "", "h.example"}, false, "The server address must start with https://"},
        {{"https", "jo-login", "s3cret-pw", "h.example"},
         true,
         "The server address https://h.example holds a user name or password"},
        {{"https", "jo-login", "", "h.example"},
         false,
         "The server address https://h.example holds"},
        {{"https", "", "", "h.example", "8443", "/money"}, false, pieces},
        {{"https", "", "", "h.example", "8443", "/", "a=1"}, false, pieces},
        {{"https", "", "", "h.example", "8443", "", "", "top"}, false, pieces},
        {{"https", "", "", ""}, false, "The server address names no host"},
    };
    for (const auto& c : cases) {
        // The trace prints the problem next to scheme, host and path, so a failing row can be told
        // apart inside the loop.
        const std::string problem = judgeServerAddress(c.a, c.allowPlainHttp);
        SCOPED_TRACE(c.a.scheme + "://" + c.a.host + " " + c.a.path + " " + problem);
        // rfind(x, 0) == 0 means "problem starts with x". This keeps the rows short and leaves the
        // message free to go on.
        if (c.problemStart.empty())
            EXPECT_EQ(problem, "");
        else
            EXPECT_EQ(problem.rfind(c.problemStart, 0), 0u);
        // Checked for every row: neither credential ever appears in a problem text, even when the
        // address carries them.
        EXPECT_EQ(problem.find("s3cret-pw"), std::string::npos);
        EXPECT_EQ(problem.find("jo-login"), std::string::npos);
    }
    // serverBase lowercases the scheme and drops a lone "/" path. A port is kept and written after
    // a colon.
    EXPECT_EQ(serverBase({"HTTPS", "", "", "h.example", "8443", "/"}), "https://h.example:8443");
    EXPECT_EQ(serverBase({"http", "", "", "[::1]"}), "http://[::1]");
}

}  // namespace
