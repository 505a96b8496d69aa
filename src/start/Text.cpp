/*
 * UTF-8 text helpers: counting and cutting by code points, case mapping of the Latin-1 letters,
 * Windows-1252 conversion, percent-encoding, and the two-language messages about the vendor's
 * release list. Counting and cutting all rest on isContinuation, so length and offsetOf agree on
 * where characters begin even in bytes that are not UTF-8. Case mapping decodes each code point,
 * maps it and encodes it again, so malformed bytes come out as U+FFFD. Services' default code-page
 * conversions at the end route through the Windows-1252 functions.
 */
#include "start/Text.h"

#include <array>
#include <cstdint>

#include "start/Services.h"

namespace tolvane::text {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Byte offset of the code point with 0-based index n (or s.size()).
std::size_t offsetOf(std::string_view s, std::size_t n) {
    // Each step passes one byte unchecked and then every continuation byte after it. Example
    // offsetOf("aéb", 2) with é as C3 A9: 'a' to 1, then C3 and A9 to 3, so 3. An n past the last
    // character gives s.size().
    std::size_t i = 0;
    while (i < s.size() && n > 0) {
        ++i;
        while (i < s.size() && isContinuation(static_cast<unsigned char>(s[i]))) ++i;
        --n;
    }
    return i;
}

// The code points of bytes 0x80 to 0x9F, indexed by the byte minus 0x80; bytes from 0xA0 up need
// no table because they equal their code points.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void appendUtf8(std::string& out, std::uint32_t cp) {
    // The byte count is chosen by range: below 0x80 one, below 0x800 two, below 0x10000 three,
    // else four. Example 0xE9: 0xC0 | 3 = C3, 0x80 | 0x29 = A9.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one code point at s[i]; malformed bytes decode as U+FFFD, one byte each.
std::uint32_t nextCodePoint(std::string_view s, std::size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the count of continuation bytes: 110xxxxx one, 1110xxxx two, 11110xxx
    // three; a continuation byte or F8 and up gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra == 0) {
        ++i;
        return c;
    }
    // A sequence cut off by the end of the text: "C3" alone has i + 1 >= size and decodes as
    // U+FFFD.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07. Example C3 A9: 3, then (3 << 6)
    // | 0x29 = 0xE9.
    std::uint32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if (!isContinuation(cc)) {
            // Only the lead byte is consumed, so the byte that broke the sequence is decoded
            // afresh on the next call.
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += extra + 1;
    return cp;
}

// Latin-1 letters differ from their other case by 32, except 0xD7 and 0xF7, which are no letters.
// 0xFF and three letters above U+00FF have their capitals elsewhere and are paired by hand. 0xDF
// falls in neither range and stays as it is.
std::uint32_t mapCase(std::uint32_t cp, bool toUpper) {
    if (toUpper) {
        if (cp >= 'a' && cp <= 'z') return cp - 32;
        if ((cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)) return cp - 32;
        if (cp == 0xFF) return 0x178;
        if (cp == 0x161 || cp == 0x153 || cp == 0x17E) return cp - 1;
    } else {
        if (cp >= 'A' && cp <= 'Z') return cp + 32;
        if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) return cp + 32;
        if (cp == 0x178) return 0xFF;
        if (cp == 0x160 || cp == 0x152 || cp == 0x17D) return cp + 1;
    }
    return cp;
}

// The result may differ in length from the input: a malformed byte becomes the three bytes of
// U+FFFD, and 0xFF maps to 0x178.
std::string mapString(std::string_view s, bool toUpper) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) appendUtf8(out, mapCase(nextCodePoint(s, i), toUpper));
    return out;
}

}  // namespace

std::size_t length(std::string_view s) {
    // Stray continuation bytes at the start make one character, as offsetOf walks them, so
    // counts and cuts agree on text that is not UTF-8 (an environment value, say).
    std::size_t n = !s.empty() && isContinuation(static_cast<unsigned char>(s[0])) ? 1 : 0;
    for (unsigned char c : s)
        if (!isContinuation(c)) ++n;
    return n;
}

// An n past the end gives the whole text.
std::string left(std::string_view s, std::size_t n) { return std::string(s.substr(0, offsetOf(s, n))); }

