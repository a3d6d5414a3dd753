/*
 * Drains queued UI events and turns them into one script for the page. pump_ui_events() receives
 * events in order; dispatch_ui_event() visits Dispatcher, which updates PumpState and returns a
 * patch or nothing, and PatchBatch merges neighbouring patches or lets a barrier through in its
 * place. Per-file progress goes only into the state's download table, which is sent once at the
 * end of a turn if it changed. The finished patches are written as a script, recorded in
 * state.restore and then handed to run_script. PumpState carries over between turns, so each turn
 * must get the same one.
 */
#include "gui/ui_pump.hpp"

#include <cmath>
#include <utility>

#include "core/log.hpp"
#include "base/text.hpp"
#include "gui/page_patch.hpp"
#include "settings/i18n_launcher.hpp"
#include "settings/utils.hpp"

namespace vesnor::gui {

namespace {

constexpr std::string_view kEllipsis = "…";

// A patch with one of these keys is never merged: what came before it is flushed first and what
// comes after starts a new patch. Without that, a status sent after a job's end could be folded
// into a patch that runs before it.
bool is_barrier(const base::json::Value& patch) {
    return patch.contains(patch_key::kModal) || patch.contains(patch_key::kActiveFiles) || patch.contains(patch_key::kModsSnapshot) ||
           patch.contains(patch_key::kUpdateRunning);
}

// The patches of one turn while they are being merged.
struct PatchBatch {
    std::vector<base::json::Value> patches;
    base::json::Value pending = base::json::Value::object();
    std::vector<std::string> log_lines;
    // Counts the log texts of the whole turn; flush() does not reset it, because the pump compares
    // it with the turn's limit.
    std::size_t log_count = 0;
    // Numbers entries from 1, so a sequence number of 0 below means that the key has not come
    // since the last flush.
    std::size_t entry_counter = 0;
    std::size_t files_count_seq = 0;
    std::size_t file_progress_seq = 0;

    void merge(base::json::Value patch) {
        for (auto& [key, value] : patch.items()) {
            ++entry_counter;
            if (key == patch_key::kFileProgress) file_progress_seq = entry_counter;
            if (key == patch_key::kFilesCount) files_count_seq = entry_counter;
            if (key == patch_key::kLogText) {
                if (value.is_string()) {
                    log_lines.push_back(value.get<std::string>());
                    ++log_count;
                }
                // Log text stays out of `pending`, where a second text would replace the first;
                // flush() joins the texts instead. A value that is not a string is dropped.
                continue;
            }
            // The last value of a key wins, so many progress events in a row cost the page one
            // update.
            pending[key] = std::move(value);
        }
    }

    // Moves the merged lines and entries into `patches`; a "fileProgress" that
    // came after the last "filesCount" follows as a patch of its own.
    void flush() {
        if (!log_lines.empty()) {
            std::string joined;
            for (std::size_t i = 0; i < log_lines.size(); ++i) {
                if (i > 0) joined += '\n';
                joined += log_lines[i];
            }
            pending[patch_key::kLogText] = std::move(joined);
            log_lines.clear();
        }
        std::optional<base::json::Value> late_progress;
        // One object cannot show which key came later, hence the sequence numbers. A filesCount as
        // entry 1 and a Progress event as entries 2 and 3 give 1 < 2, so fileProgress is split off
        // while totalProgress stays. In the opposite order the count is entry 3 and everything
        // stays in one patch. The contains() checks are needed because a missing filesCount leaves
        // its number at 0, which is also smaller.
        if (files_count_seq < file_progress_seq && pending.contains(patch_key::kFilesCount) && pending.contains(patch_key::kFileProgress)) {
            late_progress = std::move(pending[patch_key::kFileProgress]);
            pending.erase(patch_key::kFileProgress);
        }
        if (!pending.empty()) {
            patches.push_back(std::move(pending));
            // The move above leaves no usable object behind, and later merges write into this one.
            pending = base::json::Value::object();
        }
        // Only entries since this flush may be compared next time. The counter itself can run on,
        // as nothing but the order of the numbers matters.
        files_count_seq = 0;
        file_progress_seq = 0;
        if (late_progress) patches.push_back(base::json::Value{{patch_key::kFileProgress, std::move(*late_progress)}});
    }

