// Feeds arbitrary bytes to the account list's reader; what it accepts must
// render and read back as the same list. The same bytes also go to the
// panel's page reader as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "autologin/account_list.hpp"
#include "autologin/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesnor;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto accounts = autologin::parse_accounts_ini(bytes)) {
        auto rendered = autologin::render_accounts_ini(*accounts);
        if (!rendered) return 0;  // a list over the size limit after rendering
        auto again = autologin::parse_accounts_ini(*rendered);
        if (!again || *again != *accounts) std::abort();
    }
    if (auto value = base::json::parse(bytes)) (void)autologin::parse_autologin_payload(*value);
    return 0;
}
