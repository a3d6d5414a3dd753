/*
 * Tells the tests what Windows, or Wine in its place, does where systems differ: the error codes
 * to expect, the features that are absent and the reason to give for it. Beside these answers
 * stand helpers that hold a file open, add a root certificate for a while, seal bytes for the
 * user, probe a socket and cap memory. The last part makes loopback TCP sockets that listen but
 * never accept. Handles and sockets are kept as integers, and the destructors here release what
 * their constructors acquired.
 */
#include "support/system_facts.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <dpapi.h>
#include <wincrypt.h>

#include <utility>

#include "base/error.hpp"
#include "platform/exe_replace.hpp"
#include "support/silent_listener.hpp"
#include "support/test_files.hpp"

namespace vesnor::testing::os {

const ErrorCodes& error_codes() {
    // The values are matched to the fields of ErrorCodes by position alone, so the order here must
    // follow the declaration there; that some codes repeat is no mistake of order.
    static const ErrorCodes codes{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                                  ERROR_ACCESS_DENIED,  ERROR_FILE_EXISTS,    ERROR_INVALID_PARAMETER,
                                  ERROR_DIRECTORY,      WSAECONNREFUSED,      ERROR_DIRECTORY,
                                  ERROR_PATH_NOT_FOUND};
    return codes;
}

bool folder_opens_for_reading() { return false; }

std::optional<UnsizedFile> file_of_unknown_size() { return std::nullopt; }

std::filesystem::path harmless_program() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // The returned length leaves out the closing NUL, so the text is cut to exactly the folder's
    // path.
    return std::filesystem::path(std::wstring(folder, length)) / L"hostname.exe";
}

bool has_windows_shell() { return true; }

bool has_posix_modes() { return false; }

bool raised_fault_signals_reach_handlers() { return false; }

// Wine's ntdll exports its version; Windows' does not.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::optional<std::string> replace_of_open_file_refused_reason(int os_code) {
    // Both conditions must hold: on Windows itself, or for any other code under Wine, the refusal
    // gets no excuse.
    if (!under_wine() || os_code != ERROR_ACCESS_DENIED) return std::nullopt;
    return "Wine refuses the POSIX-semantics rename over a file another handle has open "
           "(Windows 10 on NTFS allows it)";
}

// The resolver's own code, as the system error (no prefix on Windows).
std::string unknown_host_text_start() { return base::Error::from_os(WSAHOST_NOT_FOUND).message(); }

std::optional<std::string> no_symbolic_links_reason() {
    if (under_wine()) return "Wine 8 makes no symbolic links: CreateSymbolicLinkW reports success and creates nothing";
    return std::nullopt;
}

std::optional<std::string> no_linux_programs_reason() {
    if (under_wine()) {
        return "Wine starts a Linux program but can neither wait for it nor end it "
               "(WaitForSingleObject and TerminateProcess fail on its handle)";
    }
    return "these helpers are Linux programs";
}

// Sharing includes deletion, so others can still rename or delete the file while this handle holds
// it. A failed open stores INVALID_HANDLE_VALUE, which is_open() looks for.
HeldFile::HeldFile(const std::filesystem::path& path)
    : handle_(reinterpret_cast<std::intptr_t>(CreateFileW(path.c_str(), GENERIC_READ,
                                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))) {}

// Only the reason is recorded; the folder is not touched, so the destructor has nothing to undo.
ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder)
    : folder_(std::move(folder)), reason_("Windows has no read-only bind mount of a folder over itself") {}

ReadOnlyFolder::~ReadOnlyFolder() = default;

std::filesystem::path running_image_after_replace(const std::filesystem::path& executable) {
    // The result is dereferenced directly, so call this only after a replace that left the old
    // image aside.
    return *platform::replaced_executable_aside(executable);
}

HeldFile::~HeldFile() {
    if (is_open()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool HeldFile::is_open() const { return reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE; }

std::string HeldFile::read_start(std::size_t size) const {
    std::string bytes(size, '\0');
    // The zeroed offset makes the read begin at byte 0 wherever the file pointer stands, so
    // repeated calls return the same start. On an empty file ReadFile fails with end of file, and
    // the result is an empty string.
    OVERLAPPED at_start{};
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), static_cast<DWORD>(size), &got, &at_start)) got = 0;
    bytes.resize(got);
    return bytes;
}

// GetTempPathW reads TMP first.
const char* temp_folder_variable() { return "TMP"; }

// Wine's certificate check matches a host name only, never an IP address.
std::string tls_loopback_host() { return "localhost"; }

TrustedAuthority::TrustedAuthority(const std::filesystem::path& pem) {
    const std::string text = vesnor::testing::read_file_text(pem);
    DWORD size = 0;
    // With no buffer given, this first call only reports how many bytes the decoded certificate
    // needs; the second call fills a buffer of that size.
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr)) {
        refused_ = "no certificate in " + pem.string();
        return;
    }
    std::string der(size, '\0');
    CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    PCCERT_CONTEXT added = nullptr;
    // An equal certificate left in the store is replaced instead of refused, so one that an
    // earlier run left behind does not stop this one.
    if (store == nullptr ||
        !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
                                          CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
        refused_ = "the user's root store refused the authority: " + base::Error::from_os(static_cast<int>(GetLastError())).message();
    }
    // The context stays valid after the store is closed with flag 0, and the destructor needs it
    // to find the certificate again. It is 0 when nothing was added.
    added_ = reinterpret_cast<std::intptr_t>(added);
    if (store != nullptr) CertCloseStore(store, 0);
}

