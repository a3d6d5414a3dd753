#pragma once
// The security of files and folders that hold secrets: an explicit access
// list that gives full access to the user of this process, SYSTEM and the
// Administrators and no one else, protected from inheritance, so that the
// list of a shared parent (ProgramData lets every local user read) never
// reaches them.

#include <windows.h>

#include <vector>

#include "base/error.hpp"

namespace vesnor::platform::win {

class OwnerOnlySecurity {
public:
    // For a folder its entries are inherited by what is made inside it.
    enum class For { File, Folder };
    static base::Result<OwnerOnlySecurity> make(For what);

    // Points into this object: use it while the object lives, unmoved.
    SECURITY_ATTRIBUTES attributes();

private:
    OwnerOnlySecurity() = default;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
};

}  // namespace vesnor::platform::win
