/*
 * Swaps the logger's output for an in-memory list and checks the text and stream chosen for each
 * record. A test builds a CaptureLines, calls the write functions, then reads the captured lines;
 * the destructor clears the sink again. There is one sink at a time and writes from other threads
 * reach it too, so two captures must not overlap. The colour test needs no capture because it
 * calls format_line directly with a fixed time and thread number.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace vesnor::core::log {
namespace {

struct Captured {
    bool to_stderr;
    std::string line;
};

// Collects the logger's lines for the length of a test.
class CaptureLines {
public:
    CaptureLines() {
        // The sink keeps `this`, so the object must stay where it is until its destructor runs.
        // The push has no lock: tests may write from one thread at a time.
        set_sink_for_testing([this](bool to_stderr, const std::string& line) { lines.push_back({to_stderr, line}); });
    }
    ~CaptureLines() { set_sink_for_testing(nullptr); }
    std::vector<Captured> lines;
};

TEST(Log, LineFormatAndStreamOfEachLevel) {
    // Taken on the test's own thread, the same one that calls write below, so the Debug pattern
    // can demand this exact number.
    const std::string tid = std::to_string(platform::current_thread_id());
    struct Case {
        Level level;
        const char* target;
        const char* message;
        bool to_stderr;
        std::string pattern;  // after the time of day
    };
    const Case cases[] = {
        {Level::Error, "Launcher", "КРИТИЧЕСКАЯ ОШИБКА: сбой", true, R"( \[ERROR\] КРИТИЧЕСКАЯ ОШИБКА: сбой\n)"},
        {Level::Warn, "Launcher::autologin", "предупреждение", false, R"( \[WARN\] предупреждение\n)"},
        {Level::Info, "Launcher", "Выход.", false, R"( \[INFO\] Выход\.\n)"},
        {Level::Debug, "Launcher::self_updater", "Стейджинг обновления не удалён", false,
         R"( \[DEBUG\] \()" + tid + R"(\) Launcher::self_updater: Стейджинг обновления не удалён\n)"},
    };
    for (const auto& c : cases) {
        // A new capture for each case makes the count of one line apply to that case alone.
        CaptureLines capture;
        write(c.level, c.target, c.message);
        ASSERT_EQ(capture.lines.size(), 1u) << c.message;
        EXPECT_EQ(capture.lines[0].to_stderr, c.to_stderr) << c.message;
        // regex_match must cover the whole line, so extra text or a missing newline fails. The
        // hour part accepts 00 to 23.
        EXPECT_TRUE(std::regex_match(capture.lines[0].line, std::regex(R"(([01]\d|2[0-3]):[0-5]\d:[0-5]\d)" + c.pattern)))
            << capture.lines[0].line;
    }
}

TEST(Log, TraceIsNeverWritten) {
    CaptureLines capture;
    trace("Launcher", "никогда");
    write(Level::Trace, "Launcher::gui", "никогда");
    EXPECT_TRUE(capture.lines.empty());
}

TEST(Log, DebugLineCarriesTheWritingThread) {
    CaptureLines capture;
    std::uint64_t worker_id = 0;
    std::thread([&] {
        worker_id = platform::current_thread_id();
        // join() must come before the checks: it makes both worker_id and the captured line
        // visible to the test thread.
        debug("Launcher::gui", "из потока");
    }).join();
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_NE(capture.lines[0].line.find("[DEBUG] (" + std::to_string(worker_id) + ") Launcher::gui: из потока\n"),
              std::string::npos)
        << capture.lines[0].line;
}

TEST(Log, MultiLineMessageIsOneRecord) {
    CaptureLines capture;
    error(kMain, "ПАНИКА ПОТОКА: panicked at a.cpp:1:2:\nтекст");
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_TRUE(capture.lines[0].line.ends_with(" [ERROR] ПАНИКА ПОТОКА: panicked at a.cpp:1:2:\nтекст\n"));
}

TEST(Log, ColourWrapsOnlyTheLevelTag) {
    // 1797253509 is 13:05:09 UTC.
    struct Case {
        Level level;
        const char* code;
    };
    const Case cases[] = {{Level::Error, "\x1b[31m"}, {Level::Warn, "\x1b[33m"}, {Level::Info, "\x1b[34m"}};
    for (const auto& c : cases) {
        // The thread number 7 must not show up at these levels; only the Debug line below prints
        // its number.
        std::string line = format_line(c.level, "Launcher", "текст", 1797253509, 7, true);
        std::string plain = format_line(c.level, "Launcher", "текст", 1797253509, 7, false);
        // "13:05:09 " takes 9 characters, so the tag starts at index 9. For "[WARN]" the bracket
        // is found at 14, which gives a length of 14 - 9 + 1 = 6.
        std::string tag = plain.substr(9, plain.find(']') - 9 + 1);
        EXPECT_EQ(line, "13:05:09 " + std::string(c.code) + tag + "\x1b[0m текст\n");
        EXPECT_EQ(plain, "13:05:09 " + tag + " текст\n");
    }
    EXPECT_EQ(format_line(Level::Debug, "Launcher::gui", "м", 1797253509, 42, true),
              "13:05:09 \x1b[36m[DEBUG]\x1b[0m (42) Launcher::gui: м\n");
}

}  // namespace
}  // namespace vesnor::core::log
