/*
 * Builds an access list from three SIDs and wraps it in the form that Win32 creation calls take.
 * make() copies each SID into bytes of its own, sizes and fills the list, and stores it beside a
 * descriptor that does not refer to it yet. attributes() joins the two just before use, so the
 * object can be moved freely between those calls.
 */
#include "platform/windows/owner_only_security.hpp"

#include <array>

namespace vesnor::platform::win {

namespace {

base::Error last_error() { return base::Error::from_os(static_cast<int>(GetLastError())); }

// The user this process runs as.
base::Result<std::vector<unsigned char>> process_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return last_error();
    DWORD size = 0;
    // This first call is expected to fail; it only reports the size needed, and a size left at 0
    // counts as failure below.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const BOOL ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    // Read before CloseHandle can overwrite it; it means something only when `ok` is false.
    const base::Error error = last_error();
    CloseHandle(token);
    if (!ok) return error;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(sid);
    // The SID lies inside `buffer`, which ends with this function, so its bytes are copied out.
    return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

base::Result<std::vector<unsigned char>> well_known_sid(WELL_KNOWN_SID_TYPE type) {
    std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return last_error();
    // Trimmed to the real length, because allow_only() works out the list's size from the vectors'
    // sizes.
    sid.resize(size);
    return sid;
}

// An access list that allows everything to each of `sids` and nothing to anyone else.
base::Result<std::vector<unsigned char>> allow_only(const std::array<std::vector<unsigned char>, 3>& sids, DWORD inherit) {
    DWORD size = sizeof(ACL);
    // An entry's structure already counts the SID's first DWORD, so that is taken off once.
    // SYSTEM's 12-byte SID needs 12 - 4 + 12 = 20 bytes; a size too small would make adding an
    // entry fail.
    for (const auto& sid : sids) size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + static_cast<DWORD>(sid.size());
    std::vector<unsigned char> acl(size);
    auto* list = reinterpret_cast<ACL*>(acl.data());
    if (!InitializeAcl(list, size, ACL_REVISION)) return last_error();
    for (const auto& sid : sids) {
        // The call takes a non-const pointer but only copies the SID into the list.
        auto* entry = const_cast<unsigned char*>(sid.data());
        if (!AddAccessAllowedAceEx(list, ACL_REVISION, inherit, FILE_ALL_ACCESS, entry)) return last_error();
    }
    return acl;
}

}  // namespace

base::Result<OwnerOnlySecurity> OwnerOnlySecurity::make(For what) {
    auto user = process_user_sid();
    if (!user) return user.error();
    auto system = well_known_sid(WinLocalSystemSid);
    if (!system) return system.error();
    auto admins = well_known_sid(WinBuiltinAdministratorsSid);
    if (!admins) return admins.error();
    // Files and folders made inside the folder both inherit the entries; a file has nothing to
    // pass on.
    const DWORD inherit = what == For::Folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
    auto acl = allow_only({std::move(*user), std::move(*system), std::move(*admins)}, inherit);
    if (!acl) return acl.error();

    OwnerOnlySecurity security;
    security.acl_ = std::move(*acl);
    if (!InitializeSecurityDescriptor(&security.descriptor_, SECURITY_DESCRIPTOR_REVISION)) return last_error();
    return security;
}

SECURITY_ATTRIBUTES OwnerOnlySecurity::attributes() {
    // The descriptor is filled here, not in make(): it holds a pointer to the list.
    SetSecurityDescriptorDacl(&descriptor_, TRUE, reinterpret_cast<ACL*>(acl_.data()), FALSE);
    SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    // The last FALSE keeps child processes from inheriting a handle made with these attributes.
    return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
}

}  // namespace vesnor::platform::win
