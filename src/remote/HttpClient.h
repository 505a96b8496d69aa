#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tolvane {

using HINTERNET = std::uint32_t;

constexpr std::uint32_t INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr std::uint32_t INTERNET_FLAG_EXISTING_CONNECT = 0x20000000;

// The HTTP client, by the four operations the logic relies on. A failed open gives 0; a read
// on 0, or one that fails, delivers 0 bytes and leaves the buffer as it was.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HINTERNET InternetOpenA(const std::string& agent, std::uint32_t accessType,
                                    std::uint32_t flags) = 0;
    virtual HINTERNET InternetOpenUrlA(HINTERNET session, const std::string& url,
                                       std::uint32_t flags) = 0;
    // Reads up to `wanted` further bytes of the body into buffer; false when the read failed
    // (including a body that ended before its announced length).
    virtual bool InternetReadFile(HINTERNET handle, char* buffer, std::uint32_t wanted,
                                  std::uint32_t& delivered) = 0;
    virtual bool InternetCloseHandle(HINTERNET handle) = 0;
    // The length of the whole body as the server announced it, or -1 when it announced none
    // or the handle is not open. A client that cannot tell answers -1.
    virtual std::int64_t contentLength(HINTERNET /*handle*/) { return -1; }
    // The bytes of the body that have come from the network so far, read or not; -1 when the
    // handle is not open or the client cannot tell. A read waits until its piece is full, so
    // this is what shows a slow line's progress while it waits.
    virtual std::int64_t bytesArrived(HINTERNET /*handle*/) { return -1; }
    // Runs while an open or a read waits on the network, at least every 50 ms. When it
    // returns false the wait is abandoned: the open gives 0, or the read delivers nothing and
    // fails, and the handle is finished.
    virtual void setWaitHook(std::function<bool()> hook) = 0;
    // Why the last open or read that failed did so, in words for the user; empty when the
    // client cannot tell.
    virtual std::string failureText() const { return {}; }
};

}  // namespace tolvane