    void add(base::json::Value patch) {
        if (is_barrier(patch)) {
            // Whatever was merged so far came earlier, so it must reach `patches` before the
            // barrier does.
            flush();
            patches.push_back(std::move(patch));
        } else {
            merge(std::move(patch));
        }
    }
};

float clamp_percent(float percent) {
    // Not-a-number is passed on, not forced into the range, so that percent_value() can send it as
    // null.
    if (std::isnan(percent)) return percent;
    if (percent < 0) return 0;
    if (percent > 100) return 100;
    return percent;
}

std::string shown_notice(std::string_view language, std::string_view text) {
    // Masking comes after localizing, so that addresses brought in by the localized text are
    // masked as well.
    return mask_urls(settings::localize_notice(language, text));
}

// A status as the page gets it: a marked text stays marked (its values,
// marked ones too, masked), so the page shows it in its language now and
// after a switch.
std::string page_status_text(std::string_view text, int depth = 0) {
    auto marked = settings::read_marked_text(text);
    // Plain text ends the recursion. So does nesting below depth 16: the text there is masked as
    // it stands, markers included, which bounds the stack however deeply a text is nested.
    if (!marked || depth > 16) return mask_urls(text);
    for (auto& [name, value] : marked->values) value = page_status_text(value, depth + 1);
    return settings::i18n_marked(marked->key, marked->values);
}

// An error as the log on the standard streams writes it: the jobs' Russian
// sentences, whatever the window's language.
std::string logged_error(std::string_view text) { return settings::localize_notice("ru", text); }

// An error's line in the journal: as the status shows it, in the window's
// language, so that the page's copy of the status is the same line, not a second one.
std::string journal_error_line(std::string_view language, std::string_view marked_status) {
    // Nothing is masked here: callers pass a status built from page_status_text(), where the
    // masking has been done.
    return settings::localize_notice(language, marked_status);
}

// Finds the row or creates it, so progress for a path that was never announced still gets a row.
// The reference stays valid while other rows come and go, until this row is erased or the table
// cleared.
ActiveFileRow& row_for(PumpState& state, const std::string& path) {
    auto [it, added] = state.active_downloads.try_emplace(path);
    if (added) it->second.path = path;
    return it->second;
}

base::json::Value row_json(const ActiveFileRow& row) {
    return base::json::Value{{"path", row.path},
                       {"size_text", row.size_text},
                       {"percent", percent_value(row.percent)},
                       {"downloaded_text", row.downloaded_text},
                       {"speed_text", row.speed_text}};
}

base::json::Value active_files_json(const PumpState& state) {
    base::json::Value rows = base::json::Value::array();
    for (const auto& [path, row] : state.active_downloads) rows.push_back(row_json(row));
    return rows;
}

// The patch that ends a job's display (Error, PatchComplete, Cancelled). A
// job that did not complete leaves the run's figures (percentages, files,
// bytes) as they were, so they never disagree with one another; a complete
// one sets both bars to 100.
base::json::Value job_end_patch(std::string status, std::string log_text, bool complete, PumpState& state) {
    state.active_downloads.clear();
    // The patch below carries the empty table itself; a flag left set would make the pump send the
    // table again at the end of the turn.
    state.active_downloads_dirty = false;
    base::json::Value patch{{patch_key::kStatusText, std::move(status)},
                      {patch_key::kLogText, std::move(log_text)},
                      {patch_key::kFileLabel, ""},
                      {patch_key::kSpeedLabel, ""},
                      {patch_key::kActiveFiles, base::json::Value::array()},
                      {patch_key::kUpdateRunning, false}};
    if (complete) {
        patch[patch_key::kDownloadedLabel] = "";
        patch[patch_key::kFileProgress] = percent_value(100);
        patch[patch_key::kTotalProgress] = percent_value(100);
    }
    return patch;
}

// Called when a job ends. The kept update info outlives the job only while its offer is marked
// open; the flag is raised by LauncherUpdateOffer and lowered by Modal and MirrorError.
void drop_offer_unless_open(PumpState& state) {
    if (!state.launcher_update_offer_open) state.pending_launcher_update.reset();
}

std::string strip_leading(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    return std::string(text);
}

std::string normalised_version_text(std::string_view text) {
    // Leading 'v's go first, then leading 'V's, then outer white space: "v1.2" and "V1.2" both
    // give "1.2". The result is copied into a string before the temporary that trim() looks at is
    // destroyed.
    return std::string(base::text::trim(strip_leading(strip_leading(text, 'v'), 'V')));
}

std::string offer_message(const settings::UpdaterVersionInfo& info, std::string_view language) {
    std::string base = settings::translate(language, "launcherSelfUpdateChangelog", {{"version", info.version}});
    std::string notes(base::text::trim(info.changelog));
    std::string changelog = normalised_version_text(notes);
    // Notes are added only if they say more than the version does. With version "1.4.0", a
    // changelog of "v1.4.0" normalises to the same text and is left out, as is an empty one or one
    // that repeats the base sentence.
    if (changelog.empty() || base::text::equals_ignore_ascii_case(changelog, normalised_version_text(info.version)) ||
        base::text::equals_ignore_ascii_case(notes, base::text::trim(base))) {
        return base;
    }
    return base + "\n" + notes;
}

// "{speed}/s  {done} / {total}" split at its first "/s".
std::pair<std::string, std::string> split_stats(const std::string& stats) {
    if (base::text::is_blank(stats)) return {"", ""};
    std::size_t at = stats.find("/s");
    if (at == std::string::npos) return {stats, ""};
    // The + 2 keeps "/s" with the speed: "3 MB/s  10 MB / 40 MB" gives "3 MB/s" and "10 MB / 40
    // MB". Text without "/s" goes whole into the speed, with the second part empty.
    return {std::string(base::text::trim(std::string_view(stats).substr(0, at + 2))),
            std::string(base::text::trim(std::string_view(stats).substr(at + 2)))};
}

base::json::Value mirror_error_patch(const controller::ui::MirrorError& event, std::string_view language, PumpState& state) {
    // Masked once here while still marked; the modal's message, the status and the journal line
    // are all derived from this text and so agree with one another.
    const std::string marked = page_status_text(base::text::trim(event.message));
    const std::string line = settings::localize_notice(language, marked);
    base::json::Value choices = base::json::Value::array();
    for (const auto& entry : event.choices) choices.push_back(base::json::Value{{"name", entry.name}, {"url", entry.url}});
    base::json::Value modal{{"visible", true},
                      {"title", settings::translate(language, "launcherMirrorErrorTitle")},
                      {"message", settings::translate(language, "launcherMirrorErrorIntro") + "\n\n" + line},
                      {"hint", ""},
                      {"primary", settings::translate(language, "launcherOk")},
                      {"secondary", nullptr},
                      {"mirrorChoices", std::move(choices)},
                      {"autoMirrorLabel", settings::translate(language, "launcherMirrorAutoPick")}};
    std::string status = describe_ui_error(marked);
    // Must come before the status is moved into the patch on the next line.
    std::string journal = journal_error_line(language, status);
    base::json::Value patch = job_end_patch(std::move(status), std::move(journal), false, state);
    // Added to the job's closing patch, so the page gets the modal and the cleared downloads in
    // one step.
    patch[patch_key::kModal] = std::move(modal);
    return patch;
}

// The visitor with one overload per event type. The overloads take events by non-const reference
// and may move their contents out, so the event visited must be one that nobody reads afterwards.
// An overload returns nothing when the page needs no patch of its own for the event.
struct Dispatcher {
    std::string_view language;
    PumpState& state;

