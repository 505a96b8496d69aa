#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "start/Failure.h"

namespace tolvane {

// The binary files a ring writes by number, the same on every platform: small writes are
// gathered in a 64 KiB buffer per file (a download writes 4096 bytes at a time, and a system
// call per chunk costs more than the copy), so a failure to write may surface at a later
// write or at the close, which then fails. A write that fails leaves the file as it was, so
// that the caller's retry adds the bytes once, not a piece of them twice.
//
// Ops holds the ring's system calls:
//   Handle                                        an open file
//   std::size_t append(Handle, const char*, std::size_t)
//                                                 writes at the end; at least one byte, or
//                                                 throws Failure
//   std::int64_t size(Handle)                     the file's size, -1 when unknown
//   void truncate(Handle, std::int64_t) noexcept  cuts the file back to a size
//   void close(Handle)                            throws Failure; the handle is gone either way
template <typename Ops>
class FileTable {
public:
    using Handle = typename Ops::Handle;
    static constexpr std::size_t kBuffer = 64 * 1024;
    static constexpr int kHighest = 511;

    explicit FileTable(Ops ops = {}) : ops_(std::move(ops)) {}
    FileTable(const FileTable&) = delete;
    FileTable& operator=(const FileTable&) = delete;
    ~FileTable() {
        for (auto& [number, file] : files_) {
            try {
                flush(file);
            } catch (const Failure&) {
            }
            try {
                ops_.close(file.handle);
            } catch (const Failure&) {
            }
        }
    }

    int freeFile() const {
        for (int n = 1; n <= kHighest; ++n)
            if (!files_.count(n)) return n;
        throw Failure(err::TooManyFiles);
    }

    // Before a file is opened for the number: fails for a number that cannot take it.
    void checkFree(int number) const {
        if (number < 1 || number > kHighest) throw Failure(err::BadFileNumber);
        if (files_.count(number)) throw Failure(err::FileAlreadyOpen);
    }

    void adopt(int number, Handle handle) {
        OpenFile& file = files_[number];
        file.handle = handle;
        file.pending.reserve(kBuffer);
    }

    bool isOpen(int number) const { return files_.count(number) != 0; }

    void write(int number, std::string_view bytes) {
        OpenFile& file = opened(number);
        if (file.pending.size() + bytes.size() <= kBuffer) {
            file.pending += bytes;
            return;
        }
        // A failure leaves these bytes out, so writing them again is the retry.
        flush(file);
        if (bytes.size() < kBuffer) {
            file.pending += bytes;
            return;
        }
        const std::int64_t before = ops_.size(file.handle);
        try {
            appendAll(file.handle, bytes);
        } catch (const Failure&) {
            if (before >= 0) ops_.truncate(file.handle, before);
            throw;
        }
    }

    // Writes what is buffered and takes the file out of the table, open: the caller closes or
    // keeps the handle. Empty when the number is not open. When the buffered bytes cannot be
    // written the handle is closed and the failure raised; the number is free either way.
    std::optional<Handle> release(int number) {
        auto it = files_.find(number);
        if (it == files_.end()) return std::nullopt;
        OpenFile file = std::move(it->second);
        files_.erase(it);
        try {
            flush(file);
        } catch (const Failure&) {
            try {
                ops_.close(file.handle);
            } catch (const Failure&) {
            }
            throw;
        }
        return file.handle;
    }

    // Writes what is buffered for an open file; its handle, for what the ring does next.
    Handle flushed(int number) {
        OpenFile& file = opened(number);
        flush(file);
        return file.handle;
    }

    // The handle of an open file; bytes still buffered are not in it yet.
    Handle handleOf(int number) { return opened(number).handle; }

    // Nothing happens for a number that is not open.
    void close(int number) {
        if (auto handle = release(number)) ops_.close(*handle);
    }

    Ops& ops() { return ops_; }

private:
    struct OpenFile {
        Handle handle{};
        std::string pending;  // written bytes not yet handed to the system
    };

    OpenFile& opened(int number) {
        auto it = files_.find(number);
        if (it == files_.end()) throw Failure(err::BadFileNumber);
        return it->second;
    }

    void appendAll(Handle handle, std::string_view bytes) {
        while (!bytes.empty()) bytes.remove_prefix(ops_.append(handle, bytes.data(), bytes.size()));
    }

    void flush(OpenFile& file) {
        std::size_t done = 0;
        try {
            while (done < file.pending.size())
                done += ops_.append(file.handle, file.pending.data() + done,
                                    file.pending.size() - done);
        } catch (...) {
            file.pending.erase(0, done);  // what is left is tried again by the next flush
            throw;
        }
        file.pending.clear();
    }

    Ops ops_;
    std::map<int, OpenFile> files_;  // by file number
};

}  // namespace tolvane
