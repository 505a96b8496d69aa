#pragma once

// Server addresses of the plain form scheme://host[:port][/] and its near misses. Each ring
// takes the plain ones apart without its URL library (plainServerAddress); its library must
// read them the same way.
namespace tolvane::contract {

inline const char* const kPlainFormsAndNearMisses[] = {
    "https://www.tolvane.com", "https://www.tolvane.com/", "http://127.0.0.1:5000",
    "http://localhost", "https://Mirror-2.Example:8443/", "https://h:1", "https://h:65535",
    "http://x:65536", "https://h:0443", "https://h:", "https://h./", "https://.h",
    "https://a..b", "https://h//", "https://h/x", "https://h:80x", "https://h_1",
    "HTTPS://h", "https://h?", "https://h#"};

}  // namespace tolvane::contract