    std::optional<base::json::Value> operator()(controller::ui::Status& e) {
        return base::json::Value{{patch_key::kStatusText, page_status_text(e.text)}};
    }
    std::optional<base::json::Value> operator()(controller::ui::Progress& e) {
        return base::json::Value{{patch_key::kFileProgress, percent_value(e.file_percent)},
                           {patch_key::kTotalProgress, percent_value(e.total_percent)}};
    }
    std::optional<base::json::Value> operator()(controller::ui::Log& e) {
        return base::json::Value{{patch_key::kLogText, shown_notice(language, e.text)}};
    }
    std::optional<base::json::Value> operator()(controller::ui::FileStarted& e) {
        // The row is created at once, with 0 percent and empty texts, so the file is in the table
        // before its first progress event.
        row_for(state, e.path);
        state.active_downloads_dirty = true;
        return base::json::Value{
            {patch_key::kLogText, settings::translate(language, "launcherDownloadingLog", {{"server", e.server}, {"path", e.path}})}};
    }
    std::optional<base::json::Value> operator()(controller::ui::DownloadStats& e) {
        auto [speed, downloaded] = split_stats(e.stats_text);
        return base::json::Value{{patch_key::kFileLabel, e.file_label}, {patch_key::kSpeedLabel, speed}, {patch_key::kDownloadedLabel, downloaded}};
    }
    std::optional<base::json::Value> operator()(controller::ui::FileProgress& e) {
        ActiveFileRow& row = row_for(state, e.path);
        row.percent = clamp_percent(e.percent);
        row.downloaded_text = std::move(e.amount_text);
        row.speed_text = std::move(e.speed_text);
        state.active_downloads_dirty = true;
        // No patch here: the dirty flag makes the pump send the table when the turn ends, so a
        // hundred of these events in one turn still cost one table.
        return std::nullopt;
    }
    std::optional<base::json::Value> operator()(controller::ui::FileFinished& e) {
        // Erasing a path without a row does nothing; the table is then sent again unchanged.
        state.active_downloads.erase(e.path);
        state.active_downloads_dirty = true;
        return std::nullopt;
    }
    std::optional<base::json::Value> operator()(controller::ui::FilesCount& e) {
        return base::json::Value{{patch_key::kFilesCount, settings::i18n_marked("launcherFilesCountLabel",
                                                                {{"done", std::to_string(e.done)},
                                                                 {"total", std::to_string(e.total)}})}};
    }
    std::optional<base::json::Value> operator()(controller::ui::Error& e) {
        core::log::error(kGuiLog, "Ошибка обновления: " + logged_error(e.text));
        drop_offer_unless_open(state);
        // Trimming and masking come before describe_ui_error(), which wraps the text but masks
        // nothing itself.
        std::string status = describe_ui_error(page_status_text(base::text::trim(e.text)));
        std::string journal = journal_error_line(language, status);
        return job_end_patch(std::move(status), std::move(journal), false, state);
    }
    std::optional<base::json::Value> operator()(controller::ui::PatchComplete&) {
        core::log::info(kGuiLog, "Обновление завершено успешно");
        drop_offer_unless_open(state);
        // The status goes out marked and can follow a change of language; the journal line is
        // translated now and keeps the language of this moment.
        return job_end_patch(settings::i18n_marked("launcherPatchComplete"), settings::translate(language, "launcherPatchComplete"), true,
                             state);
    }
    std::optional<base::json::Value> operator()(controller::ui::Cancelled&) {
        core::log::info(kGuiLog, "Обновление отменено пользователем");
        drop_offer_unless_open(state);
        return job_end_patch(settings::i18n_marked("statusCancelled"), settings::translate(language, "statusCancelled"), false, state);
    }
    std::optional<base::json::Value> operator()(controller::ui::Busy& e) { return base::json::Value{{patch_key::kUpdateRunning, e.running}}; }
    std::optional<base::json::Value> operator()(controller::ui::GameLaunched&) { return std::nullopt; }
    std::optional<base::json::Value> operator()(controller::ui::LauncherUpdateOffer& e) {
        base::json::Value modal{{"visible", true},
                          {"title", settings::translate(language, "launcherSelfUpdateTitle")},
                          {"message", offer_message(*e.info, language)},
                          {"hint", settings::translate(language, "launcherSelfUpdateHint")},
                          {"primary", settings::translate(language, "updateLauncherButton")},
                          {"secondary", settings::translate(language, "launcherLater")}};
        // Copied into the state, since the event is gone once the turn moves on. The modal above
        // has already read the same info, so e.info must not be null.
        state.pending_launcher_update = *e.info;
        state.launcher_update_offer_open = true;
        return base::json::Value{{patch_key::kModal, std::move(modal)}};
    }
    std::optional<base::json::Value> operator()(controller::ui::UpdateSourceReady& e) {
        const std::string label(base::text::trim(e.label));
        std::string status = label.empty() ? settings::i18n_marked("launcherUpdateSourceReady")
                                           : settings::i18n_marked("launcherUpdateSourceReadyAt", {{"label", label}});
        return base::json::Value{{patch_key::kStatusText, std::move(status)}};
    }
    std::optional<base::json::Value> operator()(controller::ui::HeroServers& e) {
        return base::json::Value{{patch_key::kHomeHeroServers, std::move(e.data)}};
    }
    std::optional<base::json::Value> operator()(controller::ui::HeroServersFailed&) {
        // "fetchError" is what PageRestore looks for: a value with it set to true does not replace
        // a good server list that was stored earlier.
        return base::json::Value{{patch_key::kHomeHeroServers,
                            {{"fetchError", true}, {"message", settings::translate(language, "launcherHeroServersUnavailable")}}}};
    }
    std::optional<base::json::Value> operator()(controller::ui::Modal& e) {
        // This modal takes the offer's place. The kept update info is not dropped here but by the
        // next job that ends, as the flag no longer protects it.
        state.launcher_update_offer_open = false;
        return base::json::Value{{patch_key::kModal,
                            {{"visible", true},
                             {"title", std::move(e.title)},
                             {"message", std::move(e.message)},
                             {"hint", e.hint.value_or("")},
                             {"primary", settings::translate(language, "launcherOk")},
                             {"secondary", nullptr}}}};
    }
    std::optional<base::json::Value> operator()(controller::ui::MirrorError& e) {
        core::log::error(kGuiLog, "Ошибка обновления (предложение сменить VPS): " + logged_error(e.message));
        // Dropped whether or not the offer is open, unlike in Error: this event brings a modal of
        // its own that replaces the offer.
        state.pending_launcher_update.reset();
        state.launcher_update_offer_open = false;
        return mirror_error_patch(e, language, state);
    }
    std::optional<base::json::Value> operator()(controller::ui::MirrorUrls& e) {
        return base::json::Value{{patch_key::kMirrorPreferredUrl, std::move(e.preferred)}, {patch_key::kMirrorActiveUrl, std::move(e.active)}};
    }
    std::optional<base::json::Value> operator()(controller::ui::ModsSnapshot& e) {
        return base::json::Value{{patch_key::kModsSnapshot, std::move(e.view)}};
    }
    std::optional<base::json::Value> operator()(controller::ui::ModProgress& e) {
        return base::json::Value{
            {patch_key::kModProgress, {{"id", std::move(e.mod_id)}, {"percent", percent_value(e.percent)}, {"status", e.status}}}};
    }
    std::optional<base::json::Value> operator()(controller::ui::ModsLoading& e) {
        return base::json::Value{{patch_key::kModsLoading, e.loading}};
    }
};

bool budget_spent(const base::rt::Clock& clock, base::rt::SteadyTime start, const PumpLimits& limits) {
    return clock.now() - start >= limits.time_budget;
}

}  // namespace

base::json::Value percent_value(float percent) {
    float clamped = clamp_percent(percent);
    // JSON has no way to write not-a-number, so the page gets null.
    if (std::isnan(clamped)) return nullptr;
    return static_cast<double>(clamped);
}

std::string mask_urls(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::string_view rest = text.substr(i);
        // Tested at every position, so an address is found in the middle of a word too. Everything
        // up to the next white space goes with it, a closing bracket or full stop included.
        if (rest.starts_with("https://") || rest.starts_with("http://")) {
            out += kEllipsis;
            while (i < text.size() && !is_space(text[i])) ++i;
            continue;
        }
        // Copying byte by byte does not harm UTF-8: the bytes of a longer character never equal
        // the ASCII ones looked for, so a match cannot begin or end inside one.
        out += text[i++];
    }
    return out;
}

