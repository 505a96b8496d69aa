#include <gtest/gtest.h>

#include "../contract/ServerAddressForms.h"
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

// The plain forms read without libcurl give what libcurl gives; the near misses go to it.
TEST(ServerAddressUrl, PlainFormsReadAsLibcurlReadsThem) {
    for (const char* address : contract::kPlainFormsAndNearMisses) {
        const auto plain = plainServerAddress(address);
        if (!plain) continue;
        const auto read = curlServerAddress(address);
        ASSERT_TRUE(read) << address;
        EXPECT_EQ(plain->scheme, read->scheme) << address;
        EXPECT_EQ(plain->host, read->host) << address;
        EXPECT_EQ(plain->port, read->port) << address;
        EXPECT_EQ(plain->path.empty() ? "/" : plain->path, read->path) << address;
        EXPECT_EQ(read->user + read->password + read->query + read->fragment, "") << address;
    }
}

// The plain form is read without libcurl, so a usual start does not load it before its first
// window; any other form needs it, and says so when it cannot be loaded.
TEST(ServerAddressUrl, OnlyAnAddressOfAnotherFormLoadsLibcurl) {
    const std::string absent = "libtolvane-absent-curl.so.4";
    for (const auto& [plain, base] : std::vector<std::pair<std::string, std::string>>{
             {"https://www.tolvane.com", "https://www.tolvane.com"},
             {"http://127.0.0.1:5000/", "http://127.0.0.1:5000"},
             {"https://mirror-2.example:8443", "https://mirror-2.example:8443"}}) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(vendorBaseFrom(plain, false, absent).problem, "");
        EXPECT_EQ(vendorBaseFrom(plain, false, absent).base, base);
        EXPECT_EQ(vendorBaseFrom(plain, false).base, base);  // as libcurl reads it
    }
    for (const char* other : {"HTTPS://www.tolvane.com", "https://jo@h.example", "h.example"}) {
        SCOPED_TRACE(other);
        const VendorBase v = vendorBaseFrom(other, false, absent);
        EXPECT_EQ(v.base, "");
        EXPECT_EQ(v.problem.rfind("The server address could not be read. The HTTP client could "
                                  "not be loaded: " + absent,
                                  0),
                  0u)
            << v.problem;
    }
}

}  // namespace
}  // namespace tolvane
