/*
 * Turns a Windows error code into a Failure the program knows. numberFor picks the number, and
 * systemMessage fetches the system's text for the code and fills its inserts with the quoted
 * subject. failureFor then joins the standard description of that number with that text. raiseLast
 * reads the calling thread's last error and throws that Failure, so it must run before any other
 * call can change the last error.
 */
#include "platform/win32/Win32Errors.h"

#include <windows.h>

#include "platform/win32/Wide.h"

namespace tolvane::win32 {

// Only ERROR_FILE_NOT_FOUND and the two exists codes take the caller's numbers; every code not
// listed becomes PathFileAccess.
std::int32_t numberFor(unsigned long code, std::int32_t notFound, std::int32_t exists) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
            return notFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_DIRECTORY:
            return err::PathNotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_CURRENT_DIRECTORY:
            return err::PermissionDenied;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return exists;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_FILE_TOO_LARGE:
            return err::DiskFull;
        case ERROR_TOO_MANY_OPEN_FILES:
            return err::TooManyFiles;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return err::OutOfMemory;
        default:
            return err::PathFileAccess;
    }
}

std::string systemMessage(unsigned long code, const std::string& subject) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // n is the length without the terminator and 0 when the system has no text for the code, which
    // leaves text empty.
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    // Trailing line breaks, spaces and periods are cut, since failureFor puts this text after a
    // colon.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    if (text.empty()) return "system error " + std::to_string(code);
    // Inserts are %1 to %99, each maybe with a format between exclamation marks; %% and %n
    // stand for themselves.
    const std::wstring insert = subject.empty() ? L"\"?\"" : L"\"" + wide::from(subject) + L"\"";
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // For "%12!s! x" both digits are consumed, i jumps to the closing '!', and one insert is
        // written. In "%%" the first '%' is not followed by a digit, so both characters are
        // copied.
        if (text[i] == L'%' && i + 1 < text.size() && text[i + 1] >= L'1' && text[i + 1] <= L'9') {
            i += 1;
            while (i + 1 < text.size() && text[i + 1] >= L'0' && text[i + 1] <= L'9') ++i;
            if (i + 1 < text.size() && text[i + 1] == L'!') {
                const std::size_t close = text.find(L'!', i + 2);
                if (close != std::wstring::npos) i = close;
            }
            out += insert;
        } else {
            out += text[i];
        }
    }
    return wide::to(out);
}

Failure failureFor(unsigned long code, std::int32_t number, const std::string& subject) {
    return Failure(number, standardDescription(number) + ": " + systemMessage(code, subject));
}

void raiseLast(std::int32_t notFound, std::int32_t exists, const std::string& subject) {
    const DWORD code = GetLastError();
    throw failureFor(code, numberFor(code, notFound, exists), subject);
}

}  // namespace tolvane::win32
