/*
 * Builds the failures that services and the logic raise from a number and a description, taking
 * the description from a fixed table when only the number is given.
 */
#include "start/Failure.h"

namespace tolvane {

// The base class is built before the members, so it copies the description before description_
// takes it by move.
Failure::Failure(std::int32_t number, std::string description)
    : std::runtime_error(description), number_(number), description_(std::move(description)) {}

Failure::Failure(std::int32_t number) : Failure(number, standardDescription(number)) {}

std::string standardDescription(std::int32_t number) {
    switch (number) {
        case err::InvalidCall: return "Invalid procedure call or argument";
        case err::OutOfMemory: return "Out of memory";
        case err::BadFileNumber: return "Bad file name or number";
        case err::FileNotFound: return "File not found";
        case err::FileAlreadyOpen: return "File already open";
        case err::FileExists: return "File already exists";
        case err::DiskFull: return "Disk full";
        case err::TooManyFiles: return "Too many files";
        case err::PermissionDenied: return "Permission denied";
        case err::PathFileAccess: return "Path/File access error";
        case err::PathNotFound: return "Path not found";
        // Every number outside the table falls here, including InternetFailure and NotVendorFile.
        default: return "Application-defined or object-defined error";
    }
}

}  // namespace tolvane
