#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tolvane {

// A failure raised by a service or by the logic: a number and a description, as the
// operations' failure handling reports them.
class Failure : public std::runtime_error {
public:
    Failure(std::int32_t number, std::string description);
    explicit Failure(std::int32_t number);  // with the standard description of the number

    std::int32_t number() const { return number_; }
    const std::string& description() const { return description_; }

private:
    std::int32_t number_;
    std::string description_;
};

// Standard descriptions of the numbers the services raise.
std::string standardDescription(std::int32_t number);

namespace err {
constexpr std::int32_t InvalidCall = 5;
constexpr std::int32_t OutOfMemory = 7;
constexpr std::int32_t BadFileNumber = 52;
constexpr std::int32_t FileNotFound = 53;
constexpr std::int32_t FileAlreadyOpen = 55;
constexpr std::int32_t FileExists = 58;
constexpr std::int32_t DiskFull = 61;
constexpr std::int32_t TooManyFiles = 67;
constexpr std::int32_t PermissionDenied = 70;
constexpr std::int32_t PathFileAccess = 75;
constexpr std::int32_t PathNotFound = 76;
constexpr std::int32_t InternetFailure = static_cast<std::int32_t>(0x800403E8u);
// A download that is not the vendor's, by its signed release list.
constexpr std::int32_t NotVendorFile = static_cast<std::int32_t>(0x800403E9u);
}  // namespace err

}  // namespace tolvane
