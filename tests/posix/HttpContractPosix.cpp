// The contract of the HTTP client, for the libcurl client against a fresh vendor-server.
#include "../contract/HttpContract.h"
#include "VendorServerProcess.h"
#include "platform/posix/CurlHttpClient.h"

namespace tolvane::contract {
namespace {

class PosixServer : public Server {
public:
    std::string base() const override { return process_.base(); }
    void putFile(const std::string& relative, const std::string& bytes) const override {
        process_.putFile(relative, bytes);
    }
    void fault(const std::string& path, const std::string& rule) const override {
        process_.fault(path, rule);
    }
    std::vector<std::map<std::string, std::string>> requests() const override {
        return process_.requests();
    }

private:
    testing::VendorServerProcess process_;
};

}  // namespace

std::unique_ptr<Server> startServer() { return std::make_unique<PosixServer>(); }

std::unique_ptr<HttpClient> makeClient(const http::Limits& limits) {
    return std::make_unique<CurlHttpClient>(limits);
}

}  // namespace tolvane::contract
