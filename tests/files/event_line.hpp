/*
 * Turns a UI event variant into a labelled string, picking the format at compile time from the
 * type the variant holds. Status, Log and Error texts go through the notice localizer; the other
 * named types print their raw fields or a bare label, and a type with no branch falls back to its
 * variant index.
 */
#pragma once
// One UI event as a line of text, for exact comparisons in the file-work tests.
// Texts the jobs mark with a catalog key read as the log writes them: in Russian.

#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "controller/events.hpp"
#include "settings/i18n_launcher.hpp"

namespace vesnor::patcher_test {

inline std::string event_line(const controller::UiEvent& event) {
    // The explicit return type is needed because std::visit wants one result type for every
    // alternative, while some branches yield a string literal.
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            // T must be decayed: e is a const reference, so its bare decltype would match no
            // branch.
            if constexpr (std::is_same_v<T, controller::ui::Status>) {
                return "Status: " + settings::localize_notice("ru", e.text);
            } else if constexpr (std::is_same_v<T, controller::ui::Log>) {
                return "Log: " + settings::localize_notice("ru", e.text);
            } else if constexpr (std::is_same_v<T, controller::ui::Progress>) {
                // Two separate percentages, file first: 40 and 75 give "Progress: 40/75", not 40
                // out of 75.
                return fmt::format("Progress: {}/{}", e.file_percent, e.total_percent);
            } else if constexpr (std::is_same_v<T, controller::ui::FileStarted>) {
                return fmt::format("FileStarted: {} @ {}", e.path, e.server);
            } else if constexpr (std::is_same_v<T, controller::ui::FileProgress>) {
                // The quotes keep an empty or space-padded text visible in a comparison.
                return fmt::format("FileProgress: {} '{}' '{}' {}", e.path, e.amount_text, e.speed_text, e.percent);
            } else if constexpr (std::is_same_v<T, controller::ui::DownloadStats>) {
                return fmt::format("DownloadStats: '{}' '{}'", e.file_label, e.stats_text);
            } else if constexpr (std::is_same_v<T, controller::ui::FileFinished>) {
                return "FileFinished: " + e.path;
            } else if constexpr (std::is_same_v<T, controller::ui::FilesCount>) {
                return fmt::format("FilesCount: {}/{}", e.done, e.total);
            } else if constexpr (std::is_same_v<T, controller::ui::PatchComplete>) {
                return "PatchComplete";
            } else if constexpr (std::is_same_v<T, controller::ui::Cancelled>) {
                return "Cancelled";
            } else if constexpr (std::is_same_v<T, controller::ui::Error>) {
                return "Error: " + settings::localize_notice("ru", e.text);
            } else {
                // Wrapping e in a variant again recovers its zero-based index, so the fourth
                // alternative would print "event #3".
                return fmt::format("event #{}", controller::UiEvent(e).index());
            }
        },
        event);
}

}  // namespace vesnor::patcher_test
