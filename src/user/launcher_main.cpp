/*
 * Takes the launcher from process start to exit code. launcher_main installs the log and then the
 * panic hook, passes the arguments and the default seams to run_launcher, and turns a failed
 * status into a report and exit code 1. The other steps hand their failures back as error values,
 * so the message for the user is produced in one place, report_fatal_error.
 */
#include "user/launcher_main.hpp"

#include <fmt/format.h>

#include <fstream>

#include "core/log.hpp"
#include "core/panic.hpp"
#include "platform/dialogs.hpp"
#include "platform/path_text.hpp"
#include "user/mirrors.hpp"

namespace vesnor {
namespace {

// Writes the text exactly, replacing an older report; a failure is ignored.
void write_fatal_error_file(const std::string& text) {
    std::ofstream out(platform::utf8_path(kFatalErrorFile), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

void report_fatal_error(const std::string& text) {
    // The log and the file are written before the dialog is requested, so both hold the text by
    // the time the user sees it.
    log::error(log::kMain, fmt::format("КРИТИЧЕСКАЯ ОШИБКА: {}", text));
    write_fatal_error_file(text);
    platform::show_error_message_box(std::string(kFatalErrorCaption), text);
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine result;
    // The flag counts only as the first argument and with a path after it; otherwise preview_path
    // stays empty and the start is a normal one.
    if (args.size() >= 2 && args[0] == "--preview") result.preview_path = args[1];
    return result;
}

Result<platform::WindowsVersion> check_windows_version(const std::optional<platform::WindowsVersion>& version) {
    if (!version) return Error("Не удалось определить версию Windows.");
    const auto& v = *version;
    // Windows 7 is 6.1 and its SP1 is build 7601: 6.1.7600 is refused, while 6.1.7601, 6.2 and
    // 10.0 pass.
    const bool supported = v.major > 6 || (v.major == 6 && ((v.minor == 1 && v.build >= 7601) || v.minor >= 2));
    if (!supported) return Error("Для лаунчера требуется Windows 7 SP1 или новее.");
    return v;
}

Result<StartupInputs> read_startup_inputs(const CommandLine& command_line) {
    StartupInputs inputs;
    if (command_line.preview()) {
        log::info(log::kMain, fmt::format("Режим предпросмотра: {}", *command_line.preview_path));
        auto preview = read_preview_file(*command_line.preview_path);
        if (!preview) return preview.error();
        inputs.bundle = std::move(preview->bundle);
        inputs.preview_assets = std::move(preview->assets);
    } else {
        inputs.bundle = load_launcher_bundle();
    }
    inputs.update_mirrors = update_mirror_entries(inputs.bundle);

    inputs.config = load_config();
    // Must come between the two loads: load_settings takes the configuration with the bundle's
    // overrides already in it.
    apply_bundle_overrides(inputs.config, inputs.bundle);

    inputs.settings = std::make_shared<SharedSettings>(load_settings(inputs.config));
    return inputs;
}

int launcher_main(const std::vector<std::string>& args) {
    log::install();
    install_panic_hook();
    log::info(log::kMain, "Апдейтер запущен...");

    int exit_code = 0;
    Status status = run_launcher(args, default_startup_seams());
    if (!status) {
        report_fatal_error(status.error().chain());
        exit_code = 1;  // a failed start must not look like a normal end to scripts and installers
    }

    log::info(log::kMain, "Выход.");
    return exit_code;
}

}  // namespace vesnor
