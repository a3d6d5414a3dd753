#pragma once
// Makes the entries of a folder undeletable while the value lives. Linux: a
// read-only folder for an ordinary user, the immutable attribute for root
// (which permissions do not stop). Windows: each entry held open without
// delete sharing, as a program using its files holds them. `ok()` is false
// where this does not work.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vesnor::testing {

class UndeletableEntries {
public:
    explicit UndeletableEntries(std::filesystem::path folder);
    ~UndeletableEntries();
    UndeletableEntries(const UndeletableEntries&) = delete;
    UndeletableEntries& operator=(const UndeletableEntries&) = delete;

    bool ok() const { return ok_; }

private:
    std::filesystem::path folder_;
    bool ok_ = false;
    bool immutable_ = false;              // Linux, as root
    std::vector<std::intptr_t> held_;     // Windows
};

}  // namespace vesnor::testing
