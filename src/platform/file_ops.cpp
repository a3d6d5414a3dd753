/*
 * Implements FileOps on the standard library and reports failures as base::Error. Writes and
 * copies end with flush_file, while a rename is made durable only by the caller's separate
 * flush_folder.
 */
#include "platform/file_ops.hpp"

#include <fstream>
#include <system_error>

namespace vesnor::platform {

namespace {

namespace fs = std::filesystem;

base::Status from_ec(const std::error_code& ec) { return base::Error::from_error_code(ec); }

class SystemFileOps final : public FileOps {
public:
    base::Status write_flushed(const fs::path& path, std::string_view bytes) override {
        {
            // The inner block closes the stream before flush_file reaches the file by its path.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            if (!out) return base::Error::from_errno();
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            out.flush();
            // Checked after the flush because write may only fill the buffer, so a full disk can
            // first show here.
            if (!out) return base::Error::from_errno();
        }
        return flush_file(path);
    }

    base::Status copy_flushed(const fs::path& from, const fs::path& to) override {
        std::error_code ec;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) return from_ec(ec);
        return flush_file(to);
    }

    base::Status rename(const fs::path& from, const fs::path& to) override {
        std::error_code ec;
        fs::rename(from, to, ec);
        if (ec) return from_ec(ec);
        return {};
    }

    base::Status remove(const fs::path& path) override {
        std::error_code ec;
        if (!fs::remove(path, ec)) {
            // fs::remove returns false without an error for a missing file, so one is supplied to
            // keep the interface's promise.
            if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
            return from_ec(ec);
        }
        return {};
    }

    // The qualified name is needed: unqualified, the call would find this member and recurse
    // without end.
    void flush_folder(const fs::path& folder) override { platform::flush_folder(folder); }
};

}  // namespace

FileOps& system_file_ops() {
    static SystemFileOps ops;
    return ops;
}

}  // namespace vesnor::platform
