#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "remote/HttpClient.h"
#include "remote/HttpRules.h"

namespace tolvane {

// The HTTP client on WinINet. Each URL handle has a worker thread that makes the blocking
// calls and reads ahead into a bounded hold (2 MiB); the caller's thread only waits for it,
// running the wait hook meanwhile, so the windows stay alive and the logic needs no threads.
// Redirects, resumes and every check of an answer follow the shared rules, as in the libcurl
// client. Single-threaded use by the caller, like the program.
class WinInetHttpClient : public HttpClient {
public:
    WinInetHttpClient() : WinInetHttpClient(http::Limits{}) {}
    explicit WinInetHttpClient(http::Limits limits);
    ~WinInetHttpClient() override;
    WinInetHttpClient(const WinInetHttpClient&) = delete;
    WinInetHttpClient& operator=(const WinInetHttpClient&) = delete;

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

    struct Session;
    struct Transfer;

private:
    http::Limits limits_;
    std::function<bool()> waitHook_;
    std::string failure_;
    http::HandleTable<std::shared_ptr<Session>, std::unique_ptr<Transfer>> handles_;
};

}  // namespace tolvane
