#include "core/panic.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>

#include "support/child_process.hpp"
#include "support/system_facts.hpp"
#include "support/test_files.hpp"

namespace vesnor {
namespace {

using vesnor::testing::ChildOptions;
using vesnor::testing::read_file_text;
using vesnor::testing::run_child;
using vesnor::testing::TempDir;

TEST(PanicReport, Form) {
    EXPECT_EQ(core::panic_report_text("src/user/patcher.cpp", 120, 17, "индекс вне диапазона"),
              "panicked at src/user/patcher.cpp:120:17:\nиндекс вне диапазона");
    EXPECT_EQ(core::panic_report_text("src/user/gui.cpp", 5, 1, std::nullopt), "panicked at src/user/gui.cpp:5:1");
    EXPECT_EQ(core::panic_report_text("a.cpp", 1, 2, ""), "panicked at a.cpp:1:2:\n");
}

TEST(PanicReport, SourceLocationIsTheCaller) {
    const auto loc = core::SourceLocation::current();
    EXPECT_EQ(loc.line(), static_cast<unsigned>(__LINE__ - 1));
    EXPECT_TRUE(std::string_view(loc.file_name()).ends_with("panic_test.cpp"));
    EXPECT_GT(loc.column(), 0u);
}

// A panic ends the process: each case runs in a child program.
TEST(PanicReport, ChildProcessWritesTheReportAndDiesAbnormally) {
    struct Case {
        const char* mode;
        const char* report;  // nullptr: the child wrote what it expects to "expected.txt"
        int signal;  // that ends the child on Linux
        bool raised_fault = false;
    };
    const Case cases[] = {
        {"invariant", nullptr, SIGABRT},
        {"thread", nullptr, SIGABRT},
        {"exception", "panicked at <unknown>:0:0:\nuncaught exception: нет данных", SIGABRT},
        {"non_text_exception", "panicked at <unknown>:0:0", SIGABRT},
        {"segv", "panicked at <unknown>:0:0:\nfatal signal SIGSEGV", SIGSEGV, true},
#ifndef _WIN32
        // A real fault: the address, every digit of it (Windows reports its exception code instead).
        {"segv_at_0x10", "panicked at <unknown>:0:0:\nfatal signal SIGSEGV at address 0x0000000000000010", SIGSEGV, true},
#endif
        {"fpe", "panicked at <unknown>:0:0:\nfatal signal SIGFPE", SIGFPE, true},
        {"abort", "panicked at <unknown>:0:0:\nfatal signal SIGABRT", SIGABRT},
    };
    for (const auto& c : cases) {
        if (c.raised_fault && !testing::os::raised_fault_signals_reach_handlers()) continue;
        SCOPED_TRACE(c.mode);
        TempDir dir;
        // An older report is replaced, not appended to.
        std::ofstream(dir.path() / "panic.txt") << std::string(4096, 'x');

        auto result = run_child(VESNOR_TESTPROG_panic, {c.mode}, ChildOptions{dir.path(), {}});

        ASSERT_TRUE(result.ended_as_aborted(c.signal)) << result.wait_status << " " << result.err;
        std::string expected = c.report ? c.report : read_file_text(dir.path() / "expected.txt");
        if (!c.report) {
            EXPECT_TRUE(std::regex_match(expected, std::regex(R"(panicked at .*programs/panic\.cpp:\d+:\d+:\n.*)")))
                << expected;
        }
        EXPECT_EQ(read_file_text(dir.path() / "panic.txt"), expected);
        EXPECT_TRUE(std::regex_search(result.err, std::regex(R"((^|\n)\d{2}:\d{2}:\d{2} \[ERROR\] )")))
            << result.err;
        // The log writes through the C runtime, which ends lines with "\r\n" on Windows; a fatal signal's
        // report is written raw.
        EXPECT_NE(testing::lf_line_ends(result.err).find("[ERROR] ПАНИКА ПОТОКА: " + expected + "\n"),
                  std::string::npos)
            << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

}  // namespace
}  // namespace vesnor
