#pragma once

// The request log of tools/vendor-server, read back by the tests of every ring.

#include <cctype>
#include <map>
#include <string>

namespace tolvane::testing {

// A query value for the server's control requests.
inline std::string encodeQuery(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Just enough JSON for the server's own lines: string, number and boolean values, and one
// nested object of strings.
inline std::map<std::string, std::string> parseLogLine(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::size_t i = 0;
    auto readString = [&]() {
        std::string s;
        ++i;  // opening quote
        while (i < line.size() && line[i] != '"') {
            if (line[i] == '\\' && i + 1 < line.size()) {
                ++i;
                if (line[i] == 'u') {
                    s += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
                    i += 4;
                } else {
                    s += line[i];
                }
            } else {
                s += line[i];
            }
            ++i;
        }
        ++i;  // closing quote
        return s;
    };
    std::string prefix;
    while (i < line.size()) {
        char c = line[i];
        if (c == '}') {
            prefix.clear();
            ++i;
        } else if (c == '"') {
            std::string key = readString();
            ++i;  // colon
            if (line[i] == '"') {
                fields[prefix + key] = readString();
            } else if (line[i] == '{') {
                prefix = key + ".";
                ++i;
            } else {
                std::size_t end = line.find_first_of(",}", i);
                fields[prefix + key] = line.substr(i, end - i);
                i = end;
            }
        } else {
            ++i;
        }
    }
    return fields;
}

}  // namespace tolvane::testing
