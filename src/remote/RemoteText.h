#pragma once

#include <cstdint>
#include <string>

#include "start/Context.h"

// The three small text exchanges with the vendor's server. They share the transfer state of
// the context (hSession, hUrl, strBuffer, strResult, lngBytesRead).
namespace tolvane::remote {

// No text exchange reads more than this; a hostile server cannot fill the memory.
inline constexpr std::size_t kTextCap = 64 * 1024;

std::string agentDownloadManager(Context& ctx);  // "Tolvane DownloadManager v.3.2"
std::string agentMail(Context& ctx);             // "Tolvane Rechner/quarnel v.3.2"
std::string url(Context& ctx, const std::string& path);

// A text exchange under way: while it waits on the network the windows stay alive (the wait
// window's Cancel acts), and past the context's time limit the wait is given up, so that a
// server trickling just above the minimum rate cannot hold the start for hours.
class TextWait {
  public:
    explicit TextWait(Context& ctx);
    ~TextWait();
    TextWait(const TextWait&) = delete;
    TextWait& operator=(const TextWait&) = delete;
    // Whether the time is up; once it is, it stays up.
    bool over();

  private:
    Context& ctx_;
    std::int64_t end_;
    bool over_ = false;
};

// Reads 8 bytes at a time until a read delivers nothing, yielding before each read, between
// the opening steps and while a read waits on the network. Returns the whole body decoded; leaves strResult empty.
std::string readUntilEmpty(Context& ctx, const std::string& agent, const std::string& url);

// One read of up to 8 bytes, appended (decoded) to strResult. No yields but while the read
// waits on the network.
void readCountedSingle(Context& ctx, const std::string& agent, const std::string& url);

// One read of up to 8 bytes into strBuffer; returns what this read delivered (raw bytes),
// and whether the URL could be opened. strResult and lngBytesRead are not touched.
struct SingleRead {
    bool opened = false;
    std::string delivered;
};
SingleRead readOnce(Context& ctx, const std::string& agent, const std::string& url);

}  // namespace tolvane::remote
