/*
 * Starts the game executable detached from the launcher and reports the outcome as a GameLaunched
 * or Error event. A launch takes the folder lock, checks that the executable exists and tries
 * plain process creation. If that fails because elevation is required and the shell is available,
 * the start goes to the shell, first with the default action and then with "runas". On both routes
 * the paths are first rewritten to drop extended-length prefixes and, where a short name allows
 * it, to hold ASCII alone. The shell call and the short-name lookup are passed in as functions,
 * which keeps that logic apart from the system calls.
 */
#include "controller/game_launch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/log.hpp"
#include "base/text.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "platform/spawn.hpp"
#include "files/game_folder_lock.hpp"

namespace vesnor::controller {

namespace fs = std::filesystem;

namespace {

std::string display(const fs::path& path) { return platform::path_to_utf8(path); }

bool starts_with(const std::u16string& text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

bool all_ascii(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit <= 127; });
}

// The canonical form (absolute, links resolved), or the system error's text.
base::Result<fs::path> canonical_path(const fs::path& path) {
    // The error_code overload turns a missing or unreachable path into a returned error instead of
    // an exception; canonical() needs the path to exist.
    std::error_code ec;
    fs::path out = fs::canonical(path, ec);
    if (ec) return base::Error::from_error_code(ec);
    return out;
}

// The shell start itself; the failure text is the one shown under the error message.
base::Status shell_start(const fs::path& full_path, const fs::path& game_folder, const std::vector<std::string>& args,
                   const ShellExecuteFn& shell_execute) {
    auto full = canonical_path(full_path);
    if (!full) {
        return base::Error::wrap(fmt::format("Не удалось получить полный путь к клиенту: {}", full.error().message()),
                           full.error());
    }
    auto folder = canonical_path(game_folder);
    if (!folder) {
        return base::Error::wrap(fmt::format("Не удалось получить полный путь к папке игры: {}", folder.error().message()),
                           folder.error());
    }

    std::optional<std::string> parameters = shell_parameter_text(args);
    // Rewritten after the canonical form is made, not before, since resolving the path could bring
    // back the long names that the rewrite replaces.
    fs::path file = resolve_game_launch_path(*full);
    fs::path directory = resolve_game_launch_path(*folder);
    // An error in the Result itself ends the start at once. The second attempt is made just for a
    // call that returned a code of 32 or less.
    auto first = shell_execute(std::nullopt, file, parameters, directory);
    if (!first) return first.error();
    if (*first > 32) return {};
    // Asks for elevation explicitly. If this attempt fails too, its code is the one in the
    // message, and the first code is dropped.
    auto second = shell_execute(std::string("runas"), file, parameters, directory);
    if (!second) return second.error();
    if (*second > 32) return {};
    return base::Error(fmt::format("ShellExecute вернул код {} (если вы отклонили запрос UAC — нажмите «Играть» ещё раз).",
                             *second));
}

}  // namespace

fs::path game_full_path(std::string_view game_exe, const fs::path& game_folder) {
    // " bin/game.exe " in the folder D:/Game gives D:/Game/bin/game.exe.
    return game_folder / platform::utf8_path(base::text::trim(game_exe));
}

// No quoting is done here: the list goes to process creation as separate arguments, and the shell
// route quotes them in shell_parameter_text.
std::vector<std::string> game_arguments(const std::optional<GameAccount>& autologin) {
    if (!autologin) return {};
    return {"account=" + autologin->login, "password=" + autologin->password};
}

