#pragma once
// File operations that do the real thing until a chosen one: the N-th
// operation (counted over every kind, or over renames and deletes only)
// fails with a chosen error text, or calls a hook (a crash helper ends its
// process there).

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_ops.hpp"

namespace vesnor::testsupport {

class FaultyFileOps final : public platform::FileOps {
public:
    enum class Counted { Every, RenamesAndDeletes };

    // Operation `n` (from 1) of the counted kind fails with `error`.
    void fail_at(std::size_t n, std::string error, Counted counted = Counted::RenamesAndDeletes);
    // Operation `n` (from 1, every kind counted) calls `hook` instead of running.
    void stop_at(std::size_t n, std::function<void()> hook);
    // Every operation so far, as "kind name" lines ("rename a.mod-next", ...).
    std::vector<std::string> log() const;
    std::size_t count() const;

    base::Status write_flushed(const std::filesystem::path& path, std::string_view bytes) override;
    base::Status copy_flushed(const std::filesystem::path& from, const std::filesystem::path& to) override;
    base::Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    base::Status remove(const std::filesystem::path& path) override;
    void flush_folder(const std::filesystem::path& folder) override;

private:
    // Records the operation; the error it must fail with, if any.
    std::optional<base::Error> next(const char* kind, const std::filesystem::path& path, bool rename_or_delete);

    mutable std::mutex mutex_;
    std::size_t every_ = 0;
    std::size_t renames_deletes_ = 0;
    std::optional<std::size_t> fail_n_;
    Counted fail_counted_ = Counted::RenamesAndDeletes;
    std::string fail_error_;
    std::optional<std::size_t> stop_n_;
    std::function<void()> stop_hook_;
    std::vector<std::string> log_;
};

}  // namespace vesnor::testsupport
