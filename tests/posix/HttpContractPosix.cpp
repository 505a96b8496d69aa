// The contract of the HTTP client, for the libcurl client against a fresh vendor-server.
#include <cstdlib>
#include <filesystem>

#include "../contract/HttpContract.h"
#include "VendorServerProcess.h"
#include "platform/posix/CurlHttpClient.h"

namespace tolvane::contract {
namespace {

// Backs the shared HTTP contract tests with a vendor-server process and hands them a libcurl
// client built with the given limits. Files, faults and the request log go to the plain server. A
// second server over https starts only when a test first asks for the untrusted TLS base, using a
// self-signed certificate that openssl makes in a fresh temporary folder. From then on, each file
// is put on both servers.
class PosixServer : public Server {
public:
    std::string base() const override { return process_.base(); }
    void putFile(const std::string& relative, const std::string& bytes) const override {
        process_.putFile(relative, bytes);
        if (tls_) tls_->putFile(relative, bytes);
    }
    // A second server over https, with a certificate made for this test and trusted by no one.
    std::string untrustedTlsBase() const override {
        if (!tls_) {
            char tmpl[] = "/tmp/tolvane-cert-XXXXXX";
            // An empty base tells the caller that no TLS server could be made.
            if (!::mkdtemp(tmpl)) return {};
            certDir_ = tmpl;
            const std::string dir = certDir_.string();
            const std::string make =
                "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                "-days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                dir + "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1";
            // If openssl fails, tls_ stays null, so a later call tries again.
            if (std::system(make.c_str()) != 0) return {};
            tls_ = std::make_unique<testing::VendorServerProcess>(std::vector<std::string>{
                "--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem"});
        }
        return tls_->base();
    }
    ~PosixServer() override {
        // The TLS server is stopped before its certificate folder is deleted.
        tls_.reset();
        std::error_code ignored;
        // Removal errors go into the error_code, so the destructor does not throw.
        if (!certDir_.empty()) std::filesystem::remove_all(certDir_, ignored);
    }
    void fault(const std::string& path, const std::string& rule) const override {
        process_.fault(path, rule);
    }
    std::vector<std::map<std::string, std::string>> requests() const override {
        return process_.requests();
    }

private:
    testing::VendorServerProcess process_;
    // Mutable so that the const untrustedTlsBase can start the server lazily.
    mutable std::unique_ptr<testing::VendorServerProcess> tls_;
    mutable std::filesystem::path certDir_;
};

}  // namespace

std::unique_ptr<Server> startServer() { return std::make_unique<PosixServer>(); }

std::unique_ptr<HttpClient> makeClient(const http::Limits& limits) {
    return std::make_unique<CurlHttpClient>(limits);
}

bool seesChunkedCut() { return true; }

}  // namespace tolvane::contract
