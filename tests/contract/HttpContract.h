#pragma once

// The promises every HTTP client of the program keeps, checked against tools/vendor-server.
// Each ring links this test source with its own client and its own way to reach the server.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "remote/HttpClient.h"
#include "remote/HttpRules.h"

namespace tolvane::contract {

// The server as a test reaches it. Rules and files are set per path; paths are unique to a
// test, so one server may serve a whole run.
class Server {
public:
    virtual ~Server() = default;
    // Scheme, address and port.
    virtual std::string base() const = 0;
    // A file below the content folder ("a.bin" is /money/a.bin).
    virtual void putFile(const std::string& relative, const std::string& bytes) const = 0;
    // Sets the fault rule of a path; an empty rule removes it.
    virtual void fault(const std::string& path, const std::string& rule) const = 0;
    // The request log, one map of string fields per request.
    virtual std::vector<std::map<std::string, std::string>> requests() const = 0;
    // An https address of the same server with a certificate nobody vouches for; empty when
    // the ring has none.
    virtual std::string untrustedTlsBase() const { return {}; }
};

// Null when the ring's run has no server to offer.
std::unique_ptr<Server> startServer();
std::unique_ptr<HttpClient> makeClient(const http::Limits& limits);
// Whether the ring's client sees that a chunked body lost its last chunk when the server
// offers no range to check it by.
bool seesChunkedCut();

}  // namespace tolvane::contract
