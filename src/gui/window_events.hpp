#pragma once
// The main window's own events, posted to its event loop from page commands,
// the pump, the feeds threads and the design watcher.

#include <variant>

#include "desktop/web_window.hpp"
#include "gui/feeds.hpp"

namespace vesnor::gui {

namespace window_event {
struct Tick {};
struct Exit {};
struct Minimize {};
struct ToggleMaximize {};
struct AfterGameLaunch {};
struct StartDrag {};
struct StartResize {
    desktop::ResizeEdge edge = desktop::ResizeEdge::East;
};
struct DesignChanged {};
struct PageReady {};
// The page has drawn its first frame since it was booted.
struct PageDrawn {};
}  // namespace window_event

using MainWindowEvent =
    std::variant<FeedsLoaded, window_event::Tick, window_event::Exit, window_event::Minimize,
                 window_event::ToggleMaximize, window_event::AfterGameLaunch, window_event::StartDrag,
                 window_event::StartResize, window_event::DesignChanged, window_event::PageReady,
                 window_event::PageDrawn>;

}  // namespace vesnor::gui
