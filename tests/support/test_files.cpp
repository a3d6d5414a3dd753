/*
 * Fixtures that change the process or the disk on construction and undo it on destruction, with
 * helpers for whole-file text. TempDir::write goes through write_file_text, and
 * wait_for_json_record polls through read_file_text. The environment and the log sink belong to
 * the whole process, so overlapping ScopedEnv objects must end in reverse order of creation, and a
 * LogCapture leaves no sink behind, whatever was set before it.
 */
#include "support/test_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/log.hpp"
#include "platform/env.hpp"

namespace vesnor::testing {

namespace fs = std::filesystem;

// A random name made by us and created only if it is new, as mkdtemp does, on
// both systems.
TempDir::TempDir(std::string_view prefix) {
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / (std::string(prefix) + std::to_string(random()));
        std::error_code ec;
        // False with `ec` clear means the folder already exists, so another name is tried; only a
        // real error throws.
        if (fs::create_directory(candidate, ec)) {
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
            path_ = candidate;
            return;
        }
        if (ec) throw std::runtime_error("cannot create a temporary folder: " + ec.message());
    }
    throw std::runtime_error("no free temporary folder name");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a file system error from being thrown out of the destructor.
    fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& name, const std::string& content) const {
    fs::path p = path_ / name;
    write_file_text(p, content);
    return p;
}

// A null pointer must become nullopt here, since no std::string can be built from one.
ScopedEnv::ScopedEnv(const std::string& name, const char* value) {
    set(name, value ? std::optional<std::string>(value) : std::nullopt);
}

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            platform::set_env(name.c_str(), *value);
        } else {
            platform::unset_env(name.c_str());
        }
    }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change of a name saves its value: after setting A to "1" and then "2", the
    // destructor still restores what A was before both.
    if (!saved_.count(name)) saved_[name] = platform::get_env(name.c_str());
    if (value) {
        platform::set_env(name.c_str(), *value);
    } else {
        platform::unset_env(name.c_str());
    }
}

std::string read_file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<nlohmann::json> wait_for_json_record(const fs::path& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // With exceptions off, empty or half-written text parses to a discarded value, which means
        // another try.
        nlohmann::json record = nlohmann::json::parse(read_file_text(path), nullptr, false);
        if (!record.is_discarded()) return record;
        // Checked after the read, so even a limit of 0 reads the file once.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
    auto pos = text.find(from);
    // EXPECT_NE records the failure and goes on, so the position is tested again below and the
    // text comes back unchanged.
    EXPECT_NE(pos, std::string::npos) << from;
    if (pos != std::string::npos) text.replace(pos, from.size(), to);
    return text;
}

void write_file_text(const fs::path& path, const std::string& content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

LogCapture::LogCapture() {
    // The sink keeps this object's address, so the destructor has to unset it before the members
    // go.
    core::log::set_sink_for_testing([this](bool, const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    });
}

LogCapture::~LogCapture() { core::log::set_sink_for_testing(nullptr); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogCapture::contains(std::string_view text) const {
    // Searches a copy taken under the lock, so logging threads are not held up meanwhile.
    for (const auto& line : lines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace vesnor::testing
