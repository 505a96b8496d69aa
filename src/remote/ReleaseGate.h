#pragma once

#include <string>

#include "start/Context.h"

namespace tolvane::remote {

// Fetches the vendor's release list and its signature, verifies them with the built-in key,
// refuses a list older than one seen before, and fetches and checks the version file and the
// definitions list, keeping their bytes in ctx.signing. Empty when all is well; otherwise why
// not, in the run's language. Nothing is written but the serial, and that only on success.
std::string checkRelease(Context& ctx);

// The checked bytes of a text file fetched by checkRelease.
const std::string& checkedText(Context& ctx, const std::string& urlPath);

// The list's entry for a download from this URL, or null when the list has none.
const release::Entry* entryForUrl(const Context& ctx, const std::string& url);

}  // namespace tolvane::remote
