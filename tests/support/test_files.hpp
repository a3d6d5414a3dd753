#pragma once
// Test fixtures shared by the test files: a temporary folder of its own for
// each test, environment variables restored at the end of a test, whole-file
// text reading and writing, and the logger's lines captured for a test.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesnor::testing {

// A fresh folder under the system temporary folder, removed with everything in
// it at the end of its scope. The folder name starts with `prefix`.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "vesnor_test_");
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }

    // Writes `content` to `name` inside the folder (parent folders made) and
    // returns the file's path.
    std::filesystem::path write(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path path_;
};

// Environment variables changed for one test; the old values (or their
// absence) come back at the end of its scope.
class ScopedEnv {
public:
    ScopedEnv() = default;
    // nullopt removes the variable.
    ScopedEnv(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
    // nullptr removes the variable.
    ScopedEnv(const std::string& name, const char* value);
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

    // nullopt removes the variable.
    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Far longer than any wait in a test may take: only a hang reaches it.
inline constexpr std::chrono::seconds kHang{30};

// The whole file as bytes; empty when it cannot be read.
std::string read_file_text(const std::filesystem::path& path);

// The JSON record a child process writes under another name and renames into
// place (the fake game's), once it reads whole; nullopt when it never does
// within `limit`. A read is tried again: on Windows the new name can refuse
// to open for a moment after the rename, and a read then comes back empty.
std::optional<nlohmann::json> wait_for_json_record(const std::filesystem::path& path,
                                                   std::chrono::milliseconds limit = kHang);

// `text` with the first `from` replaced by `to`; a test failure when `from` is missing.
std::string replace_once(std::string text, const std::string& from, const std::string& to);

// Replaces the file with `content`, making its parent folders first.
void write_file_text(const std::filesystem::path& path, const std::string& content);

// Collects the logger's lines while alive.
class LogCapture {
public:
    LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture();

    std::vector<std::string> lines() const;
    bool contains(std::string_view text) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace vesnor::testing
