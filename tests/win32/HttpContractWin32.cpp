// The contract of the HTTP client, for the WinINet client against tools/vendor-server running
// natively on 127.0.0.1. tests/win32/with-vendor-server.sh starts the server and names it in
// the environment: TOLVANE_TEST_SERVER (its address), TOLVANE_TEST_CONTENT (its content folder),
// TOLVANE_TEST_LOG (its request log) and TOLVANE_TEST_TLS_SERVER (the same content over https,
// with a certificate nobody vouches for).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "../contract/HttpContract.h"
#include "../contract/RequestLog.h"
#include "platform/win32/WinInetHttpClient.h"

namespace tolvane::contract {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A folder the server named in its own (Linux) form, as Windows reaches it under Wine.
std::filesystem::path hostPath(const std::string& path) {
    std::string p = path;
    if (!p.empty() && p.front() == '/') p = "Z:" + p;
    for (auto& c : p)
        if (c == '/') c = '\\';
    return std::filesystem::u8path(p);
}

class Win32Server : public Server {
public:
    Win32Server()
        : base_(env("TOLVANE_TEST_SERVER")),
          tls_(env("TOLVANE_TEST_TLS_SERVER")),
          content_(hostPath(env("TOLVANE_TEST_CONTENT"))),
          log_(hostPath(env("TOLVANE_TEST_LOG"))) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        port_ = std::stoi(base_.substr(base_.rfind(':') + 1));
    }
    ~Win32Server() override { WSACleanup(); }

    std::string base() const override { return base_; }
    std::string untrustedTlsBase() const override { return tls_; }

    void putFile(const std::string& relative, const std::string& bytes) const override {
        std::ofstream(content_ / std::filesystem::u8path(relative), std::ios::binary) << bytes;
    }

    void fault(const std::string& path, const std::string& rule) const override {
        const std::string reply = rawGet("/__control/fault?path=" + testing::encodeQuery(path) +
                                         "&rule=" + testing::encodeQuery(rule));
        if (reply.rfind("HTTP/1.1 200", 0) != 0) throw std::runtime_error("control: " + reply);
    }

    std::vector<std::map<std::string, std::string>> requests() const override {
        std::vector<std::map<std::string, std::string>> result;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            result.push_back(testing::parseLogLine(line));
        return result;
    }

private:
    // A plain HTTP/1.0 exchange over a socket of its own, apart from the client under test.
    std::string rawGet(const std::string& target) const {
        SOCKET fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<u_short>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            closesocket(fd);
            throw std::runtime_error("cannot reach vendor-server");
        }
        const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        send(fd, request.data(), static_cast<int>(request.size()), 0);
        std::string reply;
        char buf[4096];
        for (int n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
        closesocket(fd);
        return reply;
    }

    std::string base_;
    std::string tls_;
    std::filesystem::path content_;
    std::filesystem::path log_;
    int port_ = 0;
};

}  // namespace

std::unique_ptr<Server> startServer() {
    if (env("TOLVANE_TEST_SERVER").empty()) return nullptr;
    return std::make_unique<Win32Server>();
}

std::unique_ptr<HttpClient> makeClient(const http::Limits& limits) {
    return std::make_unique<WinInetHttpClient>(limits);
}

// WinINet decodes the chunks itself and ends a body that lost its last chunk as if it were
// whole; only a range request tells, and a server without ranges leaves nothing to ask.
bool seesChunkedCut() { return false; }

}  // namespace tolvane::contract
