// The buffered file table both rings write through, over a file in memory that can be made to
// fail after a number of bytes, as a full disk does.
#include <gtest/gtest.h>

#include <memory>

#include "start/FileTable.h"

namespace tolvane {
namespace {

struct MemoryFile {
    std::string bytes;
    std::size_t room = std::string::npos;  // bytes the disk takes in all
    int appends = 0;
    bool closed = false;
    bool failClose = false;
};

struct MemoryOps {
    using Handle = MemoryFile*;
    std::size_t append(MemoryFile* f, const char* data, std::size_t size) {
        ++f->appends;
        const std::size_t free = f->room > f->bytes.size() ? f->room - f->bytes.size() : 0;
        if (free == 0) throw Failure(err::DiskFull);
        const std::size_t n = std::min(size, free);  // a short write, then the failure
        f->bytes.append(data, n);
        return n;
    }
    std::int64_t size(MemoryFile* f) { return static_cast<std::int64_t>(f->bytes.size()); }
    void truncate(MemoryFile* f, std::int64_t size) noexcept {
        f->bytes.resize(static_cast<std::size_t>(size));
    }
    void close(MemoryFile* f) {
        f->closed = true;
        if (f->failClose) throw Failure(err::PathFileAccess);
    }
};

using Table = FileTable<MemoryOps>;
constexpr std::size_t kBuffer = Table::kBuffer;

TEST(FileTable, SmallWritesReachTheDiskInBufferSizedPiecesAndAllOfThemAtTheClose) {
    MemoryFile f;
    Table files;
    files.adopt(1, &f);
    for (int i = 0; i < 16; ++i) files.write(1, std::string(4096, static_cast<char>('a' + i)));
    EXPECT_EQ(f.appends, 0) << "16 chunks of 4096 fill the buffer exactly";
    files.write(1, "x");
    EXPECT_EQ(f.appends, 1);
    EXPECT_EQ(f.bytes.size(), kBuffer);
    files.close(1);
    EXPECT_TRUE(f.closed);
    EXPECT_EQ(f.bytes.size(), kBuffer + 1);
    EXPECT_EQ(f.bytes.back(), 'x');
    EXPECT_FALSE(files.isOpen(1));
    files.close(1);  // a number not open: nothing happens
}

TEST(FileTable, AFailedWriteIsUndoneSoTheRetryAddsTheBytesOnce) {
    struct Case {
        const char* what;
        std::size_t first, room, failing, retry;
    };
    for (const Case& c : std::vector<Case>{
             {"a large write that fails part way", 1000, 1000 + kBuffer / 2, 3 * kBuffer, 5000},
             {"a small write whose flush fails part way", kBuffer - 10, kBuffer / 2, 100, 50},
         }) {
        SCOPED_TRACE(c.what);
        MemoryFile f;
        Table files;
        files.adopt(3, &f);
        files.write(3, std::string(c.first, 'a'));
        f.room = c.room;
        EXPECT_THROW(files.write(3, std::string(c.failing, 'b')), Failure);
        f.room = std::string::npos;
        files.write(3, std::string(c.retry, 'c'));
        files.close(3);
        const std::string written = f.bytes;
        // Every byte of the first write, none of the failed one, the retry once.
        EXPECT_EQ(written, std::string(c.first, 'a') + std::string(c.retry, 'c'));
    }
}

TEST(FileTable, ACloseThatCannotWriteFailsAndFreesTheNumber) {
    MemoryFile f;
    Table files;
    files.adopt(2, &f);
    files.write(2, "pending");
    f.room = 0;
    EXPECT_THROW(files.close(2), Failure);
    EXPECT_TRUE(f.closed) << "the handle is let go even when its bytes are lost";
    EXPECT_FALSE(files.isOpen(2));

    MemoryFile g;
    g.failClose = true;
    files.adopt(2, &g);
    EXPECT_THROW(files.close(2), Failure);
    EXPECT_FALSE(files.isOpen(2));
}

TEST(FileTable, NumbersAreCheckedAndHandedOutFromOne) {
    Table files;
    MemoryFile a, b;
    EXPECT_EQ(files.freeFile(), 1);
    files.adopt(1, &a);
    EXPECT_EQ(files.freeFile(), 2);
    struct Case {
        int number;
        std::int32_t error;
    };
    for (const Case& c : std::vector<Case>{{0, err::BadFileNumber},
                                           {512, err::BadFileNumber},
                                           {1, err::FileAlreadyOpen}}) {
        try {
            files.checkFree(c.number);
            ADD_FAILURE() << c.number << " was taken";
        } catch (const Failure& e) {
            EXPECT_EQ(e.number(), c.error) << c.number;
        }
    }
    files.checkFree(511);
    EXPECT_THROW(files.write(2, "x"), Failure);
    // Released, the file stays open for its holder; the bytes are written.
    files.write(1, "held");
    auto handle = files.release(1);
    ASSERT_TRUE(handle);
    EXPECT_EQ(*handle, &a);
    EXPECT_FALSE(a.closed);
    EXPECT_EQ(a.bytes, "held");
    EXPECT_FALSE(files.release(1));
    // What is still open at the end is written and closed.
    {
        Table last;
        last.adopt(5, &b);
        last.write(5, "end");
    }
    EXPECT_EQ(b.bytes, "end");
    EXPECT_TRUE(b.closed);
}

}  // namespace
}  // namespace tolvane
