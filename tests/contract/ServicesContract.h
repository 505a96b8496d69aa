#pragma once

// The promises every platform ring's services keep, checked against the fake, the POSIX ring
// and the Win32 ring. Each ring links ServicesContractTest.cpp with its own Ring.

#include <memory>
#include <optional>
#include <string>

#include "start/Services.h"

namespace tolvane::contract {

// One ring's disk for one test.
class Ring {
public:
    virtual ~Ring() = default;
    // A fresh, empty folder in the Windows form, without a trailing backslash.
    virtual std::string folder() const = 0;
    // A copy of the program on this profile; each call makes another, on the same disk.
    virtual std::unique_ptr<Services> copy() = 0;
    // The disk as another program sees it.
    virtual void plant(const std::string& path, const std::string& bytes) = 0;
    virtual void plantFolder(const std::string& path) = 0;
    virtual std::optional<std::string> read(const std::string& path) const = 0;  // no file: none
    // The separator a person on this platform reads in a path.
    virtual char separator() const = 0;
    // Whether an open file can be read back from another thread (readerOf).
    virtual bool readsBack() const { return true; }
    // Whether the calling thread runs as low as a reader's giveWay puts it.
    virtual bool belowOthers() const { return false; }
};

std::unique_ptr<Ring> makeRing();

}  // namespace tolvane::contract