std::string describe_ui_error(std::string_view text) {
    // A marked error is nested whole as the value of "statusError", so its own key and values
    // survive for the page to translate.
    if (settings::read_marked_text(text)) return settings::i18n_marked("statusError", {{"error", std::string(text)}});
    std::string clean = base::text::lossy_utf8(base::text::trim(text));
    std::u32string line;
    bool in_space = false;
    std::size_t pos = 0;
    while (pos < clean.size()) {
        char32_t c = base::text::decode_utf8(clean, pos).value_or(U'\uFFFD');
        if (c == U'\r' || c == U'\n' || base::text::is_white_space(c)) {
            // White space is only remembered here; one space is written when the next visible
            // character comes. "a\r\n  b" becomes "a b", and a run at either end leaves nothing
            // behind.
            in_space = true;
            continue;
        }
        if (in_space && !line.empty()) line.push_back(U' ');
        in_space = false;
        line.push_back(c);
    }
    if (line.empty()) return settings::i18n_marked("unknownError");
    std::string one_line;
    for (char32_t c : line) base::text::append_utf8(one_line, c);
    return settings::i18n_marked("statusError", {{"error", one_line}});
}

std::string patches_script(const std::vector<base::json::Value>& patches) {
    static constexpr std::string_view kOpen = "try{window.LauncherUI.applyPatch(";
    static constexpr std::string_view kClose = ");}catch(e){console.error(e);}";
    std::string script;
    script.reserve(192 * patches.size());
    for (const auto& patch : patches) {
        // A patch that throws is reported to the console and the next one still runs. The same
        // catch covers a page that has not defined LauncherUI yet, where the call itself throws.
        script += kOpen;
        script += base::json::write_compact(patch);
        script += kClose;
    }
    return script;
}

