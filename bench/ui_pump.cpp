// UI pump benchmark: 100,000 mixed UI events queued at once, drained by pump
// turns as the window would run them; reports turns per second, the p50 and
// p99 turn time against the 6 ms budget, and script bytes per turn.
//
//   bench_ui_pump [events]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <time.h>

#include "gui/ui_pump.hpp"
#include "settings/i18n_launcher.hpp"

using namespace vesnor;

namespace {

// The kind follows from the last digit of i, so every run queues the same sequence and any ten
// consecutive events hold one of each case.
controller::UiEvent mixed_event(std::size_t i) {
    // Only 64 distinct paths occur, so the same files recur throughout the queue: i = 2 and i = 66
    // both name file_2.
    std::string path = "system/file_" + std::to_string(i % 64) + ".dat";
    switch (i % 10) {
        case 0: return controller::ui::Log{"Проверка файла " + path + " https://cdn.example/game/" + path};
        case 1: return controller::ui::Progress{static_cast<float>(i % 100), static_cast<float>(i % 1000) / 10.0f};
        case 2: return controller::ui::FileStarted{path, "EU"};
        case 3: return controller::ui::FileProgress{path, "1.00 MB / 2.00 MB", "3.00 MB/s", static_cast<float>(i % 100)};
        case 4: return controller::ui::DownloadStats{path, "3.00 MB/s  12.00 MB / 90.00 MB"};
        // Counts up by one every ten events: with the default 100,000 events the last one, i =
        // 99,995, reports 9,999 of 10,000.
        case 5: return controller::ui::FilesCount{static_cast<std::uint32_t>(i / 10), 10'000};
        case 6: return controller::ui::Status{"__qxi18n:launcherUpdateRunning"};
        case 7: return controller::ui::FileProgress{path, "1.50 MB / 2.00 MB", "3.10 MB/s", 75.0f};
        // Busy comes once per thousand events (8, 1008, ...), FileFinished on the other eights.
        // Both arms are wrapped in UiEvent because the conditional needs one common type.
        case 8: return i % 1000 == 8 ? controller::UiEvent(controller::ui::Busy{true}) : controller::UiEvent(controller::ui::FileFinished{path});
        default: return controller::ui::Log{"строка журнала " + std::to_string(i)};
    }
}

// CPU time of this thread: unlike wall time, not inflated by other processes on a busy machine.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Takes a copy, so sorting leaves the caller's turn order alone. The rank is rounded down without
// interpolation: for 200 values and p = 0.99, 0.99 * 199 = 197.01 picks index 197. Needs at least
// one value.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t events = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
    auto [tx, rx] = base::rt::channel<controller::UiEvent>();
    // Everything is queued before the clock starts, so the cost of building events stays out of
    // the figures.
    for (std::size_t i = 0; i < events; ++i) tx.send(mixed_event(i));

    // The catalog is read on first use; a running window has read it long before.
    (void)settings::localize_notice("ru", "__qxi18n:launcherOk");
    // Kept outside the loop because each turn is handed the state the previous one left.
    gui::PumpState state;
    std::size_t bytes = 0;
    gui::PumpSinks sinks;
    // Scripts are only measured, not run, so turn times leave out any work a page would do.
    sinks.run_script = [&](const std::string& script) { bytes += script.size(); };
    std::vector<double> turn_ms, turn_cpu_ms;
    std::size_t received = 0;
    auto start = std::chrono::steady_clock::now();
    while (received < events) {
        auto t0 = std::chrono::steady_clock::now();
        double c0 = thread_cpu_ms();
        gui::PumpTurn turn = gui::pump_ui_events(rx, "ru", state, sinks);
        auto t1 = std::chrono::steady_clock::now();
        // The CPU clock is read before push_back runs, so growth of the vector counts in neither
        // measurement.
        turn_cpu_ms.push_back(thread_cpu_ms() - c0);
        received += turn.received;
        turn_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        // An empty turn ends the loop, which would otherwise spin if fewer events arrive than were
        // sent; that turn is still in the samples.
        if (turn.received == 0) break;
    }
    double total_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("events           %zu\n", received);
    std::printf("turns            %zu\n", turn_ms.size());
    std::printf("turns/s          %.0f\n", static_cast<double>(turn_ms.size()) / total_s);
    std::printf("events/s         %.0f\n", static_cast<double>(received) / total_s);
    std::printf("turn p50         %.3f ms\n", percentile(turn_ms, 0.50));
    std::printf("turn p99         %.3f ms (budget 6 ms for receiving)\n", percentile(turn_ms, 0.99));
    std::printf("turn max         %.3f ms\n", *std::max_element(turn_ms.begin(), turn_ms.end()));
    std::printf("turn cpu p50     %.3f ms\n", percentile(turn_cpu_ms, 0.50));
    std::printf("turn cpu p99     %.3f ms\n", percentile(turn_cpu_ms, 0.99));
    std::printf("turns over 6 ms  %zu\n",
                static_cast<std::size_t>(std::count_if(turn_ms.begin(), turn_ms.end(), [](double t) { return t > 6.0; })));
    std::printf("script bytes     %.0f per turn\n", static_cast<double>(bytes) / static_cast<double>(turn_ms.size()));
    return 0;
}
