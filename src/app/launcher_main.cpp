#include "app/launcher_main.hpp"

#include <fmt/format.h>

#include <fstream>

#include "core/log.hpp"
#include "core/panic.hpp"
#include "desktop/dialogs.hpp"
#include "platform/path_text.hpp"
#include "app/startup.hpp"
#include "settings/updater_version.hpp"

namespace vesnor::app {
namespace {

// The release tool reads the version built into the program file: the marker
// is used here, so that no link leaves it out.
const char* volatile g_version_marker = nullptr;

// Writes the text exactly, replacing an older report; a failure is ignored.
void write_fatal_error_file(const std::string& text) {
    std::ofstream out(platform::utf8_path(kFatalErrorFile), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

void report_fatal_error(const std::string& text) {
    core::log::error(core::log::kMain, fmt::format("КРИТИЧЕСКАЯ ОШИБКА: {}", text));
    write_fatal_error_file(text);
    desktop::show_error_message_box(std::string(kFatalErrorCaption), text);
}

int launcher_main(const std::vector<std::string>& args) {
    core::log::install();
    core::install_panic_hook();
    core::log::info(core::log::kMain, "Апдейтер запущен...");
    g_version_marker = settings::built_updater_version().data();

    int exit_code = 0;
    base::Status status = run_launcher(args, default_startup_seams());
    if (!status) {
        report_fatal_error(status.error().chain());
        exit_code = 1;  // a failed start must not look like a normal end to scripts and installers
    }

    core::log::info(core::log::kMain, "Выход.");
    return exit_code;
}

}  // namespace vesnor::app