std::optional<base::json::Value> dispatch_ui_event(controller::UiEvent event, std::string_view language, PumpState& state) {
    // `event` is this function's own copy, passed as an lvalue, so the visitor can move out of it
    // without touching anything of the caller's except `state`.
    return std::visit(Dispatcher{language, state}, event);
}

PumpTurn pump_ui_events(controller::UiEventReceiver& events, std::string_view language, PumpState& state, const PumpSinks& sinks,
                        const base::rt::Clock& clock, const PumpLimits& limits) {
    const base::rt::SteadyTime start = clock.now();
    // An own copy, so the whole turn uses one language even if a callback changes the string
    // behind the view.
    const std::string lang(language);
    PatchBatch batch;
    PumpTurn turn;
    while (true) {
        // With clock_every at 256 the clock is read after 256 messages, 512 and so on; a shorter
        // turn never checks its budget, and one running over stops only at the next check point.
        // clock_every must not be 0, as it is a divisor.
        if (turn.received > 0 && turn.received % limits.clock_every == 0 && budget_spent(clock, start, limits)) break;
        base::rt::RecvResult<controller::UiEvent> next = events.try_receive();
        if (!next) break;
        ++turn.received;
        controller::UiEvent event = std::move(*next.value);
        if (std::holds_alternative<controller::ui::GameLaunched>(event)) {
            // Runs at once, inside the loop, and so before the patches of this turn reach the
            // page.
            if (sinks.after_game_launch) sinks.after_game_launch();
        } else {
            std::string reload_base;
            // Read before the dispatch below, which moves the address out of the event. An empty
            // address starts no reload.
            if (auto* urls = std::get_if<controller::ui::MirrorUrls>(&event)) reload_base = settings::trim_trailing_slash(urls->active);
            if (auto patch = dispatch_ui_event(std::move(event), lang, state)) batch.add(std::move(*patch));
            if (!reload_base.empty() && sinks.reload_feeds) sinks.reload_feeds(reload_base);
        }
        // Checked after each event, so the turn ends on the very message that reaches the limit. A
        // text with several line breaks counts once, and the log text of a barrier patch is not
        // counted.
        if (batch.log_count >= limits.max_log_lines) break;
    }
    batch.flush();
    if (state.active_downloads_dirty) {
        state.active_downloads_dirty = false;
        // Added after the flush, so the table comes last and shows the downloads as they stand at
        // the end of the turn.
        batch.patches.push_back(base::json::Value{{patch_key::kActiveFiles, active_files_json(state)}});
    }
    turn.patches = batch.patches.size();
    if (batch.patches.empty()) return turn;
    // The script is written first because recording moves the values out of the patches.
    std::string script = patches_script(batch.patches);
    turn.script_bytes = script.size();
    // Recorded even when there is no run_script sink, so a page loaded later can still be given
    // this state.
    for (auto& patch : batch.patches) state.restore.record(std::move(patch));
    if (sinks.run_script) sinks.run_script(script);
    return turn;
}

}  // namespace vesnor::gui
