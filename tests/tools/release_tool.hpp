#pragma once
// The release tool as a child process, for tests: its runs and the folders
// they write.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/release_builder.hpp"
#include "support/test_files.hpp"

namespace vesnor::release_tool_test {

namespace fs = std::filesystem;
using testing::read_file_text;
using testing::TempDir;

inline testing::ChildResult run_tool(const std::vector<std::string>& args, const fs::path& working_dir = {}) {
    testing::ChildOptions options;
    options.working_dir = working_dir;
    return testing::run_child(VESNOR_TOOL_make_release, args, options);
}

inline bool succeeded(const testing::ChildResult& run) { return run.exited() && run.exit_code() == 0; }

// The value of the "{name}=" line the tool printed, or "".
inline std::string printed(const testing::ChildResult& run, const std::string& name) {
    const std::string key = "\n" + name + "=";
    const std::string out = "\n" + run.out;
    const auto at = out.find(key);
    if (at == std::string::npos) return "";
    const auto start = at + key.size();
    return out.substr(start, out.find('\n', start) - start);
}

// Every file under `folder`, relative, sorted; empty when it does not exist.
inline std::vector<std::string> files_under(const fs::path& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) out.push_back(item.path().lexically_relative(folder).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace vesnor::release_tool_test
