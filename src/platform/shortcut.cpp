/*
 * Builds the text of a Desktop Entry file from a link's fields. Free text and paths pass through
 * entry_value for the format's string escapes; the target first gets the Exec quoting, so the two
 * layers stack. An absent optional field leaves out its whole line.
 */
#include "platform/shortcut.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/folders.hpp"

namespace vesnor::platform {

namespace {

// A string value of the Desktop Entry format: the escapes the format defines,
// and a leading space kept as "\s" (readers strip spaces after "=").
std::string entry_value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case ' ':
                // While out is empty this space is a leading one; later spaces fall through and
                // stay plain.
                if (out.empty()) {
                    out += "\\s";
                    break;
                }
                [[fallthrough]];
            default: out += c;
        }
    }
    return out;
}

bool is_image_file(const std::filesystem::path& path) {
    // Lower-cased first, so "ICON.PNG" counts as an image too.
    std::string ext = base::text::to_lower_ascii(path_to_utf8(path.extension()));
    return ext == ".png" || ext == ".svg" || ext == ".xpm";
}

}  // namespace

std::string desktop_exec_argument(std::string_view arg) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
    std::string quoted;
    if (quote) quoted += '"';
    for (char c : arg) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
        // "%" is not among the reserved characters, so it is doubled without quotes as well: 50%
        // becomes 50%%.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    if (quote) quoted += '"';
    // The second layer doubles the backslashes of the first: a$b is "a\$b" after quoting and
    // "a\\$b" in the file.
    return entry_value(quoted);
}

std::string desktop_entry_text(const DesktopLink& link) {
    std::string out = "[Desktop Entry]\nType=Application\n";
    out += fmt::format("Name={}\n", entry_value(link.name));
    if (!link.description.empty()) out += fmt::format("Comment={}\n", entry_value(link.description));
    out += fmt::format("Exec={}\n", desktop_exec_argument(path_to_utf8(link.target)));
    if (link.working_dir) out += fmt::format("Path={}\n", entry_value(path_to_utf8(*link.working_dir)));
    if (link.icon && is_image_file(*link.icon)) out += fmt::format("Icon={}\n", entry_value(path_to_utf8(*link.icon)));
    out += "Terminal=false\n";
    return out;
}

}  // namespace vesnor::platform
