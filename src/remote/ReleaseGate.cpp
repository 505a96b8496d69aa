#include "remote/ReleaseGate.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "remote/RemoteText.h"
#include "start/Services.h"
#include "start/Text.h"
#include "start/WindowSystem.h"

namespace tolvane::remote {
namespace {

constexpr std::size_t kListCap = 1024 * 1024;
constexpr std::size_t kSignatureCap = 1024;
const char* const kCheckedTexts[] = {"/money/rechnerversion.txt", "/money/deflist.txt"};

// The whole body as the server sent it, or nullopt when it could not be fetched whole or is
// larger than cap.
std::optional<std::string> fetchBytes(Context& ctx, const std::string& path, std::size_t cap) {
    auto& http = ctx.http;
    http.setWaitHook([&ctx] {
        ctx.windows.doEvents();
        return true;
    });
    std::optional<std::string> body;
    HINTERNET session = http.InternetOpenA(agentDownloadManager(ctx), INTERNET_OPEN_TYPE_PRECONFIG, 0);
    HINTERNET handle = session ? http.InternetOpenUrlA(session, url(ctx, path), 0) : 0;
    if (handle != 0) {
        std::string all, chunk(4096, '\0');
        for (;;) {
            std::uint32_t n = 0;
            if (!http.InternetReadFile(handle, chunk.data(), 4096, n)) break;
            if (n == 0) {
                body = std::move(all);
                break;
            }
            all.append(chunk, 0, std::min<std::uint32_t>(n, 4096));
            if (all.size() > cap) break;
        }
    }
    if (handle != 0) http.InternetCloseHandle(handle);
    if (session != 0) http.InternetCloseHandle(session);
    http.setWaitHook(nullptr);
    return body;
}

std::string says(const Context& ctx, const std::string& en, const std::string& de) {
    return ctx.english() ? en : de;
}

std::string percentDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto hexDigit = [](char c) {
            return c >= '0' && c <= '9' ? c - '0'
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                          : -1;
        };
        if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::string checkRelease(Context& ctx) {
    auto& signing = ctx.signing;
    const std::string listName = release::nameOf(release::kListPath);
    auto listBytes = fetchBytes(ctx, release::kListPath, kListCap);
    if (!listBytes)
        return says(ctx, "the release list " + listName + " could not be fetched",
                    "die Freigabeliste " + listName + " konnte nicht geladen werden");
    auto signature = fetchBytes(ctx, release::kSignaturePath, kSignatureCap);
    if (!signature)
        return says(ctx, "the release list " + listName + " has no signature",
                    "die Freigabeliste " + listName + " hat keine Signatur");
    const std::string key = release::p256PointFromSpki(release::pemToDer(signing.publicKeyPem));
    if (key.empty())
        return says(ctx, "the program's vendor key is not a P-256 public key",
                    "der Herstellerschlüssel des Programms ist kein öffentlicher P-256-Schlüssel");
    const std::string raw = release::signatureToRaw(*signature);
    if (raw.empty())
        return says(ctx, "the signature of the release list " + listName + " is malformed",
                    "die Signatur der Freigabeliste " + listName + " ist fehlerhaft");
    if (!signing.crypto->verifyP256(key, *listBytes, raw))
        return says(ctx,
                    "the release list " + listName + " is not signed with the vendor's key",
                    "die Freigabeliste " + listName +
                        " ist nicht mit dem Schlüssel des Herstellers signiert");
    std::string why;
    auto list = release::parse(*listBytes, why);
    if (!list)
        return says(ctx, "the release list " + listName + " is malformed (" + why + ")",
                    "die Freigabeliste " + listName + " ist fehlerhaft (" + why + ")");

    // An old list replayed must not bring old files back.
    const std::string stored = ReadSetting(ctx, "Settings", "ReleaseSerial", "0");
    std::uint64_t seen = 0;
    for (char c : stored) {
        if (c < '0' || c > '9' || seen > (UINT64_MAX - 9) / 10) {
            seen = UINT64_MAX;  // a damaged value admits nothing older than the highest
            break;
        }
        seen = seen * 10 + static_cast<unsigned>(c - '0');
    }
    if (list->serial < seen)
        return says(ctx,
                    "the release list " + listName + " has serial " +
                        std::to_string(list->serial) + ", older than serial " +
                        std::to_string(seen) + " seen before",
                    "die Freigabeliste " + listName + " hat die Seriennummer " +
                        std::to_string(list->serial) + ", älter als die schon gesehene " +
                        std::to_string(seen));

    std::map<std::string, std::string> texts;
    for (const char* path : kCheckedTexts) {
        const std::string name = release::nameOf(path);
        const release::Entry* entry = list->find(name);
        if (!entry)
            return says(ctx, "the file " + name + " is not in the vendor's signed release list",
                        "die Datei " + name +
                            " steht nicht in der signierten Liste des Herstellers");
        auto bytes = fetchBytes(ctx, path, kTextCap);
        if (!bytes)
            return says(ctx, "the file " + name + " could not be fetched",
                        "die Datei " + name + " konnte nicht geladen werden");
        release::Check check(*signing.crypto, *entry);
        check.add(*bytes);
        std::string verdict = check.verdict(ctx.english());
        if (!verdict.empty()) return name + ": " + verdict;
        texts[path] = std::move(*bytes);
    }

    if (list->serial > seen) WriteSetting(ctx, "Settings", "ReleaseSerial", std::to_string(list->serial));
    signing.list = std::move(*list);
    signing.texts = std::move(texts);
    return {};
}

const std::string& checkedText(Context& ctx, const std::string& urlPath) {
    return ctx.signing.texts[urlPath];
}

const release::Entry* entryForUrl(const Context& ctx, const std::string& address) {
    if (!ctx.signing.list) return nullptr;
    if (address.compare(0, ctx.vendorBase.size(), ctx.vendorBase) != 0) return nullptr;
    std::string path = address.substr(ctx.vendorBase.size());
    if (path.empty() || path.front() != '/' || path.find_first_of("?#") != std::string::npos)
        return nullptr;
    // The path holds the name in the code page it was sent in (see the download's address).
    return ctx.signing.list->find(release::nameOf(ctx.sys.fromCodePage(percentDecode(path))));
}

}  // namespace tolvane::remote
