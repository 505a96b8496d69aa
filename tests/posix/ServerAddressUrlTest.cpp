#include <gtest/gtest.h>

#include "platform/posix/ServerAddressUrl.h"

namespace tolvane {
namespace {

TEST(ServerAddressUrl, AddressesAreParsedByLibcurlAndJudged) {
    struct Case {
        std::string address;
        bool allowPlainHttp;
        std::string base;          // when usable
        std::string problemStart;  // otherwise
    };
    const std::vector<Case> cases = {
        {"https://www.tolvane.com", false, "https://www.tolvane.com", ""},
        {"https://mirror.example:8443/", false, "https://mirror.example:8443", ""},
        {"HTTP://127.0.0.1:5000", false, "http://127.0.0.1:5000", ""},
        {"http://[::1]:5000/", false, "http://[::1]:5000", ""},
        {"http://mirror.example", true, "http://mirror.example", ""},
        {"http://mirror.example", false, "", "The server address http://mirror.example uses"},
        {"http://jo:s3cret-pw@127.0.0.1:5000", false, "",
         "The server address http://127.0.0.1:5000 holds a user name or password"},
        {"https://jo@h.example", false, "", "The server address https://h.example holds"},
        {"https://h.example/money", false, "", "The server address https://h.example has a path"},
        {"https://h.example?x=s3cret-pw", false, "", "The server address https://h.example has"},
        {"https://h.example#s3cret-pw", false, "", "The server address https://h.example has"},
        {"gopher://h.example", false, "", "The server address must start with https://"},
        {"h.example", false, "", "The server address is not an address"},
        {"https://jo:s3cret-pw@", false, "", "The server address is not an address"},
        {"", false, "", "The server address is not an address"},
    };
    for (const auto& c : cases) {
        const VendorBase v = vendorBaseFrom(c.address, c.allowPlainHttp);
        SCOPED_TRACE(c.address + " -> " + v.base + v.problem);
        EXPECT_EQ(v.base, c.base);
        if (c.problemStart.empty())
            EXPECT_EQ(v.problem, "");
        else
            EXPECT_EQ(v.problem.rfind(c.problemStart, 0), 0u);
        EXPECT_EQ(v.problem.find("s3cret-pw"), std::string::npos);
        EXPECT_EQ(v.problem.find("jo"), std::string::npos);
    }
}

}  // namespace
}  // namespace tolvane
