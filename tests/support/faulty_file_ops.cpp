/*
 * Counts, logs and checks each file operation in next() before handing it to the system's file
 * operations. An error from next() becomes the result and the real operation is not run, except in
 * flush_folder, which has no result to carry it. One mutex guards the counters, the log and the
 * settings.
 */
#include "support/faulty_file_ops.hpp"

namespace vesnor::testsupport {

// n is matched against totals kept since construction, so after three counted operations 4 is the
// next one, and a number already passed does not fire.
void FaultyFileOps::fail_at(std::size_t n, std::string error, Counted counted) {
    std::lock_guard lock(mutex_);
    fail_n_ = n;
    fail_error_ = std::move(error);
    fail_counted_ = counted;
}

void FaultyFileOps::stop_at(std::size_t n, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    stop_n_ = n;
    stop_hook_ = std::move(hook);
}

std::vector<std::string> FaultyFileOps::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::size_t FaultyFileOps::count() const {
    std::lock_guard lock(mutex_);
    return every_;
}

std::optional<base::Error> FaultyFileOps::next(const char* kind, const std::filesystem::path& path, bool rename_or_delete) {
    std::function<void()> hook;
    std::optional<base::Error> failure;
    {
        std::lock_guard lock(mutex_);
        ++every_;
        if (rename_or_delete) ++renames_deletes_;
        log_.push_back(std::string(kind) + " " + path.filename().string());
        // Copied here and called after the lock is released, so that a hook may itself read log()
        // or count(); if it returns, the operation goes on.
        if (stop_n_ && *stop_n_ == every_) hook = stop_hook_;
        const std::size_t counter = fail_counted_ == Counted::Every ? every_ : renames_deletes_;
        // Without this, a write after the second rename would still see that counter at 2 and fail
        // in its place.
        const bool counted = fail_counted_ == Counted::Every || rename_or_delete;
        if (fail_n_ && counted && *fail_n_ == counter) failure = base::Error(fail_error_);
    }
    if (hook) hook();
    return failure;
}

base::Status FaultyFileOps::write_flushed(const std::filesystem::path& path, std::string_view bytes) {
    if (auto failure = next("write", path, false)) return *failure;
    return platform::system_file_ops().write_flushed(path, bytes);
}

base::Status FaultyFileOps::copy_flushed(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (auto failure = next("copy", to, false)) return *failure;
    return platform::system_file_ops().copy_flushed(from, to);
}

base::Status FaultyFileOps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (auto failure = next("rename", from, true)) return *failure;
    return platform::system_file_ops().rename(from, to);
}

base::Status FaultyFileOps::remove(const std::filesystem::path& path) {
    if (auto failure = next("remove", path, true)) return *failure;
    return platform::system_file_ops().remove(path);
}

void FaultyFileOps::flush_folder(const std::filesystem::path& folder) {
    (void)next("flush", folder, false);
    platform::system_file_ops().flush_folder(folder);
}

}  // namespace vesnor::testsupport