std::string right(std::string_view s, std::size_t n) {
    // Example right("aéb", 2): len 3, cut at offsetOf(s, 1) = 1, giving "éb".
    std::size_t len = length(s);
    return n >= len ? std::string(s) : std::string(s.substr(offsetOf(s, len - n)));
}

std::string mid(std::string_view s, std::size_t start1, std::size_t n) {
    // A start of 0 is taken as 1; a start past the end gives an empty text, because offsetOf stops
    // at s.size().
    if (start1 == 0) start1 = 1;
    std::size_t from = offsetOf(s, start1 - 1);
    std::string_view rest = s.substr(from);
    return n == std::string::npos ? std::string(rest) : left(rest, n);
}

std::string dropLeft(std::string_view s, std::size_t n) { return std::string(s.substr(offsetOf(s, n))); }

// n at or past the length gives an empty text.
std::string dropRight(std::string_view s, std::size_t n) {
    std::size_t len = length(s);
    return n >= len ? std::string() : left(s, len - n);
}

std::size_t instr(std::string_view s, std::string_view what) {
    // The search is on bytes, and the match's byte offset is then counted in code points. Example
    // instr("aéb", "b"): byte 3, length("aé") = 2, result 3. An empty `what` is found at 0 and
    // gives 1.
    auto pos = s.find(what);
    if (pos == std::string_view::npos) return 0;
    return length(s.substr(0, pos)) + 1;
}

std::string spaces(std::size_t n) { return std::string(n, ' '); }

// Only ' ' is trimmed; tabs and other blanks stay.
std::string trimSpaces(std::string_view s) {
    auto b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

std::string upper(std::string_view s) { return mapString(s, true); }
std::string lower(std::string_view s) { return mapString(s, false); }
// Since both sides go through decoding, different malformed bytes both become U+FFFD and compare
// equal.
bool equalsNoCase(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

std::string fromCp1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Every byte has a code point, so nothing is refused and the output is never shorter than the
    // input.
    for (unsigned char c : bytes) {
        if (c < 0x80) out += static_cast<char>(c);
        else if (c < 0xA0) appendUtf8(out, kHigh[c - 0x80]);
        else appendUtf8(out, c);
    }
    return out;
}

std::string toCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        std::uint32_t cp = nextCodePoint(utf8, i);
        // U+0080 to U+009F fall through to the table search, so only those listed there map back
        // to bytes; malformed input, decoded as U+FFFD, ends as '?'.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        char mapped = '?';
        for (std::size_t k = 0; k < kHigh.size(); ++k)
            if (kHigh[k] == cp) mapped = static_cast<char>(0x80 + k);
        out += mapped;
    }
    return out;
}

