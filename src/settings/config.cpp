/*
 * Produces the launcher's Config by parsing TOML text, taken either from a file on disk or from
 * the text built in here. Both sources go through parse_config, and when the file can't be used
 * the loaders end in load_default_config, so a caller gets a complete Config and no error to
 * handle. The bundle's values are a separate, later step: apply_bundle_overrides changes a Config
 * that is already loaded, so it has to run after loading.
 */
#include "settings/config.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "base/text.hpp"
#include "base/toml.hpp"
#include "platform/atomic_file.hpp"
#include "platform/path_text.hpp"
#include "settings/bundle.hpp"
#include "settings/text_file.hpp"

namespace vesnor::settings {

namespace {

constexpr std::string_view kConfigFileName = "config.toml";

// Used when config.toml is absent or unusable; kept in step with the member
// initialisers of the records.
constexpr std::string_view kDefaultConfigText = R"toml(
# Конфигурация лаунчера по умолчанию.
# Используется, если config.toml нет или его не удалось прочитать.

[updater]
version = "1.0.0"

[server]
# Адрес сервера обновлений. Для локальных тестов здесь можно указать
# обычный путь к папке.
update_server_url = "https://cdn1.vesnor.net/test"
mirrors = []
# Публичный ключ Ed25519 (64 шестнадцатеричных символа) для проверки
# подписи манифеста. Пустое значение отключает проверку.
# Ключ генерирует утилита администрирования релизов.
manifest_public_key = ""

[game]
game_path = "."
check_on_start = true
auto_start_game = false
game_exe = "system/qx.exe"

[network]
proxy = ""
# Тайм-аут установки TCP-соединения, в секундах.
connect_timeout_sec = 15
# Сколько секунд можно ждать следующей порции данных, не получая ни одного
# байта между чанками. Это не лимит на весь файл: по истечении времени
# соединение закрывается, и загрузка повторяется с докачкой.
# Для медленных сетей подходит 60 секунд и более.
read_timeout_sec = 60
# Каждая параллельная загрузка — отдельное TCP-соединение. Слишком много
# соединений может упереться в лимиты сервера, в роутер или Wi-Fi
# пользователя. 4 — компромисс между скоростью и стабильностью.
max_parallel_downloads = 4
dns_override = ""
)toml";

}  // namespace

std::string_view default_config_text() { return kDefaultConfigText.substr(1); }  // without the leading newline

base::Result<Config> parse_config(std::string_view text) { return base::toml_record::read<Config>(text); }

// The built-in text takes the same route through the parser as a file does. Should it be rejected,
// the record initialisers stand in, so a changed default has to be changed in both places.
Config load_default_config() {
    auto parsed = parse_config(default_config_text());
    if (parsed) return std::move(*parsed);
    return Config{};  // the initialisers hold the same values
}

Config load_config_from(const std::filesystem::path& dir, std::ostream& err) {
    core::log::info(core::log::kMain, "Загрузка конфига...");
    const std::filesystem::path path = dir / platform::utf8_path(kConfigFileName);
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    // A failed status query, for example on a folder that can't be entered, counts as an absent
    // file and so writes nothing to `err`. The error_code overload is what keeps such a failure
    // from throwing.
    if (ec || !std::filesystem::exists(status)) return load_default_config();

    auto text = read_utf8_file(path);
    if (!text) {
        err << fmt::format("Не удалось прочитать {}: {}. Используем встроенный конфиг.\n", kConfigFileName,
                           text.error().message())
            << std::flush;
        return load_default_config();
    }
    auto parsed = parse_config(*text);
    if (!parsed) {
        err << fmt::format("Не удалось разобрать {}: {}. Используем встроенный конфиг.\n", kConfigFileName,
                           parsed.error().message())
            << std::flush;
        return load_default_config();
    }
    return std::move(*parsed);
}

// An empty directory joined with the file name leaves the bare relative name, which the system
// resolves against the working directory.
Config load_config() { return load_config_from(std::filesystem::path{}, std::cerr); }

// Only the address is guarded against a blank value. The other three fields are copied as they
// are, so a config.toml with two mirrors ends up with none when the bundle lists none.
void apply_bundle_overrides(Config& config, const LauncherBundle& bundle) {
    if (!base::text::is_blank(bundle.update_server_url)) {
        config.server.update_server_url = bundle.update_server_url;  // as written; users trim it
    }
    config.server.mirrors = bundle.mirrors;
    config.server.manifest_public_key = bundle.manifest_public_key;  // empty turns signature checks off
    config.server.dev_mode = bundle.dev_mode;
    if (config.server.dev_mode) core::log::info(core::log::kMain, "Дев-сборка лаунчера: самообновление из updater/dev/");
}

}  // namespace vesnor::settings
