/*
 * Starts the vendor-server binary as a child process for one test, with its own temporary folder
 * holding a content folder and a request log. The constructor returns only after the server has
 * announced its address on standard output, so files, fault rules and raw requests can be used at
 * once. Tests place content with putFile, switch faults through the server's control path, and
 * read the log back as one field map per request. The destructor stops the child and deletes the
 * folder; copying is deleted because each object owns that process and folder.
 */
#pragma once

// Runs tools/vendor-server on a fresh content folder and a free port for one test.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../contract/RequestLog.h"

// The test process's own environment, which posix_spawn hands on to the server.
extern char** environ;

namespace tolvane::testing {

class VendorServerProcess {
public:
    // mkdtemp rewrites the Xs inside the array itself, so the pattern has to be a writable buffer
    // and not a string literal.
    explicit VendorServerProcess(std::vector<std::string> extraArgs = {}) {
        char pattern[] = "/tmp/tolvane-vendor-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        std::filesystem::create_directories(content() / "software");
        logPath_ = root_ / "requests.log";

        // The child's standard output is redirected onto the pipe's write end, and the child
        // closes its copy of the read end.
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // argv points into these strings and into extraArgs, which is taken by value, so every
        // pointer stays valid until posix_spawn has returned.
        std::string contentArg = content().string(), logArg = logPath_.string();
        std::vector<char*> argv = {const_cast<char*>(VENDOR_SERVER_BIN),
                                   const_cast<char*>("--content"), contentArg.data(),
                                   const_cast<char*>("--log"), logArg.data()};
        for (auto& arg : extraArgs) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, VENDOR_SERVER_BIN, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes the write end so that a read reaches end of file if the child exits
        // before it writes a newline.
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            throw std::runtime_error("cannot start " VENDOR_SERVER_BIN);
        }
        // The first line names the port; a read on the pipe waits for it.
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        auto colon = line.rfind(':');
        const std::string said = "listening on ";
        if (line.rfind(said, 0) != 0 || colon == std::string::npos) {
            // A destructor does not run when a constructor throws, so the child is stopped here
            // first.
            stop();
            throw std::runtime_error("vendor-server said: " + line);
        }
        port_ = std::stoi(line.substr(colon + 1));
        base_ = line.substr(said.size());
    }

    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    ~VendorServerProcess() {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    VendorServerProcess(const VendorServerProcess&) = delete;
    VendorServerProcess& operator=(const VendorServerProcess&) = delete;

    int port() const { return port_; }
    // Scheme, address and port, as the server announced them.
    std::string base() const { return base_; }
    std::filesystem::path content() const { return root_ / "content"; }

    void putFile(const std::string& relative, const std::string& bytes) const {
        // The temporary stream is flushed and closed at the end of the statement; folders inside
        // the path have to exist already, and only content and content/software are created.
        std::ofstream(content() / relative, std::ios::binary) << bytes;
    }

    // Sets the fault rule of a path at run time; an empty rule removes it.
    void fault(const std::string& path, const std::string& rule) const {
        std::string reply =
            rawGet("/__control/fault?path=" + encodeQuery(path) + "&rule=" + encodeQuery(rule));
        // Any reply other than a 200 status throws, carrying the server's reply text.
        if (reply.rfind("HTTP/1.1 200", 0) != 0) throw std::runtime_error("control: " + reply);
    }

    // The request log, one map of string fields per request (params flattened as "params.NAME").
    std::vector<std::map<std::string, std::string>> requests() const {
        // The whole log is read again on every call, so the result holds all requests logged up to
        // that moment.
        std::vector<std::map<std::string, std::string>> result;
        std::ifstream in(logPath_);
        for (std::string line; std::getline(in, line);) result.push_back(parseLogLine(line));
        return result;
    }

    // A plain HTTP/1.0 exchange, independent of the client under test.
    std::string rawGet(const std::string& target) const {
        // HTTP/1.0 makes the server close the connection after its answer, so reading until end of
        // file returns the full reply with status line and headers.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            throw std::runtime_error("cannot reach vendor-server");
        }
        std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        (void)!write(fd, request.data(), request.size());
        std::string reply;
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) reply.append(buf, n);
        close(fd);
        return reply;
    }

    // A port on which nothing listens (bound and released again).
    static int unusedPort() {
        // Binding to port 0 makes the kernel choose a free port, which getsockname reports before
        // the socket is closed again.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        close(fd);
        return ntohs(addr.sin_port);
    }

private:
    // SIGTERM is followed by waitpid to reap the child; resetting pid_ to -1 makes any later call
    // do nothing.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    std::filesystem::path root_;
    std::filesystem::path logPath_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string base_;
};

}  // namespace tolvane::testing
