#include "remote/RemoteText.h"

#include "start/Failure.h"
#include "start/Services.h"
#include "start/Text.h"
#include "start/WindowSystem.h"

namespace tolvane::remote {
namespace {

std::uint32_t readIntoBuffer(Context& ctx) {
    std::uint32_t delivered = 0;
    ctx.http.InternetReadFile(ctx.hUrl, ctx.strBuffer.data(), 8, delivered);
    if (delivered > 8) delivered = 8;  // a client must never claim more than it was given room for
    return delivered;
}

void close(Context& ctx) {
    ctx.http.InternetCloseHandle(ctx.hUrl);
    ctx.http.InternetCloseHandle(ctx.hSession);
}

// The session of an exchange that has no failure handling of its own. An HTTP client that
// cannot be loaded opens none, so the exchange reads nothing, as with any session that
// cannot be opened; the definitions list step, which comes first, has told the user why.
HINTERNET openSession(Context& ctx, const std::string& agent) {
    try {
        return ctx.http.InternetOpenA(agent, INTERNET_OPEN_TYPE_PRECONFIG, 0);
    } catch (const Failure&) {
        return 0;
    }
}

}  // namespace

TextWait::TextWait(Context& ctx) : ctx_(ctx), end_(ctx.sys.tickCount() + ctx.textTimeLimitMs) {
    // What the reads deliver does not change; a wait only ends sooner.
    ctx.http.setWaitHook([this] {
        ctx_.windows.doEvents();
        return !over();
    });
}

TextWait::~TextWait() { ctx_.http.setWaitHook(nullptr); }

bool TextWait::over() {
    if (!over_) over_ = ctx_.sys.tickCount() >= end_;
    return over_;
}

std::string agentDownloadManager(Context& ctx) {
    auto f = ctx.sys.programFacts();
    return "Tolvane DownloadManager v." + std::to_string(f.major) + "." + std::to_string(f.minor);
}

std::string agentMail(Context& ctx) {
    auto f = ctx.sys.programFacts();
    return "Tolvane Rechner/quarnel v." + std::to_string(f.major) + "." + std::to_string(f.minor);
}

std::string url(Context& ctx, const std::string& path) { return ctx.vendorBase + path; }

std::string readUntilEmpty(Context& ctx, const std::string& agent, const std::string& address) {
    ctx.windows.doEvents();
    TextWait wait(ctx);
    ctx.hSession = ctx.http.InternetOpenA(agent, INTERNET_OPEN_TYPE_PRECONFIG, 0);
    ctx.windows.doEvents();
    ctx.hUrl = ctx.http.InternetOpenUrlA(ctx.hSession, address, 0);
    ctx.windows.doEvents();

    // Decoded as a whole, so that a character of a multi-byte code page split between two
    // reads still reads as one.
    std::string collected;
    ctx.strResult = " ";
    while (!ctx.strResult.empty()) {
        ctx.windows.doEvents();
        // Past the time the list ends as a failed read ends it.
        std::uint32_t n = wait.over() ? 0 : readIntoBuffer(ctx);
        ctx.lngBytesRead = static_cast<std::int32_t>(n);
        ctx.strResult = ctx.strBuffer.substr(0, n);
        collected += ctx.strResult;
        if (collected.size() >= kTextCap) ctx.strResult.clear();
    }
    close(ctx);
    return ctx.sys.fromCodePage(collected);
}

void readCountedSingle(Context& ctx, const std::string& agent, const std::string& address) {
    TextWait wait(ctx);
    ctx.hSession = openSession(ctx, agent);
    ctx.hUrl = ctx.http.InternetOpenUrlA(ctx.hSession, address, 0);
    std::uint32_t n = readIntoBuffer(ctx);
    ctx.lngBytesRead = static_cast<std::int32_t>(n);
    ctx.strResult += ctx.sys.fromCodePage(std::string_view(ctx.strBuffer).substr(0, n));
    close(ctx);
}

SingleRead readOnce(Context& ctx, const std::string& agent, const std::string& address) {
    SingleRead r;
    TextWait wait(ctx);
    ctx.hSession = openSession(ctx, agent);
    ctx.hUrl = ctx.http.InternetOpenUrlA(ctx.hSession, address, 0);
    r.opened = ctx.hUrl != 0;
    std::uint32_t n = readIntoBuffer(ctx);
    r.delivered = ctx.strBuffer.substr(0, n);
    close(ctx);
    return r;
}

}  // namespace tolvane::remote
