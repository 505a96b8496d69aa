// Percent-encoding and Windows-1252: what goes into a URL holds no separator, and decoding
// gives back the Windows-1252 bytes.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "start/Text.h"

using namespace tolvane;

namespace {
int hex(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    // Every byte sequence survives Windows-1252 -> UTF-8 -> Windows-1252.
    FUZZ_CHECK(text::toCp1252(text::fromCp1252(raw)) == raw);
    // Arbitrary (possibly broken) UTF-8 in: the encoding holds only unreserved characters and
    // escapes, and decodes to the Windows-1252 form of the input.
    std::string enc = text::percentEncode(text::toCp1252(raw));
    std::string decoded;
    for (std::size_t i = 0; i < enc.size(); ++i) {
        char c = enc[i];
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            decoded += c;
            continue;
        }
        FUZZ_CHECK(c == '%' && i + 2 < enc.size() + 0 + 1 && i + 2 <= enc.size() - 1);
        decoded += static_cast<char>(hex(enc[i + 1]) * 16 + hex(enc[i + 2]));
        i += 2;
    }
    FUZZ_CHECK(decoded == text::toCp1252(raw));
    // Code point counting agrees with the pieces.
    std::string u = text::fromCp1252(raw);
    std::size_t n = text::length(u);
    FUZZ_CHECK(text::left(u, n / 2) + text::dropLeft(u, n / 2) == u);
    FUZZ_CHECK(text::dropRight(u, n / 3) + text::right(u, n / 3) == u);
    return 0;
}
