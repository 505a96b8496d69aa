#pragma once

#include <string>
#include <string_view>

// Text crosses into Windows as UTF-16 and comes back as UTF-8; nothing else converts.
namespace tolvane::wide {

std::wstring from(std::string_view utf8);
std::string to(std::wstring_view utf16);

}  // namespace tolvane::wide