namespace {

// Percent-encodes bytes, keeping those the rule lets stand.
template <class Keep>
std::string encodeBytes(std::string_view bytes, Keep keep) {
    // Each byte that is not kept becomes '%' and two capital hex digits: a space (0x20) becomes
    // "%20".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (keep(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string percentEncode(std::string_view bytes) {
    // Keeps only the unreserved characters, so '/' becomes "%2F" and each byte of a multi-byte
    // character is encoded on its own.
    return encodeBytes(bytes, [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~';
    });
}

std::string queryEncode(std::string_view bytes) {
    static constexpr std::string_view kReserved = " %&+#=;";
    // Keeps printable ASCII outside the reserved set. Example "a+b c" becomes "a%2Bb%20c", while
    // '/' and ':' stay.
    return encodeBytes(bytes, [](unsigned char c) {
        return c >= 0x20 && c < 0x7F &&
               kReserved.find(static_cast<char>(c)) == std::string_view::npos;
    });
}

namespace vendor {
namespace {

std::string str(std::string_view s) { return std::string(s); }

std::string amount(bool english, std::int64_t bytes) {
    // Whole mebibytes print as MiB: 3145728 gives "3 MiB". Zero, negative and other counts print
    // as bytes, with the noun capitalised in German.
    if (bytes > 0 && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + (english ? " bytes" : " Bytes");
}

}  // namespace

std::string lengthDiffers(bool en, std::int64_t announced, std::int64_t listed) {
    // Both figures print as plain byte counts, never as MiB, so a small difference stays visible.
    const std::string a = std::to_string(announced), l = std::to_string(listed);
    return en ? "the server announces " + a + " bytes, the vendor's signed release list names " + l
              : "der Server kündigt " + a +
                    " Bytes an, die signierte Liste des Herstellers nennt " + l;
}

std::string pastEntry(bool en, std::int64_t listed) {
    const std::string l = amount(en, listed);
    return en ? "the server sent more than the " + l + " the vendor's signed release list names"
              : "der Server hat mehr als die " + l +
                    " geschickt, die die signierte Liste des Herstellers nennt";
}

namespace {

std::string tooLarge(bool en, std::string_view noun, std::string_view nomen, std::string_view name,
                     std::int64_t limit) {
    // The English noun or the German one is chosen by `en`, then the name and the limit are
    // appended.
    return str(en ? noun : nomen) + " " + str(name) +
           (en ? " is larger than the limit of " : " ist größer als die Grenze von ") +
           amount(en, limit);
}

}  // namespace

std::string listTooLarge(bool en, std::string_view name, std::int64_t limit) {
    return tooLarge(en, "the release list", "die Freigabeliste", name, limit);
}

std::string signatureTooLarge(bool en, std::string_view name, std::int64_t limit) {
    return tooLarge(en, "the signature", "die Signatur", name, limit);
}

std::string tooSlow(bool en, std::string_view name, std::int64_t seconds) {
    const std::string s = std::to_string(seconds);
    return en ? "the server is too slow: " + str(name) + " did not arrive within " + s + " s"
              : "der Server ist zu langsam: " + str(name) + " kam nicht innerhalb von " + s +
                    " s an";
}

std::string serialDamaged(bool en, std::string_view where) {
    // The range named is that of a signed 64-bit integer, from 0 up to its largest value.
    return en ? "the serial of the last release list, kept in the setting ReleaseSerial (" +
                    str(where) +
                    "), is damaged: it is not a whole number from 0 to 9223372036854775807. "
                    "Delete that setting; the program then takes the serial of the next release "
                    "list the vendor's key verifies"
              : "die Seriennummer der letzten Freigabeliste in der Einstellung ReleaseSerial (" +
                    str(where) +
                    ") ist beschädigt: sie ist keine ganze Zahl von 0 bis 9223372036854775807. "
                    "Löschen Sie diese Einstellung; das Programm übernimmt dann die Seriennummer "
                    "der nächsten Freigabeliste, die der Schlüssel des Herstellers bestätigt";
}

std::string expired(bool en, std::string_view name, std::string_view expiredAt,
                    std::string_view now) {
    return en ? "the release list " + str(name) + " expired on " + str(expiredAt) +
                    "; the server may be serving an old copy of it (this computer's clock says " +
                    str(now) + ")"
              : "die Freigabeliste " + str(name) + " ist am " + str(expiredAt) +
                    " abgelaufen; der Server liefert vielleicht eine alte Kopie davon (die Uhr "
                    "dieses Computers zeigt " +
                    str(now) + ")";
}

std::string clockBehind(bool en, std::string_view name, std::string_view signedAt,
                        std::string_view now) {
    return en ? "this computer's clock says " + str(now) + ", before the release list " +
                    str(name) + " was signed (" + str(signedAt) +
                    "): the clock is wrong. Please set the clock and start the program again"
              : "die Uhr dieses Computers zeigt " + str(now) +
                    ", vor der Signatur der Freigabeliste " + str(name) + " (" + str(signedAt) +
                    "): die Uhr geht falsch. Bitte stellen Sie die Uhr und starten Sie das "
                    "Programm erneut";
}

}  // namespace vendor

BoxButtons boxButtons(std::string_view strLanguage) {
    // Only the exact text "EN" gives English buttons; any other value, in any case, gives German.
    if (strLanguage == "EN") return {"OK", "Cancel"};
    return {"OK", "Abbrechen"};
}

}  // namespace tolvane::text

namespace tolvane {

// The default code page is Windows-1252, the fallback Services declares.
std::string Services::fromCodePage(std::string_view bytes) { return text::fromCp1252(bytes); }
std::string Services::toCodePage(std::string_view utf8) { return text::toCp1252(utf8); }

}  // namespace tolvane
