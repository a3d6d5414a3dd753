#pragma once
// Scripts that window tests run in the built-in main page to act as a player.

namespace vesnor::test {

// Clicks the Play button only when it is really on screen; a click from the
// page posts "start_game" exactly as a player's would.
inline constexpr const char* kClickPlay =
    "(function(){var b=document.getElementById('btn-play-game');"
    "if(b&&b.getClientRects().length&&getComputedStyle(b).visibility!=='hidden')b.click();})();";

// The page asks the host to exit, as its close button does.
inline constexpr const char* kPostExit = "window.ipc.postMessage(JSON.stringify({cmd:'exit'}));";

}  // namespace vesnor::test
