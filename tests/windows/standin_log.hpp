#pragma once
// The tests' side of the stand-in WebView2 runtime (webview_standin/): where
// it is, and its log of calls read back.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "support/child_process.hpp"
#include "support/test_files.hpp"

// Wine draws its windows through the X server named by DISPLAY.
#define REQUIRE_STANDIN_DISPLAY()                                                            \
    if (auto display = ::vesnor::platform::get_env("DISPLAY"); !display || display->empty()) \
    GTEST_SKIP() << "no display: DISPLAY is unset, so Wine has no screen to show a window on"

namespace vesnor::testing {

// The stand-in, built as WebView2Loader.dll in a folder of its own.
inline std::filesystem::path standin_loader() { return std::filesystem::absolute(VESNOR_WEBVIEW_STANDIN); }

// The stand-in's log, one call or event a line.
class StandInLog {
public:
    explicit StandInLog(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& file() const { return file_; }
    std::vector<std::string> lines() const { return split_lines(read_file_text(file_)); }
    std::string text() const { return read_file_text(file_); }

    // Lines holding `part`.
    std::vector<std::string> matching(const std::string& part) const {
        std::vector<std::string> found;
        for (const std::string& line : lines())
            if (line.find(part) != std::string::npos) found.push_back(line);
        return found;
    }
    bool has(const std::string& part) const { return !matching(part).empty(); }
    std::size_t count(const std::string& part) const { return matching(part).size(); }

    // The first line holding each part, in this order after one another; the
    // first part missing, or "" when all are there.
    std::string first_missing_in_order(const std::vector<std::string>& parts) const {
        const auto all = lines();
        auto at = all.begin();
        for (const std::string& part : parts) {
            at = std::find_if(at, all.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
            if (at == all.end()) return part;
            ++at;
        }
        return "";
    }

private:
    std::filesystem::path file_;
};

}  // namespace vesnor::testing
