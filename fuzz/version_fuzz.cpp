// Version pieces and numbers: parsing never fails, and the order agrees with the numbers.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "start/Version.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string s(reinterpret_cast<const char*>(data), size);
    auto half = s.size() / 2;
    auto a = DecimalVersion::parse(s.substr(0, half));
    auto b = DecimalVersion::parse(s.substr(half));
    if (a) {
        // Leading zeros of the whole part never change the number.
        const std::string first = s.substr(0, half);
        if (!first.empty() && first.front() >= '0' && first.front() <= '9') {
            auto padded = DecimalVersion::parse("00" + first);
            FUZZ_CHECK(padded && *padded == *a);
        }
        // Appending zeros to the fraction never changes the number.
        std::string withZeros = s.substr(0, half);
        if (withZeros.find('.') == std::string::npos) withZeros += ".";
        withZeros += "00";
        auto az = DecimalVersion::parse(withZeros);
        FUZZ_CHECK(az && *az == *a);
    }
    if (a && b) {
        FUZZ_CHECK((*a < *b) + (*b < *a) + (*a == *b) == 1);
        // Short inputs agree with floating point where it is exact enough.
        if (half <= 6 && s.size() - half <= 6) {
            double x = std::stod("0" + s.substr(0, half) + (s.substr(0, half).find('.') == std::string::npos ? "" : "0"));
            double y = std::stod("0" + s.substr(half) + (s.substr(half).find('.') == std::string::npos ? "" : "0"));
            if (x < y) FUZZ_CHECK(*a < *b);
            if (y < x) FUZZ_CHECK(*b < *a);
        }
    }
    return 0;
}