// Each way out sends one event, so the page gets an answer to every launch. The lock object lives
// until the return and therefore covers the shell route as well.
void launch_game_client(const std::string& game_exe, const fs::path& game_folder, const UiEventSender& ui_events,
                        const std::optional<GameAccount>& autologin) {
    // Another launcher may be rewriting the folder: the game starts only while
    // no one else holds its lock, and the lock goes as soon as the start returns.
    base::Result<platform::FolderLock> lock = files::lock_game_folder(game_folder, files::MissingFolder::Skip);
    if (!lock) {
        send_ui_event(ui_events, ui::Error{lock.error().notice()});
        return;
    }
    fs::path full_path = game_full_path(game_exe, game_folder);
    // Only existence is tested: a folder of that name fails at process creation.
    std::error_code ec;
    fs::file_status status = fs::status(full_path, ec);
    // A path whose status cannot be read, for example for lack of rights, is reported as not found
    // too.
    if (ec || !fs::exists(status)) {
        send_ui_event(ui_events, ui::Error{fmt::format("Файл игры не найден: {}", display(full_path))});
        return;
    }
    std::vector<std::string> args = game_arguments(autologin);
    // Logs whether an account is used but not `args`, which would put the password in the log.
    core::log::info(core::log::kMain, fmt::format("Запуск игры: {} (cwd: {}, autologin={})", display(full_path),
                                      display(game_folder), autologin ? "true" : "false"));

    auto started = platform::spawn_detached(resolve_game_launch_path(full_path), args,
                                            resolve_game_launch_path(game_folder));
    // Success means that the process was created; whether the game keeps running is not observed.
    if (started) {
        core::log::info(core::log::kMain, fmt::format("Клиент запущен, pid={}", *started));
        send_ui_event(ui_events, ui::GameLaunched{});
        return;
    }
    if (platform::shell_execute_available() && started.error().os_code() == platform::kErrorElevationRequired) {
        // The paths are passed on as they were before the rewrite, because the shell route makes
        // them canonical and rewrites them itself.
        launch_game_client_through_shell(full_path, game_folder, args, ui_events, platform::shell_execute);
        return;
    }
    const std::string& reason = started.error().message();
    core::log::error(core::log::kMain, fmt::format("Не удалось запустить клиент: {}", reason));
    send_ui_event(ui_events, ui::Error{base::notice_text("gameStartFailed", {{"reason", reason}, {"path", display(full_path)}})});
}

std::optional<std::string> shell_parameter_text(const std::vector<std::string>& args) {
    // No text at all is kept distinct from an empty text, so the shell call can tell that there
    // are no parameters.
    if (args.empty()) return std::nullopt;
    std::string out;
    for (const auto& arg : args) {
        if (!out.empty()) out += ' ';
        // account=ann and password=a b become: account=ann "password=a b". Without the quotes the
        // game would receive the second one as two arguments.
        if (arg.find_first_of(" \"") == std::string::npos) {
            out += arg;
            continue;
        }
        out += '"';
        for (char c : arg) {
            if (c == '"') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out;
}

void launch_game_client_through_shell(const fs::path& full_path, const fs::path& game_folder,
                                      const std::vector<std::string>& args, const UiEventSender& ui_events,
                                      const ShellExecuteFn& shell_execute) {
    core::log::info(core::log::kMain, "Клиент требует повышения прав — запуск через ShellExecute (UAC)…");
    base::Status started = shell_start(full_path, game_folder, args, shell_execute);
    if (started) {
        core::log::info(core::log::kMain, "Запуск передан оболочке Windows (при необходимости появится UAC).");
        send_ui_event(ui_events, ui::GameLaunched{});
        return;
    }
    const std::string& reason = started.error().message();
    core::log::error(core::log::kMain, fmt::format("ShellExecute: {}", reason));
    send_ui_event(ui_events,
                  ui::Error{base::notice_text("gameStartNeedsElevation", {{"reason", reason}, {"path", display(full_path)}})});
}

std::u16string resolve_game_launch_path_text(std::u16string text, const ShortPathNameFn& short_path_name) {
    constexpr std::u16string_view kUncPrefix = u"\\\\?\\UNC\\";
    constexpr std::u16string_view kVerbatimPrefix = u"\\\\?\\";
    // The longer prefix has to be tested first because it also begins with the shorter one.
    // Otherwise \\?\UNC\srv\data would turn into the relative path UNC\srv\data instead of
    // \\srv\data.
    if (starts_with(text, kUncPrefix)) {
        text = u"\\\\" + text.substr(kUncPrefix.size());
    } else if (starts_with(text, kVerbatimPrefix)) {
        text.erase(0, kVerbatimPrefix.size());
    }
    if (all_ascii(text)) return text;
    // Without a buffer the call returns the size including the closing null: 21 for a short form
    // of 20 units. From here on every failure falls back to the long text with its prefix removed.
    std::uint32_t needed = short_path_name(text, nullptr, 0);
    if (needed == 0) return text;
    std::u16string buffer(needed, u'\0');
    std::uint32_t written = short_path_name(text, buffer.data(), needed);
    // On success the length comes back without the null, so 20 against 21. A value equal to or
    // above the buffer size means that it did not fit, for instance because the path changed
    // between the two calls.
    if (written == 0 || written >= needed) return text;
    buffer.resize(written);
    // A volume may have no short names, and the answer then still holds the non-ASCII parts; in
    // that case the long text is kept.
    if (!all_ascii(buffer)) return text;
    return buffer;
}

fs::path resolve_game_launch_path(const fs::path& path) {
    if (!platform::has_short_path_names()) return path;
    // UTF-16 text, read the same on every system.
    return fs::path(resolve_game_launch_path_text(path.u16string(), platform::short_path_name));
}

}  // namespace vesnor::controller