// Taken out again, so the authority made for one test is trusted no longer.
TrustedAuthority::~TrustedAuthority() {
    // The deletion also frees the context, so no separate free follows.
    if (added_ != 0) CertDeleteCertificateFromStore(reinterpret_cast<PCCERT_CONTEXT>(added_));
}

base::Result<std::string> protect_for_user(std::string_view bytes) {
    // DATA_BLOB has no const form, hence the cast; the input is only read.
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    DATA_BLOB out{};
    // With UI forbidden, a call that would need to prompt fails instead of hanging an unattended
    // test.
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return base::Error::from_os(static_cast<int>(GetLastError()));
    }
    std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // Windows allocated the sealed bytes, so they are copied into the string first and then
    // released with LocalFree.
    LocalFree(out.pbData);
    return sealed;
}

// Windows cannot be asked for a socket's mode: a receive with a short limit
// on a connection that never sends tells them apart (a non-blocking socket
// refuses at once, a blocking one waits out the limit).
bool socket_is_blocking(std::uintptr_t socket) {
    const SOCKET s = static_cast<SOCKET>(socket);
    const DWORD limit_ms = 1;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit_ms), sizeof limit_ms);
    char byte = 0;
    const int got = recv(s, &byte, 1, 0);
    // The error is taken before the next setsockopt call, which could overwrite it.
    const int error = got == SOCKET_ERROR ? WSAGetLastError() : 0;
    // A limit of 0 means to wait forever, so the socket goes back to having no receive limit,
    // whatever limit it had before.
    const DWORD no_limit = 0;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&no_limit), sizeof no_limit);
    // A blocking socket ends with WSAETIMEDOUT after the limit; a non-blocking one gives
    // WSAEWOULDBLOCK at once, which counts as false here.
    return error == WSAETIMEDOUT;
}

// The job object stays open for the rest of the process: closing it would end the limit.
void bound_process_memory(std::uint64_t bytes) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The flag is what puts ProcessMemoryLimit into force; without it the number below would be
    // ignored. Past the limit, allocations fail.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = static_cast<SIZE_T>(bytes);
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    AssignProcessToJobObject(job, GetCurrentProcess());
}

}  // namespace vesnor::testing::os

namespace vesnor::testsupport {

namespace {

void start_winsock() {
    // The static's initializer runs once, even with several threads calling, so each user of
    // sockets can call this first. Winsock then stays started until the process ends.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

sockaddr_in loopback_address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system to pick a free port on bind; bound_port() then reads which one it
    // chose.
    address.sin_port = htons(static_cast<u_short>(port));
    return address;
}

int bound_port(SOCKET s) {
    sockaddr_in address{};
    int length = sizeof address;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    return ntohs(address.sin_port);
}

}  // namespace

// Once listen() succeeds, the system itself completes incoming connections up to the backlog. As
// nothing accepts them, a client can be connected and still never get an answer. port_ is set only
// when socket, bind and listen have all succeeded.
SilentListener::SilentListener(int backlog) {
    start_winsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    socket_ = static_cast<std::uintptr_t>(s);
    sockaddr_in address = loopback_address(0);
    if (s != INVALID_SOCKET && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(s, backlog) == 0) {
        port_ = bound_port(s);
    }
}

// Emptying pending_ and marking socket_ invalid leaves a second call with nothing to close.
void SilentListener::close() {
    for (std::uintptr_t s : pending_) closesocket(static_cast<SOCKET>(s));
    pending_.clear();
    if (static_cast<SOCKET>(socket_) != INVALID_SOCKET) closesocket(static_cast<SOCKET>(socket_));
    socket_ = static_cast<std::uintptr_t>(INVALID_SOCKET);
}

void SilentListener::start_connections(int count) {
    const sockaddr_in address = loopback_address(port_);
    for (int i = 0; i < count; ++i) {
        const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // Non-blocking mode must come before connect: a full backlog would otherwise hold the
        // caller there. The connect result is ignored because an attempt still under way reports
        // an error too. The sockets stay open in pending_ until close().
        u_long non_blocking = 1;
        ioctlsocket(s, FIONBIO, &non_blocking);
        (void)::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        pending_.push_back(static_cast<std::uintptr_t>(s));
    }
}

// The port is bound and released without ever listening, so a connection to it is refused. Nothing
// reserves it afterwards, so use it soon, before another program is given it.
int SilentListener::unused_port() {
    start_winsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = loopback_address(0);
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) port = bound_port(s);
    closesocket(s);
    return port;
}

}  // namespace vesnor::testsupport
