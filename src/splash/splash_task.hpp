#pragma once
// The background task behind the splash window: picks the update source
// (the preferred server alone, then the fastest, then the user's pick in the
// page), stores it in the shared slot, and offers the launcher's self-update.

#include "splash/splash_events.hpp"

namespace vesnor::splash {

inline constexpr std::chrono::milliseconds kSplashDownloadingPause{120};
inline constexpr std::chrono::milliseconds kSplashClosePause{40};

// Runs to its end on the calling (runtime) thread; reaches the window only
// through `context.proxy`. A successful self-update ends the process inside.
void splash_task(SplashTaskContext context);

}  // namespace vesnor::splash
