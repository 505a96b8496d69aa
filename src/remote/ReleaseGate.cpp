/*
 * Decides whether the vendor's files may be used this run. checkRelease fetches the release list
 * and its detached signature through ctx.http, verifies the signature with the program's built-in
 * key, parses the list, and refuses it when its serial is below the stored one or it is not fresh
 * now. It then fetches each checked text, capped at its entry's size, and hashes it against that
 * entry. Only when every step passes does it store a higher serial and hand the list and texts to
 * ctx.signing, which checkedText and entryForUrl read; while ctx.signing has no list, entryForUrl
 * returns null.
 */
#include "remote/ReleaseGate.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "remote/RemoteText.h"
#include "start/Services.h"
#include "start/SettingsStore.h"
#include "start/Text.h"
#include "start/WindowSystem.h"

namespace tolvane::remote {
namespace {

// Byte caps for the list and signature bodies; a server length or a running total above them ends
// the fetch as TooLarge.
constexpr std::size_t kListCap = 1024 * 1024;
constexpr std::size_t kSignatureCap = 1024;
// The texts that are fetched and checked against the list; each path string also keys its bytes in
// ctx.signing.texts, so checkedText must be asked with the same string.
const char* const kCheckedTexts[] = {"/money/rechnerversion.txt", "/money/deflist.txt"};

// How a fetch of a whole text went.
struct Fetched {
    // Whole is the only outcome whose bytes may be used; it is also the read loop's condition, so
    // any other value set while reading ends the loop.
    enum class How { Whole, Failed, TooLarge, LengthDiffers, PastEntry, TooSlow } how;
    std::string bytes;
    // Stays -1 when no handle opened; a negative length passes both checks below as unannounced,
    // and the running count then enforces the limit.
    std::int64_t announced = -1;
};

// The whole body as the server sent it, within its time, no more than `most` bytes. With an
// entry, `most` is its size and the server's length must be the entry's.
Fetched fetchBytes(Context& ctx, const std::string& path, std::int64_t most,
                   const release::Entry* entry = nullptr) {
    using How = Fetched::How;
    auto& http = ctx.http;
    TextWait wait(ctx);
    // Failed remains when no handle could be had and the time was not yet over.
    Fetched got{How::Failed, {}};
    HINTERNET session = http.InternetOpenA(agentDownloadManager(ctx), INTERNET_OPEN_TYPE_PRECONFIG, 0);
    HINTERNET handle = session ? http.InternetOpenUrlA(session, url(ctx, path), 0) : 0;
    if (handle != 0) {
        got.announced = http.contentLength(handle);
        // With an entry, an announced length other than the entry's size is refused before any
        // byte is read.
        if (entry && got.announced >= 0 && got.announced != entry->size)
            got.how = How::LengthDiffers;
        else if (got.announced > most)
            got.how = How::TooLarge;
        else
            got.how = How::Whole;
    } else if (wait.over()) {
        got.how = How::TooSlow;
    }
    // Reading goes on in 4096-byte chunks until a read returns zero bytes, which ends the loop
    // with how still Whole.
    std::string chunk(4096, '\0');
    while (got.how == How::Whole) {
        std::uint32_t n = 0;
        // A read that fails or is attempted after the time is up counts as TooSlow rather than
        // Failed, so the message can name the time limit.
        if (wait.over() || !http.InternetReadFile(handle, chunk.data(), 4096, n)) {
            got.how = wait.over() ? How::TooSlow : How::Failed;
            break;
        }
        if (n == 0) break;
        // n is capped at the buffer's size before appending.
        got.bytes.append(chunk, 0, std::min<std::uint32_t>(n, 4096));
        // Passing most stops the loop at once: with an entry the body has outgrown the listed size
        // (PastEntry), without one it is past the cap (TooLarge). Example: most 1024 stops after
        // the first full chunk of 4096.
        if (static_cast<std::int64_t>(got.bytes.size()) > most)
            got.how = entry ? How::PastEntry : How::TooLarge;
    }
    // Both handles are closed on every path, the URL handle before its session.
    if (handle != 0) http.InternetCloseHandle(handle);
    if (session != 0) http.InternetCloseHandle(session);
    return got;
}

// Both texts are built before the choice; the run's language picks one.
std::string says(const Context& ctx, const std::string& en, const std::string& de) {
    return ctx.english() ? en : de;
}

// Why a fetch that was not whole failed; `otherwise` where the reason is not the fetch's own.
std::string fetchFailure(const Context& ctx, const Fetched& got, const std::string& name,
                         const release::Entry* entry, std::string otherwise) {
    const bool en = ctx.english();
    using How = Fetched::How;
    // LengthDiffers and PastEntry arise only from fetches given an entry, so entry is non-null
    // there; TooLarge and Failed fall to otherwise, and callers report TooLarge themselves before
    // calling.
    switch (got.how) {
        case How::TooSlow:
            return text::vendor::tooSlow(en, name, ctx.textTimeLimitMs / 1000);
        case How::LengthDiffers:
            return name + ": " + text::vendor::lengthDiffers(en, got.announced, entry->size);
        case How::PastEntry:
            return name + ": " + text::vendor::pastEntry(en, entry->size);
        default:
            return otherwise;
    }
}

}  // namespace

// Order matters: the signature is verified over the raw bytes before parse reads them, and the
// serial is compared before freshness, so a replayed list is named as old even when it has also
// expired.
std::string checkRelease(Context& ctx) {
    using How = Fetched::How;
    auto& signing = ctx.signing;
    const bool en = ctx.english();

    // An old list replayed must not bring old files back: the highest serial seen so far.
    std::int64_t seen = 0;
    // A stored serial that is not plain digits stops the check instead of being read as 0, which
    // would let any older list pass.
    if (auto stored = ctx.store.read(kApp, "Settings", "ReleaseSerial")) {
        auto serial = release::serialOf(*stored);
        if (!serial)
            return text::vendor::serialDamaged(en,
                                               ctx.store.where(kApp, "Settings", "ReleaseSerial"));
        seen = *serial;
    }

    const std::string listName = release::nameOf(release::kListPath);
    const std::string signatureName = release::nameOf(release::kSignaturePath);
    auto listBytes = fetchBytes(ctx, release::kListPath, kListCap);
    // TooLarge is handled here because fetchFailure would only give the generic message for it.
    if (listBytes.how == How::TooLarge) return text::vendor::listTooLarge(en, listName, kListCap);
    if (listBytes.how != How::Whole)
        return fetchFailure(ctx, listBytes, listName, nullptr,
                            says(ctx, "the release list " + listName + " could not be fetched",
                                 "die Freigabeliste " + listName + " konnte nicht geladen werden"));
    auto signature = fetchBytes(ctx, release::kSignaturePath, kSignatureCap);
    if (signature.how == How::TooLarge)
        return text::vendor::signatureTooLarge(en, signatureName, kSignatureCap);
    if (signature.how != How::Whole)
        return fetchFailure(ctx, signature, signatureName, nullptr,
                            says(ctx, "the release list " + listName + " has no signature",
                                 "die Freigabeliste " + listName + " hat keine Signatur"));
    // The key is rebuilt from the PEM each run: PEM to DER, then the 64-byte X || Y taken out of
    // the SubjectPublicKeyInfo; empty means the text is not of that shape.
    const std::string key = release::p256PointFromSpki(release::pemToDer(signing.publicKeyPem));
    if (key.empty())
        return says(ctx, "the program's vendor key is not a P-256 public key",
                    "der Herstellerschlüssel des Programms ist kein öffentlicher P-256-Schlüssel");
    // DER and raw r || s are both brought to the 64 bytes verifyP256 takes.
    const std::string raw = release::signatureToRaw(signature.bytes);
    if (raw.empty())
        return says(ctx, "the signature of the release list " + listName + " is malformed",
                    "die Signatur der Freigabeliste " + listName + " ist fehlerhaft");
    if (!signing.crypto->verifyP256(key, listBytes.bytes, raw))
        return says(ctx,
                    "the release list " + listName + " is not signed with the vendor's key",
                    "die Freigabeliste " + listName +
                        " ist nicht mit dem Schlüssel des Herstellers signiert");
    std::string why;
    auto list = release::parse(listBytes.bytes, why);
    if (!list)
        return says(ctx, "the release list " + listName + " is malformed (" + why + ")",
                    "die Freigabeliste " + listName + " ist fehlerhaft (" + why + ")");

    // Only a lower serial is refused; the same list fetched again passes. Example: with 7 seen, 6
    // is refused and 7 or 8 accepted.
    if (list->serial < seen)
        return says(ctx,
                    "the release list " + listName + " has serial " +
                        std::to_string(list->serial) + ", older than serial " +
                        std::to_string(seen) + " seen before",
                    "die Freigabeliste " + listName + " hat die Seriennummer " +
                        std::to_string(list->serial) + ", älter als die schon gesehene " +
                        std::to_string(seen));

    // A mirror that keeps serving the last good list is refused once it has expired.
    const std::int64_t now = ctx.sys.utcSeconds();
    switch (release::freshness(*list, now)) {
        case release::Freshness::Fresh:
            break;
        case release::Freshness::Expired:
            return text::vendor::expired(en, listName, release::formatTime(*list->expires),
                                         release::formatTime(now));
        case release::Freshness::ClockBehind:
            return text::vendor::clockBehind(en, listName, release::formatTime(*list->signedAt),
                                             release::formatTime(now));
    }

    std::map<std::string, std::string> texts;
    for (const char* path : kCheckedTexts) {
        const std::string name = release::nameOf(path);
        // The look-up uses nameOf, the same spelling parse demands of every entry, so the leading
        // slash of the path is dropped.
        const release::Entry* entry = list->find(name);
        if (!entry)
            return says(ctx, "the file " + name + " is not in the vendor's signed release list",
                        "die Datei " + name +
                            " steht nicht in der signierten Liste des Herstellers");
        // The entry's size is the byte cap, so a longer body stops as soon as it passes that size.
        auto bytes = fetchBytes(ctx, path, entry->size, entry);
        if (bytes.how != How::Whole)
            return fetchFailure(ctx, bytes, name, entry,
                                says(ctx, "the file " + name + " could not be fetched",
                                     "die Datei " + name + " konnte nicht geladen werden"));
        // No readBack: the bytes are in memory and add hashes them directly.
        release::Check check(*signing.crypto, *entry);
        check.add(bytes.bytes);
        std::string verdict = check.verdict(en);
        if (!verdict.empty()) return name + ": " + verdict;
        // Kept in the local map until every text has passed, so a failure leaves ctx.signing
        // untouched.
        texts[path] = std::move(bytes.bytes);
    }

    // Written only after all checks and only when higher, so a failed run or an equal serial
    // writes nothing.
    if (list->serial > seen)
        WriteSetting(ctx, "Settings", "ReleaseSerial", std::to_string(list->serial));
    signing.list = std::move(*list);
    signing.texts = std::move(texts);
    return {};
}

// operator[] inserts an empty string for a path that was not stored, so such a path yields empty
// text; this is also why ctx is not const.
const std::string& checkedText(Context& ctx, const std::string& urlPath) {
    return ctx.signing.texts[urlPath];
}

const release::Entry* entryForUrl(const Context& ctx, const std::string& address) {
    if (!ctx.signing.list) return nullptr;
    // The address must start with vendorBase byte for byte, and the rest must be a path beginning
    // with '/' with no query or fragment; otherwise no entry applies. Example: vendorBase +
    // "/money/a b" looks up "money/a%20b".
    if (address.compare(0, ctx.vendorBase.size(), ctx.vendorBase) != 0) return nullptr;
    std::string path = address.substr(ctx.vendorBase.size());
    if (path.empty() || path.front() != '/' || path.find_first_of("?#") != std::string::npos)
        return nullptr;
    // The name as it goes on the wire: the same bytes whatever the code page.
    return ctx.signing.list->find(release::nameOf(path));
}

}  // namespace tolvane::remote
