/*
 * Checks the texts of the launcher: a language name is resolved to a code, a key is looked up in
 * that language and then in English, and placeholders are filled with values. A job can also pass
 * on a key with its values inside a plain string, which is marked at its start and translated when
 * it is shown. Some tests use small catalogs written in place; others hold the built-in catalog
 * against the key and language lists here and against Russian texts from the files, controller and
 * autologin modules. A text changed on one side alone therefore fails a test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/assets.hpp"
#include "base/json.hpp"
#include "autologin/account_list.hpp"
#include "settings/i18n_launcher.hpp"
#include "files/game_folder_lock.hpp"
#include "controller/self_updater.hpp"

using namespace vesnor;

namespace {

// Accepts any valid JSON, not just objects, because some tests need a catalog of the wrong kind,
// such as "[1, 2]". A text that does not parse fails the test and yields an empty catalog, so the
// other cases still run.
settings::LangCatalog catalog_from(const char* text) {
    auto parsed = base::json::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? parsed.value() : settings::LangCatalog::object();
}

// Kept in ascending order: LanguagesAreTheCatalogs compares this list, order included, with the
// codes the catalog reports.
const char* const kLanguages[] = {"el", "en", "es", "pt", "ru", "uk"};

// Every key the page and the host may look up; each must exist in all six languages.
const char* const kCatalogKeys[] = {
    "accountCharacter", "accountLogin", "accountPassword", "accountsTitle", "addAccount", "addFiles", "addSelected",
    "afterGameLaunchClose", "afterGameLaunchLabel", "afterGameLaunchMinimize", "afterGameLaunchNone",
    "allFilesUpdated", "archiveBuilder", "archiveProgress", "archiveSettings", "archiveStartError",
    "archiveStopError", "archived", "archivingStarted", "attemptStopArchiving", "autologinAddAccount",
    "autologinAddFolder", "autologinAllAccounts", "autologinConfirmDelete", "autologinDeleteAccountConfirm",
    "autologinDeleteFolderConfirm", "autologinEditAccount", "autologinEditFolder", "autologinEmpty",
    "autologinFolderPrompt", "autologinFolders", "autologinLoginLabel", "autologinNoFolder",
    "autologinPasswordLabel", "autologinPasswordSaved", "autologinSearchEmpty", "autologinSearchPlaceholder",
    "autologinTitleLabel", "autosaveError", "back", "browseError", "cancel", "changelogLoadErrorText",
    "changelogLoadErrorTitle", "changelogLoading", "changelogNotFoundText", "changelogNotFoundTitle",
    "checkingUpdates", "clear", "clearCacheBtn", "clearCacheConfirm", "clearCacheConfirmBtn", "clientClassic",
    "clientComingSoon", "clientInterlude", "clientSelectLabel", "close", "col_archiveSize", "col_force", "col_hash",
    "col_lastUpdateFile", "col_relativePath", "col_size", "connecting", "connectionError", "createDesktopShortcut",
    "csvEditHint", "csvEditorTitle", "csvEmpty", "csvLoadError", "csvLoading", "csvNoGameDirectory",
    "csvOpenEditor", "csvReload", "csvSave", "csvSaveError", "csvSaved", "csvSaving", "csvUnsavedChanges",
    "descAfterGameLaunch", "descCreateDesktopShortcut", "descSaveToAppData", "description", "detailsTitle",
    "disabled", "donations", "downloadTypeFailover", "downloadTypeFailoverDesc", "downloadTypeHealthBased",
    "downloadTypeHealthBasedDesc", "downloadTypeHint", "downloadTypeLabel", "downloadTypeRandom",
    "downloadTypeRandomDesc", "downloadTypeRoundRobin", "downloadTypeRoundRobinDesc", "enabled", "errorLabel",
    "errors", "fileStatusChecking", "fileStatusCompleted", "fileStatusDownloading", "fileStatusError",
    "fileStatusExtracting", "fileStatusPending", "fileStatusUnknown", "fileStatusUpToDate", "filesForUpdate",
    "filesLabel", "filesProgress", "filesUpToDate", "footerInfo", "forceTooltip", "forum", "ftpAddServer",
    "ftpBrowserConfigMissing", "ftpHide", "ftpHost", "ftpLoading", "ftpMissingHostUser", "ftpPassword", "ftpPath",
    "ftpPathHelp", "ftpPort", "ftpRemove", "ftpSelectFolder", "ftpSelectThisFolder", "ftpServerDefault",
    "ftpServerName", "ftpShow", "ftpUploadIncluded", "ftpUser", "fullFileCheck", "gameDirectory",
    "gameDirectoryHelp", "gameDirectoryRequired", "ignoreFileBrowserTitle", "ignoredExtensions",
    "ignoredExtensionsDetail", "ignoredExtensionsHelp", "ignoredFiles", "ignoredFilesCount", "ignoredFilesHelp",
    "langInterface", "languageTooltip", "launcherActiveDownloads", "launcherAutoLogin", "launcherCancelUpdate",
    "launcherClearCacheDone", "launcherClearCachePartial", "launcherClearCachePartialHint",
    "launcherClearCacheTitle", "launcherClientUpToDate", "launcherDecompressingStatus", "launcherDiscord",
    "launcherDownloadingLog", "launcherErrorPrefix", "launcherExit", "launcherFileCheckingStatus",
    "launcherFilesCountLabel", "launcherHeroBonusPrefix", "launcherHeroCountdownExpired",
    "launcherHeroServersUnavailable", "launcherInfoLabel", "launcherLater", "launcherMandatoryUpdate",
    "launcherMirrorAutoPick", "launcherMirrorErrorIntro", "launcherMirrorErrorTitle", "launcherMirrorPickServer",
    "launcherMirrorServerButton", "launcherOk", "launcherOpenCacheFolderFailed", "launcherOpenCacheFolderNoPath",
    "launcherOpenCacheFolderTitle", "launcherOpenLinkFailedHint", "launcherOpenLinkFailedTitle",
    "launcherPatchComplete", "launcherPatchCompleteLog", "launcherPlay", "launcherPlaySkipRecheckLog",
    "launcherProblemsLink", "launcherProblemsTooltip", "launcherProgressFile", "launcherSelfUpdateChangelog",
    "launcherSelfUpdateHint", "launcherSelfUpdateTitle", "launcherServerRowSite", "launcherServerSelected",
    "launcherSettingsParallelErrorBody", "launcherSettingsParallelErrorHint", "launcherSettingsSaveFailedHint",
    "launcherSettingsSavedLog", "launcherSettingsUpdatedStatus", "launcherStreamsEmptySub",
    "launcherStreamsEmptyTitle", "launcherStreamsLive", "launcherStreamsWatch", "launcherTelegram",
    "launcherUpdateRunning", "launcherUpdateSourceLocalLabel", "launcherUpdateSourceReady",
    "launcherUpdateSourceUnknown", "launcherUpdaterFailedHint", "launcherUpdaterFailedTitle", "launcherUpdates",
    "launcherVersion", "launcherVersionLabel", "loadingFiles", "loadingTime", "logCleared", "logWaiting",
    "manageAccounts", "maxDownloads", "modsBack", "modsChangedFiles", "modsDetails", "modsEmpty", "modsFactAuthor",
    "modsFactFiles", "modsFactScreenshots", "modsFactSize", "modsFactUpdated", "modsFactVersion", "modsFlagNew",
    "modsFlagUpdate", "modsFlagUpdated", "modsIncompatibleWith", "modsInstall", "modsInstalled", "modsLoading",
    "modsPinned", "modsRefresh", "modsRemove", "modsSearchEmpty", "modsSearchPlaceholder", "modsSortInstalled",
    "modsSortLabel", "modsSortNameAsc", "modsSortNameDesc", "modsSortSizeAsc", "modsSortSizeDesc", "modsTitle",
    "modsUpdate", "modsUpdateAvailable", "moreDetails", "myAccount", "news", "newsHide", "newsLoadErrorText",
    "newsLoadErrorTitle", "newsLoading", "newsNotFoundText", "newsNotFoundTitle", "no", "noAccounts",
    "noActiveDownloads", "noFilesForUpdate", "operationLog", "operationLogCollapse", "operationLogExpand",
    "overallProgress", "pageInfo", "patchCreation", "pathToGame", "pressStartUpdate", "processed", "processing",
    "protocol", "readyToWork", "registration", "removeSelected", "rows", "save", "saveToAppData", "scanningTime",
    "searchPageInfo", "selectedDirectory", "serverEntry", "settings", "settingsLoadError", "settingsTitle",
    "skipExistingArchives", "skipExistingArchivesHelp", "skipExistingDetail", "speed", "splashChecking",
    "splashChooseServer", "splashChooseServerIntro", "splashContinue", "splashDownloading", "splashInstalling",
    "splashLaunching", "splashSelectingServer", "splashUpdateFailed", "startArchiving", "startUpdateGame",
    "startingArchiving", "status", "statusAllFilesUpToDate", "statusCancelled", "statusChecking", "statusCompleted",
    "statusDownloadingTotal", "statusError", "statusErrorWithLog", "statusExtracting", "statusReady",
    "statusUnknown", "stopArchiving", "stopCommandSent", "support", "totalFiles", "unknownError", "updateGame",
    "updateLabel", "updateLauncherButton", "updateNeeded", "uploadToFTP", "v4AddStream", "v4AllNews",
    "v4AllServers", "v4AllUpdates", "v4FullCheck", "v4HeroWelcome", "v4Legend", "v4MoreActions", "v4OpenOnSite",
    "v4ReadMore", "v4ServersTitle", "v4ShowAll", "v4ShowLess", "v4SrvSoonMeta", "v4StreamOn", "v4StreamVideo",
    "v4StreamsTitle", "v4UptimeHM", "v4UptimeM", "v4Viewers", "v4Views", "yes",
    // Texts of the host's jobs and of its own that the page shows in the window's language.
    "downloadFilesFailed", "fileCreateFailed", "folderCreateFailed", "gameFolderBusy", "gameFolderCreateFailed",
    "gameFolderLockFailed", "httpDownloadStatus", "launcherCancellingStatus", "launcherCountdownDays",
    "launcherDownloadingStatus", "launcherOpenLinkFailedMessage", "launcherRetryWaitStatus",
    "launcherUpdateSourceReadyAt", "manifestLoadError", "manifestNotFound", "manifestServerAnswered",
    "modsClientOpenInstall", "modsClientOpenRemove", "modsCloseGameInstall", "modsCloseGameRemove",
    "networkUnavailable",
};

// Collects placeholders as a set, so a translation may reorder or repeat them without counting as
// different. Names of letters and underscores are recognised; "{}" or "{ a }" is ordinary text
// here.
std::set<std::string> placeholders_of(const std::string& text) {
    // Static, so the pattern is compiled once and not again for each key in each language.
    static const std::regex pattern(R"(\{[A-Za-z_]+\})");
    std::set<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) out.insert(it->str());
    return out;
}

}  // namespace

// The page's reading; the settings file's (UaText::Unknown) differs only in
// "ua", the page's short name of Ukrainian, which that file does not know.
TEST(I18nLauncher, ResolveLanguageCode) {
    // The text is trimmed, its ASCII letters are lowered, and the whole of it must then equal a
    // known code or name. "UKRAINIAN" becomes "ukrainian" and gives "uk", while "pt-BR" is not cut
    // down to "pt" and "r u" is not joined, so both end as English. Unknown input is no error; it
    // falls to "en" just as empty input does.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "en"},
        {" \t ", "en"},
        {"ru", "ru"},
        {"RU ", "ru"},
        {"\xC2\xA0ru\xE3\x80\x80", "ru"},  // U+00A0 and U+3000 are trimmed
        {"Russian", "ru"},
        {"русский", "ru"},
        {"Русский", "en"},  // only ASCII letters are lowered
        {"uk", "uk"},
        {"ua", "uk"},
        {"UA", "uk"},
        {"ukrainian", "uk"},
        {"українська", "uk"},
        {"Українська", "en"},
        {"el", "el"},
        {" ES", "es"},
        {"Pt", "pt"},
        {"en", "en"},
        {"de", "en"},
        {"pt-BR", "en"},
        {"ru-RU", "en"},
        {"  Russian \t", "ru"},
        {"UKRAINIAN", "uk"},
        {" Ua ", "uk"},
        {" EL ", "el"},  // every catalog language stays: a player's choice outlives a restart
        {"r u", "en"},
    };
    // The inputs above that come down to "ua" after trimming and lowering, spelled as they stand
    // in the cases. Under UaText::Unknown these must give "en" while the rest keep their result,
    // so a new spelling of "ua" among the cases has to be added here as well.
    const std::set<std::string_view> ua = {"ua", "UA", " Ua "};
    for (const auto& c : cases) {
        EXPECT_EQ(settings::resolve_language_code(c.in), c.out) << c.in;
        EXPECT_EQ(settings::resolve_language_code(c.in, settings::UaText::Unknown), ua.contains(c.in) ? "en" : c.out) << c.in;
    }
}

// This reading also takes names with a Cyrillic capital: "Русский" gives "ru" here but "en" in
// resolve_language_code. Greek is known by its code alone, so "Ελληνικά" falls to English like any
// unknown name.
TEST(I18nLauncher, LanguageFromName) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"ru", "ru"},   {"Русский", "ru"}, {" Русский ", "ru"}, {"uk", "uk"},     {"ua", "uk"},
        {"UA", "uk"},   {"Ua", "uk"},      {"Українська", "uk"}, {"en", "en"},    {"English", "en"},
        {"EN", "en"},   {"english", "en"}, {"el", "el"},         {"PT", "pt"},    {"Ελληνικά", "en"},
        {"", "en"},     {"RUSSIAN", "ru"},
    };
    for (const auto& c : cases) EXPECT_EQ(settings::language_from_name(c.in), c.out) << c.in;
}

TEST(I18nLauncher, TranslateFallsBackToEnglishThenToKey) {
    // Holds one example of each wrong kind: a number, an array and a null in place of a text, and
    // a string in place of a language table. What decides the fall-back is whether the key is
    // present, not whether its value is usable, so the null in "uk" counts as found and gives the
    // key.
    const settings::LangCatalog catalog = catalog_from(R"({
        "en": {"both": "Both EN", "enOnly": "Only EN", "badInUk": "Bad EN", "badInEn": 7, "withArg": "Hi {name}"},
        "uk": {"both": "Both UK", "badInUk": ["x"], "nullInUk": null},
        "ru": "not a table"
    })");
    struct Case {
        const char* language;
        const char* key;
        const char* out;
    } cases[] = {
        {"uk", "both", "Both UK"},
        {"UA", "both", "Both UK"},        // the language text goes through resolve_language_code
        {"uk", "enOnly", "Only EN"},      // missing in the language: English
        {"uk", "missing", "missing"},     // missing everywhere: the key
        {"uk", "badInUk", "badInUk"},     // found but not a text: the key, English is not consulted
        {"uk", "nullInUk", "nullInUk"},
        {"en", "badInEn", "badInEn"},
        {"uk", "badInEn", "badInEn"},
        {"de", "both", "Both EN"},        // unknown language: English
        {"ru", "both", "Both EN"},        // a language entry that is not an object has no keys
        {"el", "withArg", "Hi {name}"},   // no values: placeholders stay
    };
    for (const auto& c : cases) EXPECT_EQ(settings::translate_in(catalog, c.language, c.key), c.out) << c.language << " " << c.key;

    // A catalog that is not an object behaves like an empty one, and the key comes back.
    EXPECT_EQ(settings::translate_in(catalog_from("[1, 2]"), "en", "both"), "both");
    // Values are filled in after the fall-back, so even a key that is returned for want of a text
    // has its placeholders replaced: "k {a}" becomes "k 1".
    EXPECT_EQ(settings::translate_in(catalog_from("{}"), "en", "k {a}", {{"a", "1"}}), "k 1");
}

TEST(I18nLauncher, PlaceholdersAreFilledPairByPairInOrder) {
    // Each pair makes one pass over the text as the earlier pairs left it. With a = "{b}" and then
    // b = "x", "{a}" turns into "{b}" and then into "x"; with the pairs swapped, b finds nothing
    // to replace and "{b}" remains. The name between the braces must match exactly, so "{ a }" is
    // left alone, and an empty name matches "{}". This makes the order of the pairs part of a
    // caller's contract.
    struct Case {
        const char* text;
        settings::TranslateArgs values;
        const char* out;
    } cases[] = {
        {"{a} and {a}", {{"a", "1"}}, "1 and 1"},
        {"{a} {b}", {{"b", "2"}}, "{a} 2"},
        {"{a}", {{"a", "{b}"}, {"b", "x"}}, "x"},     // a later pair sees an earlier insertion
        {"{a}", {{"b", "x"}, {"a", "{b}"}}, "{b}"},   // an earlier pair does not
        {"{a}", {{"a", "{a}{a}"}}, "{a}{a}"},         // inserted text is not scanned again by the same pair
        {"{ a }{a", {{"a", "1"}}, "{ a }{a"},
        {"", {{"a", "1"}}, ""},
        {"{}", {{"", "empty"}}, "empty"},
    };
    for (const auto& c : cases) EXPECT_EQ(settings::fill_placeholders(c.text, c.values), c.out) << c.text;
}

TEST(I18nLauncher, TranslateWithBuiltInCatalog) {
    EXPECT_EQ(settings::translate("RU ", "launcherClientUpToDate"), "Клиент уже актуален");
    EXPECT_EQ(settings::translate("de", "launcherClientUpToDate"), "Client is already up to date");
    // The values are texts already formatted by the caller; translate() inserts "12.5" as it is
    // and does not adapt it to the language.
    EXPECT_EQ(settings::translate("en", "launcherClearCachePartial", {{"mb", "12.5"}, {"count", "3"}}),
              "Freed 12.5 MB, but 3 file(s) could not be deleted.");
    EXPECT_EQ(settings::translate("en", "launcherClearCachePartial"), "Freed {mb} MB, but {count} file(s) could not be deleted.");
    // The pair-by-pair rule on a real text: {mb} first becomes {count}, and the next pair then
    // replaces both occurrences with 3.
    EXPECT_EQ(settings::translate("ru", "launcherClearCachePartial", {{"mb", "{count}"}, {"count", "3"}}),
              "Освобождено 3 МБ, но 3 файл(ов) удалить не удалось.");
    // The catalog text is nothing but "{error}", so the message of the system is shown unchanged.
    EXPECT_EQ(settings::translate("ru", "launcherOpenCacheFolderFailed", {{"error", "Доступ запрещён (os error 5)"}}),
              "Доступ запрещён (os error 5)");
    EXPECT_EQ(settings::translate("uk", "noSuchCatalogKey"), "noSuchCatalogKey");
}

TEST(I18nLauncher, MarkedTexts) {
    // Without values the marked form is the marker and the key alone, with no empty "{}" after it.
    EXPECT_EQ(settings::i18n_marked("launcherUpdateRunning"), "__qxi18n:launcherUpdateRunning");
    // The values follow the key as a JSON object. Its names come out in ascending order although
    // "path" was given first, and the quote inside a value is escaped so that the text can be read
    // back.
    EXPECT_EQ(settings::i18n_marked("k", {{"path", "a\"b"}, {"error", "x"}}), R"(__qxi18n:k{"error":"x","path":"a\"b"})");

    // The marker must stand at the very start and in lower case. After it the key runs up to the
    // "{", and what follows has to be one JSON object of texts that reaches the end of the string.
    // If that fails, nothing is partly accepted: "k{oops" becomes the key as a whole and the
    // values stay empty.
    struct Case {
        std::string text;
        std::optional<settings::MarkedText> marked;  // nullopt: not marked
    } cases[] = {
        {"__qxi18n:launcherUpdateRunning", settings::MarkedText{"launcherUpdateRunning", {}}},
        {"__qxi18n:", settings::MarkedText{"", {}}},  // exactly the marker: marked, empty key
        {"__qxi18n:k{\"a\":\"1\",\"b\":\"{x}\"}", settings::MarkedText{"k", {{"a", "1"}, {"b", "{x}"}}}},
        {"__qxi18n:k{}", settings::MarkedText{"k", {}}},
        // Not an object of texts after the "{": all of it is the key.
        {"__qxi18n:k{\"a\":1}", settings::MarkedText{"k{\"a\":1}", {}}},
        {"__qxi18n:k{oops", settings::MarkedText{"k{oops", {}}},
        {"__qxi18n:k{\"a\":\"1\"} tail", settings::MarkedText{"k{\"a\":\"1\"} tail", {}}},
        {"__qxi18n", std::nullopt},
        {"__qxi18", std::nullopt},
        {"", std::nullopt},
        {" __qxi18n:key", std::nullopt},
        {"__QXI18N:key", std::nullopt},
        {"plain status", std::nullopt},
    };
    for (const auto& c : cases) {
        auto marked = settings::read_marked_text(c.text);
        // Stops the test on a mismatch, because the lines below read both optionals. Where both
        // are empty there is nothing more to compare, and the loop moves on.
        ASSERT_EQ(marked.has_value(), c.marked.has_value()) << c.text;
        if (!marked) continue;
        EXPECT_EQ(marked->key, c.marked->key) << c.text;
        EXPECT_EQ(marked->values, c.marked->values) << c.text;
    }
}

TEST(I18nLauncher, LocalizeNoticeTranslatesOnlyMarkedTexts) {
    EXPECT_EQ(settings::localize_notice("en", "__qxi18n:launcherUpdateRunning"), "Update is already running");
    EXPECT_EQ(settings::localize_notice("ru", "__qxi18n:launcherUpdateRunning"), "Обновление уже выполняется");
    EXPECT_EQ(settings::localize_notice("uk", "__qxi18n:launcherMandatoryUpdate"), settings::translate("uk", "launcherMandatoryUpdate"));
    // An unknown key loses its marker on the way, so the reader sees the bare key and not the
    // internal form.
    EXPECT_EQ(settings::localize_notice("en", "__qxi18n:noSuchCatalogKey"), "noSuchCatalogKey");
    // Marked without values, a text keeps its placeholders visible; filling them is up to the job
    // that marks the text.
    EXPECT_EQ(settings::localize_notice("en", "__qxi18n:launcherFileCheckingStatus"), "Checking from {server}: {path}...");
    EXPECT_EQ(settings::localize_notice("en", settings::i18n_marked("launcherFileCheckingStatus", {{"server", "EU"}, {"path", "a.dat"}})),
              "Checking from EU: a.dat...");
    // A catalog key without the marker is ordinary text and passes through, so a notice that
    // happens to equal a key is not translated by accident.
    EXPECT_EQ(settings::localize_notice("en", "launcherUpdateRunning"), "launcherUpdateRunning");
    EXPECT_EQ(settings::localize_notice("en", "__qxi18n"), "__qxi18n");
    EXPECT_EQ(settings::localize_notice("en", "Готово"), "Готово");
}

// Marked values nest as the error chains they tell; each is shown in the
// language asked for, and in Russian a known error reads as its chain does.
TEST(I18nLauncher, LocalizeNoticeShowsMarkedValuesInTurn) {
    // known_as() gives an error a catalog key and values beside its Russian text: chain() tells
    // the text, notice() the marked form.
    const base::Error cause = base::Error("сеть недоступна: timeout").known_as("networkUnavailable", {{"error", "timeout"}});
    // The value "error" is itself a marked text, the notice of the cause. It has to be translated
    // before it is inserted: in English "network unavailable: timeout" is made first and then put
    // into the manifest text. Without that step the marker and the key of the cause would show up
    // in the middle of the message.
    const base::Error error = base::Error::wrap("Ошибка загрузки манифеста: " + cause.chain() + " (база: b)", cause)
                            .known_as("manifestLoadError", {{"error", cause.notice()}, {"base", "b"}});
    EXPECT_EQ(settings::localize_notice("en", error.notice()), "Could not load the manifest: network unavailable: timeout (base: b)");
    EXPECT_EQ(settings::localize_notice("ru", error.notice()), error.chain());
    // The context is added after known_as() and has no key of its own. In English it therefore
    // stays in Russian, while the cause behind the arrow is translated; in Russian the two parts
    // together must equal chain().
    const base::Error told = base::Error("Папка игры уже обновляется другим лаунчером: /g")
                           .known_as("gameFolderBusy", {{"folder", "/g"}})
                           .context("Не удалось установить мод");
    EXPECT_EQ(settings::localize_notice("ru", told.notice()), told.chain());
    EXPECT_EQ(settings::localize_notice("en", told.notice()),
              "Не удалось установить мод → The game folder is already being updated by another launcher: /g");
    // An unmarked value stays as it came.
    EXPECT_EQ(settings::localize_notice("en", settings::i18n_marked("statusError", {{"error", "Готово"}})), "Error: Готово");
}

// The interface languages are the catalog's: every one resolves to itself,
// from a page's choice and from the settings file alike, and names itself.
TEST(I18nLauncher, LanguagesAreTheCatalogs) {
    // Compared as a list, so a language that is added, missing or out of order fails here.
    EXPECT_EQ(settings::catalog_language_codes(), std::vector<std::string>(std::begin(kLanguages), std::end(kLanguages)));
    for (const std::string& code : settings::catalog_language_codes()) {
        EXPECT_EQ(settings::resolve_language_code(code), code);
        EXPECT_EQ(settings::language_from_name(code), code);
        // The surrounding space and tab show that the settings file's reading trims as well, and
        // that its stricter rule for "ua" takes no real catalog code away.
        EXPECT_EQ(settings::resolve_language_code(" " + code + "\t", settings::UaText::Unknown), code);
        // translate() gives the key back when it finds no text, so a result that differs from the
        // key means a text was found.
        EXPECT_NE(settings::translate(code, "languageName"), "languageName") << code;
        EXPECT_NE(settings::translate(code, "languageShort"), "languageShort") << code;
    }
    // The short name shown to the user is not the code: Ukrainian is "uk" in the catalog and "UA"
    // on the page.
    EXPECT_EQ(settings::translate("uk", "languageShort"), "UA");
}

// Merging works key by key inside a language, and just where both sides are usable. An overlay
// language that is not an object is skipped, whereas a base language that is not an object is kept
// as it is, so an overlay cannot repair a broken base. An empty overlay language that the base
// lacks is not added: "ru": {} leaves no "ru" behind. The values themselves are not checked, which
// lets 5 or null replace a text.
TEST(I18nLauncher, MergeRules) {
    struct Case {
        const char* name;
        const char* base;
        const char* overlay;
        const char* expected;
    } cases[] = {
        {"overlay text wins, other keys stay", R"({"en": {"a": "A", "b": "B"}, "ru": {"a": "А"}})",
         R"({"en": {"a": "A2", "c": "C"}})", R"({"en": {"a": "A2", "b": "B", "c": "C"}, "ru": {"a": "А"}})"},
        {"empty overlay language changes nothing", R"({"en": {"a": "A"}})", R"({"en": {}, "ru": {}})",
         R"({"en": {"a": "A"}})"},
        {"new language is added", R"({"en": {"a": "A"}})", R"({"pt": {"a": "P"}})",
         R"({"en": {"a": "A"}, "pt": {"a": "P"}})"},
        {"overlay language that is not an object is ignored", R"({"en": {"a": "A"}})",
         R"({"en": "x", "ru": ["y"], "uk": null, "el": 3})", R"({"en": {"a": "A"}})"},
        {"base language that is not an object is left", R"({"en": "x", "ru": null})",
         R"({"en": {"a": "A"}, "ru": {"a": "А"}})", R"({"en": "x", "ru": null})"},
        {"overlay values are copied as they are", R"({"en": {"a": "A"}})", R"({"en": {"a": 5, "b": null}})",
         R"({"en": {"a": 5, "b": null}})"},
        {"overlay that is not an object", R"({"en": {"a": "A"}})", R"([{"en": {"a": "B"}}])",
         R"({"en": {"a": "A"}})"},
        {"base that is not an object", R"(["base"])", R"({"en": {"a": "A"}})", R"(["base"])"},
    };
    for (const auto& c : cases) {
        const settings::LangCatalog base = catalog_from(c.base);
        EXPECT_EQ(settings::merge_lang_catalog(base, catalog_from(c.overlay)), catalog_from(c.expected)) << c.name;
        EXPECT_EQ(base, catalog_from(c.base)) << c.name << ": the base is not changed";
    }
}

TEST(I18nLauncher, OverlayTextParsing) {
    // The ideographic space U+3000 at the end is no JSON whitespace, so the text has to be trimmed
    // before it is parsed.
    EXPECT_EQ(settings::parse_lang_overlay(" \n{\"en\": {\"a\": \"A\"}}\r\n\xE3\x80\x80"), catalog_from(R"({"en": {"a": "A"}})"));
    // An overlay that does not parse yields an empty object instead of an error; merging that
    // changes nothing.
    EXPECT_EQ(settings::parse_lang_overlay("{\"en\": {\"a\": }"), settings::LangCatalog::object());
    EXPECT_EQ(settings::parse_lang_overlay(""), settings::LangCatalog::object());
    EXPECT_EQ(settings::parse_lang_overlay("\xEF\xBB\xBF{}"), settings::LangCatalog::object());  // a byte-order mark is not JSON
    // Valid JSON of the wrong kind is handed on as it came. It does no harm later, because
    // merge_lang_catalog ignores an overlay that is not an object.
    EXPECT_EQ(settings::parse_lang_overlay("[1]"), catalog_from("[1]"));

    // A broken overlay leaves the merged catalog equal to the base.
    const settings::LangCatalog& base = settings::load_base_lang_catalog();
    EXPECT_EQ(settings::merge_lang_catalog(base, settings::parse_lang_overlay("{broken")), base);
}

TEST(I18nLauncher, BrokenBaseCatalogStopsTheProcess) {
    // In the threadsafe style the child process starts the test binary anew and runs this test
    // from its beginning, so threads of the parent do not matter. The lines before the death check
    // thus run twice and must bear repetition, as create_directories does with an existing folder.
    // The change of the current folder inside the statement stays in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto dir = std::filesystem::path(::testing::TempDir()) / "i18n_broken_base";
    std::filesystem::create_directories(dir);
    // The child works in its own folder: a stopped process may leave a report file there.
    EXPECT_DEATH(
        {
            std::filesystem::current_path(dir);
            (void)settings::parse_base_lang_catalog("{\"en\": {\"a\": \"A\"}");
        },
        "frontend/shared/lang\\.json must be valid JSON");
    // The same parser with the missing brace restored: it returns the catalog, so it was the
    // broken text that stopped the process above. Unlike an overlay, the base has nothing to fall
    // back on, hence the hard stop.
    EXPECT_EQ(settings::parse_base_lang_catalog(R"({"en": {"a": "A"}})"), catalog_from(R"({"en": {"a": "A"}})"));
    std::filesystem::remove_all(dir);
}

// The catalog in use is the base merged with the built-in design's texts,
// whether or not that design adds any (the base is then shared, not copied).
TEST(I18nLauncher, CatalogInUseIsTheBaseWithTheDesignTexts) {
    // Repeats the steps by hand, parsing the design's text and laying it over the base, and
    // compares by value. The check therefore holds whether load_lang_catalog() shares the base or
    // builds a new catalog.
    EXPECT_EQ(settings::load_lang_catalog(),
              settings::merge_lang_catalog(settings::load_base_lang_catalog(), settings::parse_lang_overlay(settings::built_in_design_lang_text())));
}

TEST(I18nLauncher, BuiltInCatalogHasEveryKeyInEveryLanguage) {
    const settings::LangCatalog& base = settings::load_base_lang_catalog();
    const settings::LangCatalog& merged = settings::load_lang_catalog();
    ASSERT_TRUE(base.is_object());
    std::set<std::string> codes;
    // The codes are gathered as a set and compared whole, so a language too many fails as well as
    // one too few.
    for (const auto& [code, table] : base.items()) codes.insert(code);
    EXPECT_EQ(codes, std::set<std::string>(std::begin(kLanguages), std::end(kLanguages)));

    // Both catalogs are checked because a merge copies overlay values without looking at their
    // type: a key that is sound in the base could still be overwritten with a number or an empty
    // text by the design.
    for (const settings::LangCatalog* catalog : {&base, &merged}) {
        for (const char* code : kLanguages) {
            // Reads the tables directly instead of calling translate(), whose fall-back to English
            // would hide a key that a language lacks.
            const auto table = catalog->find(code);
            ASSERT_TRUE(table != catalog->end() && table->is_object()) << code;
            for (const char* key : kCatalogKeys) {
                const auto entry = table->find(key);
                // An assertion, since the next lines read through the iterator. The first gap
                // therefore ends the test, and further gaps show up in the next run.
                ASSERT_TRUE(entry != table->end()) << code << " lacks " << key;
                ASSERT_TRUE(entry->is_string()) << code << " " << key;
                EXPECT_FALSE(entry->get<std::string>().empty()) << code << " " << key;
            }
        }
    }
}

// English serves as the reference. A placeholder misspelled in one language would not be filled
// and would reach the user in its braces, and one left out would drop a value such as a path or an
// error. No values are passed to translate(), so the placeholders are still in the texts that are
// compared.
TEST(I18nLauncher, BuiltInTextsUseTheSamePlaceholdersInEveryLanguage) {
    for (const char* key : kCatalogKeys) {
        const std::set<std::string> english = placeholders_of(settings::translate("en", key));
        for (const char* code : kLanguages) EXPECT_EQ(placeholders_of(settings::translate(code, key)), english) << code << " " << key;
    }
}

// Pins the exact wording, punctuation included, of texts the host shows. A deliberate change in
// the catalog has to be repeated here.
TEST(I18nLauncher, HostTexts) {
    struct Case {
        const char* key;
        const char* en;
        const char* ru;  // nullptr: not fixed
    } cases[] = {
        {"launcherUpdateRunning", "Update is already running", "Обновление уже выполняется"},
        {"launcherMandatoryUpdate", "This update is mandatory.", "Это обязательное обновление"},
        {"launcherClientUpToDate", "Client is already up to date", "Клиент уже актуален"},
        {"launcherPlaySkipRecheckLog", "Starting without a new file check (already verified this session).",
         "Запуск без повторной проверки файлов (уже проверено в этой сессии)."},
        {"launcherFileCheckingStatus", "Checking from {server}: {path}...", "Проверка с {server}: {path}..."},
        {"launcherClearCacheTitle", "Clear cache", "Очистка кэша"},
        {"launcherClearCacheDone", "Cache cleared. Freed {mb} MB.", "Кэш очищен. Освобождено {mb} МБ."},
        {"launcherClearCachePartial", "Freed {mb} MB, but {count} file(s) could not be deleted.",
         "Освобождено {mb} МБ, но {count} файл(ов) удалить не удалось."},
        {"launcherClearCachePartialHint", "Close the game and other launcher instances, then try again.",
         "Закройте игру и другие копии лаунчера, затем повторите."},
        {"launcherOpenCacheFolderFailed", "{error}", "{error}"},
        {"launcherUpdateSourceLocalLabel", "Local", "локально"},
        {"launcherUpdateSourceUnknown", "—", "—"},
        {"launcherDownloadingLog", "Downloading from {server}: {path}", nullptr},
        {"launcherFilesCountLabel", "Files: {done} / {total}", nullptr},
        {"launcherPatchComplete", "Client updated successfully", nullptr},
        {"statusCancelled", "Operation cancelled by user.", nullptr},
        {"statusError", "Error: {error}", nullptr},
        {"unknownError", "Unknown error", nullptr},
        {"launcherUpdateSourceReady", "Update source ready", nullptr},
        {"launcherHeroServersUnavailable", "Server status is unavailable. Will retry later.", nullptr},
        {"launcherOk", "OK", nullptr},
        {"launcherSelfUpdateTitle", "Launcher update", nullptr},
        {"launcherSelfUpdateChangelog", "A new version {version} is available.", nullptr},
        {"launcherSelfUpdateHint", "Apply the self-update now?", nullptr},
        {"updateLauncherButton", "Update launcher", nullptr},
        {"launcherLater", "Later", nullptr},
        {"launcherMirrorErrorTitle", "Update data not found", nullptr},
        {"launcherMirrorErrorIntro",
         "The launcher could not load the manifest or files from the current server. Try switching to another VPS "
         "and run the check again.",
         nullptr},
        {"launcherMirrorAutoPick", "Auto (fastest server)", nullptr},
        {"startUpdateGame", "Update game", nullptr},
        {"clientClassic", "Classic", nullptr},
        {"clientInterlude", "Interlude", nullptr},
        {"clientComingSoon", "Coming soon", "В разработке"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings::translate("en", c.key), c.en) << c.key;
        // The Russian text is compared just where the case fixes one; comparing a std::string with
        // a null pointer would be undefined behaviour.
        if (c.ru != nullptr) {
            EXPECT_EQ(settings::translate("ru", c.key), c.ru) << c.key;
        }
    }
    EXPECT_EQ(settings::translate("uk", "launcherUpdateSourceLocalLabel"), "локально");
    // These two must read the same in all the languages: the dash stands alone, and the cache
    // folder text consists of its placeholder, so the value "e" comes out with nothing around it.
    for (const char* code : kLanguages) {
        EXPECT_EQ(settings::translate(code, "launcherUpdateSourceUnknown"), "—") << code;
        EXPECT_EQ(settings::translate(code, "launcherOpenCacheFolderFailed", {{"error", "e"}}), "e") << code;
    }
}

// A job marks its text with a key; the log writes it in Russian, so the Russian
// catalog must hold exactly the text the job's error tells, its values in the
// places of the placeholders.
TEST(I18nLauncher, RussianCatalogHoldsTheJobsOwnTexts) {
    // The same folder as in the value of "gameFolderBusy" below. One side formats it as a path and
    // the other inserts it as text, and the two results must match.
    const std::filesystem::path folder = "/games/vesnor";
    // Where a module offers its text as a function or a constant, the case uses that, as with
    // game_folder_busy_text() and kUpdateDigestMismatchText, so a change there is noticed at once.
    // The other texts are spelled out and have to be kept in step with the jobs by hand.
    // "errorChain" ties the catalog to the arrow that chain() puts between a context and its
    // cause: "a → b".
    struct Case {
        const char* key;
        settings::TranslateArgs values;
        std::string written;  // as the job writes it
    } cases[] = {
        {"statusAllFilesUpToDate", {}, "Все файлы актуальны"},
        {"modsInstalled", {}, "Установлен"},
        {"modsCloseGameInstall", {}, "Закройте игру перед установкой мода."},
        {"modsCloseGameRemove", {}, "Закройте игру перед удалением мода."},
        {"modsClientOpenInstall", {}, "Клиент игры открыт. Закройте его перед установкой мода."},
        {"modsClientOpenRemove", {}, "Клиент игры открыт. Закройте его перед удалением мода."},
        {"launcherCancellingStatus", {}, "Отмена обновления..."},
        {"gameFolderBusy", {{"folder", "/games/vesnor"}}, files::game_folder_busy_text(folder)},
        {"gameFolderCreateFailed", {{"folder", "/g"}, {"error", "e"}}, "Не удалось создать папку игры /g: e"},
        {"gameFolderLockFailed", {{"folder", "/g"}, {"error", "e"}}, "Не удалось заблокировать папку игры /g: e"},
        {"folderCreateFailed", {{"folder", "/g/data"}, {"error", "e"}}, "Не удалось создать папку /g/data: e"},
        {"fileCreateFailed", {{"path", "/g/a.download"}, {"error", "e"}}, "Не удалось создать /g/a.download: e"},
        {"downloadFilesFailed", {{"failed", "3"}, {"total", "40"}}, "Не удалось скачать 3 из 40 файлов"},
        {"httpDownloadStatus", {{"status", "503"}}, "HTTP 503 при загрузке файла"},
        {"manifestLoadError", {{"error", "e"}, {"base", "b"}}, "Ошибка загрузки манифеста: e (база: b)"},
        {"manifestServerAnswered", {{"status", "500 Internal Server Error"}, {"url", "u"}},
         "Ошибка загрузки манифеста: сервер ответил 500 Internal Server Error на запрос u"},
        {"manifestNotFound", {{"status", "404 Not Found"}},
         "Манифест не найден: 404 Not Found (пробовали …/game/manifest.json и …/manifest.json)"},
        {"networkUnavailable", {{"error", "e"}}, "сеть недоступна: e"},
        {"updateDigestMismatch", {}, std::string(controller::kUpdateDigestMismatchText)},
        {"updateReplaceFailed", {{"error", "e"}}, "Ошибка замены файла: e"},
        {"errorChain", {{"error", "a"}, {"cause", "b"}}, base::Error("b").context("a").chain()},
        {"launcherOpenLinkFailedMessage", {{"system", "Windows"}, {"url", "https://x"}},
         "Windows не смог открыть ссылку: https://x"},
    };
    // Exact equality matters: a job's notice shown in Russian and the line in the log are meant to
    // be the same sentence.
    for (const auto& c : cases) EXPECT_EQ(settings::translate("ru", c.key, c.values), c.written) << c.key;
}

// The accounts editor shows why a save was refused; the page finds each reason
// in the Russian catalog, so the catalog must hold the rule texts as written.
TEST(I18nLauncher, RussianCatalogHoldsTheAccountRules) {
    using namespace autologin;
    // 129 characters are over the limit for the login and for the password alike, so one string
    // serves both cases.
    const std::string long_field(129, 'x');
    // The fields are login, description and password. Each account breaks a single rule and is
    // sound otherwise, so the reason reported does not depend on the order in which the rules are
    // tried. In " pw" the leading space is the offence, and "a;b" shows that the semicolon is
    // refused in a description as it is in a login.
    struct Case {
        const char* key;
        GuardAccount account;
    } cases[] = {
        {"autologinLoginEmpty", {"", "", "pw"}},
        {"autologinLoginBadCharacters", {"semi;user", "", "pw"}},
        {"autologinLoginTooLong", {long_field, "", "pw"}},
        {"autologinPasswordMissing", {"amy", "", ""}},
        {"autologinPasswordBadCharacters", {"amy", "", " pw"}},
        {"autologinPasswordTooLong", {"amy", "", long_field}},
        {"autologinDescriptionInvalid", {"amy", "a;b", "pw"}},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> why = validate_guard_account(c.account);
        // Stops here if the account was accepted, because the reason is read through the optional
        // in the lines below.
        ASSERT_TRUE(why) << c.key;
        EXPECT_EQ(settings::translate("ru", c.key), *why) << c.key;
        // The reason is nested as a value in a second text that names the account by its number,
        // here 2. Both the catalog and refused_account_text() have to build the same sentence
        // around it.
        EXPECT_EQ(settings::translate("ru", "autologinRefusedAccount", {{"n", "2"}, {"reason", *why}}),
                  refused_account_text(2, *why))
            << c.key;
    }
    // One account over the limit, all of them valid and identical, so the number of accounts is
    // what gets refused. The message names the limit and not the count that was passed, hence
    // kMaxAccounts as the value of "n".
    const std::vector<GuardAccount> too_many(kMaxAccounts + 1, GuardAccount{"amy", "", "pw"});
    EXPECT_EQ(settings::translate("ru", "autologinTooManyAccounts", {{"n", std::to_string(kMaxAccounts)}}),
              render_accounts_ini(too_many).error().message());
    // A text without a section header makes the parser fail, and its message must equal the
    // catalog's text for a damaged file.
    EXPECT_EQ(settings::translate("ru", "autologinFileDamaged"), parse_accounts_ini("not a header").error().message());
}
