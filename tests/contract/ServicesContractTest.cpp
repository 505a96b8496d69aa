// What every ring's services promise the logic, one table for all: the fake, the POSIX ring
// and the Win32 ring each run these cases against their own disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ServicesContract.h"
#include "remote/DefList.h"
#include "start/Failure.h"

namespace tolvane::contract {
namespace {

// Takes the text after the last backslash; a path with no backslash makes rfind return npos, which
// wraps to 0 when one is added, so the whole path comes back.
std::string nameOf(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

// Runs f and returns the number of the Failure it throws, or 0 when f returns normally; any other
// exception passes on to the test.
template <typename F>
std::int32_t failureNumber(F f) {
    try {
        f();
    } catch (const Failure& e) {
        return e.number();
    }
    return 0;
}

// Each test gets a fresh ring and an empty folder. ring is declared before dir, so dir is filled
// from a ring that already exists; swapping the two fields would call folder() on a null pointer.
class ServicesContract : public ::testing::Test {
protected:
    std::unique_ptr<Ring> ring = makeRing();
    const std::string dir = ring->folder();
    // folder() has no trailing backslash, so one is added here.
    std::string at(const std::string& name) const { return dir + "\\" + name; }
    // Reads through the ring, as another program sees the disk, not through a copy under test.
    bool exists(const std::string& name) const { return ring->read(at(name)).has_value(); }
};

TEST_F(ServicesContract, APartIsHeldFromItsMakingUntilItsCommit) {
    auto sys = ring->copy();
    auto other = ring->copy();
    const std::string target = at("Zins Größe.cls");
    ring->plant(target, "OLD");
    // A leftover in the name form the program uses, with no copy holding it; the clean-up below
    // must take it.
    ring->plant(at(".Zins Größe.cls.part-deadbeef"), "left by a killed run");

    const std::string part = sys->openPartFile(target, 1);
    // The part sits hidden in the target's own folder: "." followed by the target's name and
    // ".part-"; rfind(…, 0) == 0 checks that prefix.
    EXPECT_EQ(part.rfind(at(".Zins Größe.cls.part-"), 0), 0u) << part;
    EXPECT_TRUE(isPartFileName(nameOf(part))) << part;
    // Two parts for the same target must get different names.
    const std::string second = sys->openPartFile(target, 2);
    EXPECT_NE(second, part);
    sys->writeBytes(1, "NEW");
    sys->closeFile(1);

    // Another copy's clean-up, between our close and our commit.
    other->removeStaleParts(target);
    EXPECT_FALSE(exists(".Zins Größe.cls.part-deadbeef"));
    EXPECT_TRUE(ring->read(part)) << "a closed part not yet committed was taken";
    EXPECT_TRUE(ring->read(second)) << "a part being written was taken";
    EXPECT_EQ(ring->read(target), "OLD");

    // The commit replaces the target and the part's name is gone, so committing the same part
    // again fails with FileNotFound.
    sys->commitFile(part, target);
    EXPECT_EQ(ring->read(target), "NEW");
    EXPECT_FALSE(ring->read(part));
    EXPECT_EQ(failureNumber([&] { sys->commitFile(part, target); }), err::FileNotFound);

    // Our own part goes by its name, held or not.
    sys->closeFile(2);
    sys->deleteFiles(second);
    EXPECT_FALSE(ring->read(second));

    // A copy that ends leaves its parts to the next clean-up.
    std::string orphan;
    {
        auto third = ring->copy();
        orphan = third->openPartFile(target, 1);
        third->closeFile(1);
    }
    other->removeStaleParts(target);
    EXPECT_FALSE(ring->read(orphan));
    EXPECT_EQ(ring->read(target), "NEW");
}

TEST_F(ServicesContract, AFolderLosesTheLeftoversOfEveryFileAndNothingElse) {
    struct Case {
        const char* name;
        bool goes;
    };
    // By this table, a short suffix such as "abc" is kept while six characters or more goes; the
    // name needs a leading dot and a file name before ".part-", and ".partial-" does not count.
    const std::vector<Case> cases = {
        {".manual.pdf.part-a1B2c3", true},
        {".Handbuch Größe.pdf.part-a1b2c3", true},
        {".zins.cls.part-killed-long", true},
        {".a.part-b.part-XXXXXX", true},
        {".notes.txt", false},
        {".zins.cls.part-abc", false},    // not a name the program makes
        {".part-abcdef", false},          // no file's name
        {"zins.cls.part-abcdef", false},  // not hidden
        {".zins.cls.partial-abcdef", false},
    };
    for (const Case& c : cases) ring->plant(at(c.name), "half");
    // A folder named like a part, and what is inside it, must survive, because only files count as
    // leftovers.
    ring->plantFolder(at(".dir.cls.part-abcdef"));
    ring->plant(at(".dir.cls.part-abcdef\\inside"), "kept");
    // Parts still in use: ours being written, another copy's closed and not yet committed.
    auto sys = ring->copy();
    auto other = ring->copy();
    const std::string ours = sys->openPartFile(at("a.pdf"), 1);
    const std::string theirs = other->openPartFile(at("b.pdf"), 1);
    other->closeFile(1);

    // The folder is given with a trailing backslash here and without one further down; both forms
    // must work.
    sys->removeStalePartsIn(dir + "\\");
    for (const Case& c : cases) EXPECT_EQ(exists(c.name), !c.goes) << c.name;
    EXPECT_TRUE(ring->read(ours));
    EXPECT_TRUE(ring->read(theirs));
    EXPECT_EQ(ring->read(at(".dir.cls.part-abcdef\\inside")), "kept");

    // Once the other copy is gone its part is a leftover too; a folder that is not there is
    // no failure.
    other.reset();
    sys->removeStalePartsIn(dir);
    EXPECT_FALSE(ring->read(theirs));
    EXPECT_TRUE(ring->read(ours));
    // Nothing is checked here; the test fails only if this call throws.
    sys->removeStalePartsIn(at("no such folder"));
}

TEST_F(ServicesContract, FirstMatchOfFoldersAndPatterns) {
    ring->plantFolder(at("empty"));
    ring->plantFolder(at("full"));
    ring->plant(at("full\\Zins.cls"), "z");
    ring->plantFolder(at("full\\Unter"));
    ring->plantFolder(at("plain"));
    ring->plant(at("plain\\noext"), "n");
    struct Case {
        const char* pattern;
        int attributes;
        const char* first;
    };
    auto sys = ring->copy();
    // By these rows, a trailing backslash with Directory gives "." for a folder that exists. With
    // Normal it lists only the files inside, so "Unter" never matches. Matching ignores case, "?"
    // stands for one character, and "*.*" also matches "noext". An empty result means no match.
    for (const Case& c : std::vector<Case>{
             // A folder itself: "." when it exists, also when it is empty.
             {"empty\\", attr::Directory, "."},
             {"full\\", attr::Directory, "."},
             {"missing\\", attr::Directory, ""},
             {"empty\\", attr::Normal, ""},
             {"full\\", attr::Normal, "Zins.cls"},
             {"empty", attr::Directory, "empty"},
             {"empty", attr::Normal, ""},
             {"full\\*.CLS", attr::Normal, "Zins.cls"},
             {"full\\z?ns.cls", attr::Normal, "Zins.cls"},
             {"full\\*.*", attr::Normal, "Zins.cls"},
             {"full\\unter", attr::Normal, ""},
             {"full\\unter", attr::Directory, "Unter"},
             {"plain\\*.*", attr::Normal, "noext"},  // every name, with a dot or without
             {"missing\\*.*", attr::Directory, ""},
         })
        EXPECT_EQ(sys->firstMatch(at(c.pattern), c.attributes), c.first)
            << c.pattern << " attributes " << c.attributes;
}

TEST_F(ServicesContract, EveryPlainNameIsWrittenAndFoundAsItself) {
    auto sys = ring->copy();
    // "CONSOLE.cls", "nul2" and "com10.cls" are close to the Windows device names CON, NUL and
    // COM1–COM9 but are not device names, so they must be stored as ordinary files.
    const std::vector<std::string> names = {
        "Zins.cls", "Größe ü.pdf", "a b.cls", "x.y.z", "CONSOLE.cls", "nul2", "com10.cls", "Ω",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The program's own name rule must accept each name; otherwise the rest of the loop would
        // test nothing.
        ASSERT_TRUE(isPlainFileName(name));
        const std::string part = sys->openPartFile(at(name), 1);
        // Each file holds its own name as its bytes, so a file written under the wrong name shows
        // up in the check at the end.
        sys->writeBytes(1, name);
        sys->closeFile(1);
        sys->commitFile(part, at(name));
        // firstMatch must return the name exactly as written, with its case and its non-ASCII
        // characters.
        EXPECT_EQ(sys->firstMatch(at(name), attr::Normal), name);
    }
    for (const std::string& name : names) EXPECT_EQ(ring->read(at(name)), name) << name;
}

TEST_F(ServicesContract, FailuresCarryTheirNumbers) {
    auto sys = ring->copy();
    ring->plantFolder(at("there"));
    ring->plant(at("file"), "f");
    // Number 7 stays open so that the case "open a taken number" meets FileAlreadyOpen.
    sys->openBinary(at("open"), 7);
    struct Case {
        const char* what;
        std::function<void()> op;
        std::int32_t number;
    };
    // Numbers 0 and 512 both lie outside the file numbers that can be opened, and both give
    // BadFileNumber.
    for (const Case& c : std::vector<Case>{
             {"make a folder that exists", [&] { sys->makeFolder(at("there")); },
              err::PathFileAccess},
             {"make a folder in none", [&] { sys->makeFolder(at("no\\such")); },
              err::PathNotFound},
             {"copy a missing file", [&] { sys->copyFile(at("missing"), at("x")); },
              err::FileNotFound},
             {"copy into no folder", [&] { sys->copyFile(at("file"), at("no\\such\\x")); },
              err::PathNotFound},
             {"move a missing file", [&] { sys->moveFile(at("missing"), at("x")); },
              err::FileNotFound},
             {"delete what is not there", [&] { sys->deleteFiles(at("*.none")); },
              err::FileNotFound},
             {"open in no folder", [&] { sys->openBinary(at("no\\such\\f"), 1); },
              err::PathNotFound},
             {"open as number 0", [&] { sys->openBinary(at("f0"), 0); }, err::BadFileNumber},
             {"open as number 512", [&] { sys->openBinary(at("f512"), 512); },
              err::BadFileNumber},
             {"open a taken number", [&] { sys->openBinary(at("again"), 7); },
              err::FileAlreadyOpen},
             {"write to no open file", [&] { sys->writeBytes(8, "x"); }, err::BadFileNumber},
             {"part in no folder", [&] { sys->openPartFile(at("no\\such\\f"), 2); },
              err::PathNotFound},
             {"commit a missing part", [&] { sys->commitFile(at(".x.part-abcdef"), at("x")); },
              err::FileNotFound},
         })
        EXPECT_EQ(failureNumber(c.op), c.number) << c.what;
    sys->closeFile(7);
    // Opening created an empty file. The failed reopen as number 7 left that file alone and did
    // not create "again".
    EXPECT_EQ(ring->read(at("open")), "");
    EXPECT_FALSE(ring->read(at("again")));
}

TEST_F(ServicesContract, BinaryFilesAppendByNumberExactly) {
    auto sys = ring->copy();
    ring->plant(at("data.bin"), "old|");
    std::string big(200000, 'x');
    // i * 7 cast to char runs through every byte value, including 0 and the bytes from 0x80 up, so
    // no byte value can be altered without the check seeing it.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    const int n = sys->freeFile();
    sys->openBinary(at("data.bin"), n);
    // The open number is taken, so freeFile must offer another; after the close it offers n again.
    EXPECT_NE(sys->freeFile(), n);
    // A NUL, a high byte and CR LF: any text translation would change them.
    const std::string small("\0\xfc\r\n", 4);
    sys->writeBytes(n, small);
    sys->writeBytes(n, big);  // more than any buffer holds
    for (int i = 0; i < 40; ++i) sys->writeBytes(n, std::string(4096, static_cast<char>('a' + i % 26)));
    sys->closeFile(n);
    // Opening keeps the old content, so every write lands after "old|", in the order it was made.
    // The 40 blocks come to 163840 bytes.
    std::string expected = "old|" + small + big;
    for (int i = 0; i < 40; ++i) expected += std::string(4096, static_cast<char>('a' + i % 26));
    EXPECT_EQ(ring->read(at("data.bin")), expected);
    EXPECT_EQ(sys->freeFile(), n);
}

// A keyed download's check reads the part back while it is written: the reader sees what the
// file holds (not what is still buffered), its reads never move where the writing goes on, and
// it reads on after the close and the commit.
TEST_F(ServicesContract, APartIsReadBackWhileItIsWritten) {
    auto sys = ring->copy();
    const std::string target = at("big.cls");
    const std::string part = sys->openPartFile(target, 1);
    auto reader = sys->readerOf(1);
    // A ring that cannot read back gives a null reader, and the test ends there.
    if (!ring->readsBack()) {
        EXPECT_FALSE(reader);
        return;
    }
    ASSERT_TRUE(reader);
    std::string big(300000, '\0');
    // Adding i / 251 shifts the pattern every 251 bytes, so a read from the wrong offset does not
    // repeat the same bytes.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + i / 251);
    auto readBack = [&](std::int64_t from, std::size_t size) {
        std::string bytes(size, '\0');
        // readAt returns how many bytes it read; the string is cut to that count, so a read at or
        // past the end gives "".
        bytes.resize(reader->readAt(from, bytes.data(), size));
        return bytes;
    };

    sys->writeBytes(1, "head|");
    EXPECT_EQ(readBack(0, 16), "") << "a buffered write is not in the file yet";
    // 300000 bytes push the buffer out to the file. Asking for 100 bytes more than were written
    // returns exactly what the file holds.
    sys->writeBytes(1, big);
    EXPECT_EQ(readBack(0, big.size() + 100), "head|" + big);
    sys->writeBytes(1, "tail");
    // Offset big.size() + 5 is where "tail" begins, after the five bytes of "head|". "tail" is
    // still buffered until flushFile.
    EXPECT_EQ(readBack(big.size() + 5, 16), "");
    sys->flushFile(1);
    EXPECT_EQ(readBack(big.size() + 5, 16), "tail");
    sys->closeFile(1);
    sys->commitFile(part, target);
    EXPECT_EQ(ring->read(target), "head|" + big + "tail") << "a read moved the writing";
    // The reader still reads the file after the close and the commit. big.size() + 9 is its end: 5
    // + 300000 + 4 bytes.
    EXPECT_EQ(readBack(1, 4), "ead|");
    EXPECT_EQ(readBack(big.size() + 9, 4), "");
    // Number 1 is closed now, so both calls fail.
    EXPECT_EQ(failureNumber([&] { sys->flushFile(1); }), err::BadFileNumber);
    EXPECT_EQ(failureNumber([&] { sys->readerOf(1); }), err::BadFileNumber);

    // The reading thread gives way to the program's others; the caller's stays as it was.
    const bool callerBefore = ring->belowOthers();
    bool below = false;
    std::thread([&] {
        reader->giveWay();
        below = ring->belowOthers();
    }).join();
    EXPECT_TRUE(below);
    EXPECT_EQ(ring->belowOthers(), callerBefore);
}

TEST_F(ServicesContract, DisplayPathsChangeOnlyTheSeparators) {
    auto sys = ring->copy();
    const std::string path = at("Unter Ordner\\Größe ü.pdf");
    std::string shown = sys->displayPath(path);
    // On a platform whose separator is the backslash, the replace does nothing and only the
    // equality below is checked.
    if (ring->separator() != '\\') {
        EXPECT_EQ(shown.find('\\'), std::string::npos) << shown;
    }
    std::replace(shown.begin(), shown.end(), ring->separator(), '\\');
    EXPECT_EQ(shown, path);
}

}  // namespace
}  // namespace tolvane::contract
