#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "remote/HttpClient.h"
#include "remote/HttpRules.h"

namespace tolvane {

struct CurlLibrary;

// The HTTP client on libcurl. Each URL handle drives its own transfer, paused whenever the
// caller has not taken what arrived, so memory stays at a fixed hold (256 KiB) per handle
// whatever the size of the body. Connections (and TLS sessions) are kept for the whole client
// and reused by every session. libcurl is loaded by the first session (see CurlLibrary).
// Single-threaded use, like the program.
class CurlHttpClient : public HttpClient {
public:
    using Timeouts = http::Limits;

    CurlHttpClient();
    // caBundle: a PEM file of the certificates to trust instead of the system's; empty for the
    // system's. Certificates are verified either way. library: the soname of the libcurl to
    // load; empty for the build's.
    explicit CurlHttpClient(Timeouts timeouts, std::string caBundle = {},
                            std::string library = {});
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    HINTERNET InternetOpenA(const std::string& agent, std::uint32_t accessType,
                            std::uint32_t flags) override;
    HINTERNET InternetOpenUrlA(HINTERNET session, const std::string& url,
                               std::uint32_t flags) override;
    bool InternetReadFile(HINTERNET handle, char* buffer, std::uint32_t wanted,
                          std::uint32_t& delivered) override;
    bool InternetCloseHandle(HINTERNET handle) override;
    std::int64_t contentLength(HINTERNET handle) override;
    std::int64_t bytesArrived(HINTERNET handle) override;
    void setWaitHook(std::function<bool()> hook) override { waitHook_ = std::move(hook); }
    std::string failureText() const override { return failure_; }

    // Bytes that cannot stand in a URL as they are (spaces, controls, 8-bit bytes, a few
    // punctuation marks) become %XX; everything else, '%' included, passes unchanged.
    static std::string escapeUrl(const std::string& url);

    struct Session;
    struct Transfer;

private:
    Timeouts timeouts_;
    std::string caBundle_;
    std::string library_;
    const CurlLibrary* lib_ = nullptr;  // once the first session has loaded it
    void* share_ = nullptr;  // the connection and TLS session cache of every session
    std::function<bool()> waitHook_;
    std::string failure_;
    http::HandleTable<std::unique_ptr<Session>, std::unique_ptr<Transfer>> handles_;
};

}  // namespace tolvane
