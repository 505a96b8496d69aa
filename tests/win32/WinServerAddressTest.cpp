#include <gtest/gtest.h>

#include "../contract/ServerAddressForms.h"
#include "platform/win32/WinServerAddress.h"

using namespace tolvane;

namespace {

// The address as the Windows Internet functions read it, judged by the shared rule.
TEST(WinServerAddress, OnlySchemeHostAndPortAreTaken) {
    struct Case {
        std::string address;
        std::string base;     // empty when refused
        std::string mention;  // a piece of the refusal
    };
    const std::vector<Case> cases = {
        {"https://www.tolvane.com", "https://www.tolvane.com", ""},
        {"https://www.tolvane.com/", "https://www.tolvane.com", ""},
        {"HTTPS://mirror.example:8443", "https://mirror.example:8443", ""},
        {"http://127.0.0.1:5000", "http://127.0.0.1:5000", ""},
        {"http://localhost", "http://localhost", ""},
        {"http://[::1]:8080", "http://[::1]:8080", ""},
        {"https://user:secret@mirror.example", "", "user name or password"},
        {"https://user@mirror.example", "", "user name or password"},
        {"https://mirror.example/money", "", "path, a query or a fragment"},
        {"https://mirror.example?x=1", "", "path, a query or a fragment"},
        {"https://mirror.example#top", "", "path, a query or a fragment"},
        {"http://mirror.example", "", "plain http"},
        {"ftp://mirror.example", "", "must start with https://"},
    };
    for (const Case& c : cases) {
        auto parsed = parseServerAddress(c.address);
        ASSERT_TRUE(parsed) << c.address;
        const std::string problem = judgeServerAddress(*parsed, false);
        if (c.base.empty()) {
            EXPECT_NE(problem.find(c.mention), std::string::npos) << c.address << ": " << problem;
            EXPECT_EQ(problem.find("secret"), std::string::npos) << problem;
        } else {
            EXPECT_EQ(problem, "") << c.address;
            EXPECT_EQ(serverBase(*parsed), c.base) << c.address;
        }
    }
    for (const char* bad : {"", "www.tolvane.com", "://host"})
        EXPECT_FALSE(parseServerAddress(bad)) << bad;
}

// The plain forms read without WinINet give what WinINet gives; the near misses go to it.
TEST(WinServerAddress, PlainFormsReadAsWinInetReadsThem) {
    for (const char* address : contract::kPlainFormsAndNearMisses) {
        const auto read = parseServerAddress(address), cracked = crackServerAddress(address);
        ASSERT_EQ(read.has_value(), cracked.has_value()) << address;
        if (!read) continue;
        EXPECT_EQ(read->scheme, cracked->scheme) << address;
        EXPECT_EQ(read->host, cracked->host) << address;
        EXPECT_EQ(read->port, cracked->port) << address;
        EXPECT_EQ(read->path, cracked->path) << address;
        EXPECT_EQ(read->user + read->password + read->query + read->fragment,
                  cracked->user + cracked->password + cracked->query + cracked->fragment)
            << address;
    }
}

}  // namespace
