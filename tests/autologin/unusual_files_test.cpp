// The autologin files as something other than a small regular file: a FIFO
// (whose open would wait for a writer for ever), a link to /dev/zero (endless)
// and a large sparse file. Each operation runs in a child process with its
// memory bounded, and the test waits for its answer: a reader that takes a
// whole file or waits on a pipe fails the case instead of the machine.

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_files.hpp"
#include "autologin/autologin_test_support.hpp"

namespace vesnor::autologin {
namespace {

namespace fs = std::filesystem;
using test::ini;

enum class Oddity { Fifo, DevZero, Sparse };
enum class Target { AccountList, FoldersFile, OlderStore };

constexpr const char* kOlderStore = R"({"accounts":[{"login":"amy","password":"Pw-Bravo-8"}]})";
constexpr const char* kNotRegular = "not a regular file";

struct Case {
    Target target;
    Oddity oddity;
    const char* mode;      // of the autologin test program
    std::string expected;  // how one of its lines ends
};

const char* name_of(Oddity oddity) {
    switch (oddity) {
        case Oddity::Fifo: return "FIFO";
        case Oddity::DevZero: return "/dev/zero";
        case Oddity::Sparse: return "sparse";
    }
    return "";
}

class AutologinUnusualFiles : public test::AutologinFolders {
protected:
    fs::path path_of(Target target) const {
        switch (target) {
            case Target::AccountList: return accounts_file();
            case Target::FoldersFile: return folders_file();
            case Target::OlderStore: return legacy_file();
        }
        return {};
    }

    // Empty data folders, the older store for the migration, and the oddity at its place.
    void lay_out(const Case& c) {
        fs::remove_all(root() / "programdata");
        fs::remove_all(root() / "local");
        if (c.target != Target::AccountList) write_accounts(ini({"bob;Pw-Alpha-7"}));
        if (c.target != Target::OlderStore) testing::write_file_text(legacy_file(), kOlderStore);
        const fs::path path = path_of(c.target);
        fs::create_directories(path.parent_path());
        switch (c.oddity) {
            case Oddity::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
            case Oddity::DevZero: fs::create_symlink("/dev/zero", path); break;
            case Oddity::Sparse:
                testing::write_file_text(path, "");
                fs::resize_file(path, std::uintmax_t{2} << 30);  // 2 GiB of holes
                break;
        }
    }

    // The program's lines once it ended; a program that does not end within
    // the bound (it waits on the FIFO) is killed and fails the case.
    std::vector<std::string> run(const char* mode) {
        test::Child child({mode});
        const auto status = child.wait_within(std::chrono::seconds(60));
        EXPECT_TRUE(status.has_value()) << mode << " did not return";
        if (!status) return {};
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << mode << ": " << child.error_text();
        std::vector<std::string> lines;
        while (auto line = child.read_line()) lines.push_back(*line);
        return lines;
    }
};

bool has_line_ending(const std::vector<std::string>& lines, const std::string& ending) {
    for (const std::string& line : lines) {
        if (line.ends_with(ending)) return true;
    }
    return false;
}

TEST_F(AutologinUnusualFiles, EveryOperationAnswersPromptlyWithinItsLimits) {
    const std::string list_unread = std::string("Файл аккаунтов защиты не прочитан: ") + kNotRegular;
    const std::string list_too_large = "Файл аккаунтов защиты слишком большой";
    const std::string list_linked = "Файл аккаунтов защиты является ссылкой; он не изменён";
    const std::string folders_unread = std::string("Папки авто-входа не прочитаны: ") + kNotRegular;
    const std::string folders_too_large = "Папки авто-входа не прочитаны: файл слишком большой";
    const std::string kept = "старый файл сохранён: ";
    const std::string moved = "без пароля пропущено 0, старый файл удалён";
    const std::vector<Case> cases = {
        {Target::AccountList, Oddity::Fifo, "open-panel", "problem=" + list_unread},
        {Target::AccountList, Oddity::Fifo, "save", "error=" + list_unread},
        {Target::AccountList, Oddity::Fifo, "migrate", kept + list_unread},
        {Target::AccountList, Oddity::DevZero, "open-panel", "problem=" + list_unread},
        {Target::AccountList, Oddity::DevZero, "save", "error=" + list_linked},
        {Target::AccountList, Oddity::DevZero, "migrate", kept + list_linked},
        {Target::AccountList, Oddity::Sparse, "open-panel", "problem=" + list_too_large},
        {Target::AccountList, Oddity::Sparse, "save", "error=" + list_too_large},
        {Target::AccountList, Oddity::Sparse, "migrate", kept + list_too_large},
        // A save or the migration replaces what cannot be read.
        {Target::FoldersFile, Oddity::Fifo, "open-panel", "problem=" + folders_unread},
        {Target::FoldersFile, Oddity::Fifo, "save", "saved"},
        {Target::FoldersFile, Oddity::Fifo, "migrate", moved},
        {Target::FoldersFile, Oddity::DevZero, "open-panel", "problem=" + folders_unread},
        {Target::FoldersFile, Oddity::DevZero, "save", "saved"},
        {Target::FoldersFile, Oddity::DevZero, "migrate", moved},
        {Target::FoldersFile, Oddity::Sparse, "open-panel", "problem=" + folders_too_large},
        {Target::FoldersFile, Oddity::Sparse, "save", "saved"},
        {Target::FoldersFile, Oddity::Sparse, "migrate", moved},
        {Target::OlderStore, Oddity::Fifo, "migrate", kept + "старый файл не прочитан: " + kNotRegular},
        {Target::OlderStore, Oddity::DevZero, "migrate", kept + "старый файл не прочитан: " + kNotRegular},
        {Target::OlderStore, Oddity::Sparse, "migrate", kept + "старый файл в неизвестной кодировке"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << path_of(c.target).filename() << " as " << name_of(c.oddity) << ", " << c.mode);
        lay_out(c);
        const std::vector<std::string> lines = run(c.mode);
        EXPECT_TRUE(has_line_ending(lines, c.expected)) << (lines.empty() ? "(nothing)" : lines.back());
        if (c.target != Target::FoldersFile) continue;
        if (std::string_view(c.mode) == "open-panel") {
            EXPECT_TRUE(has_line_ending(lines, "accounts=1"));  // the accounts still show
        } else {
            EXPECT_TRUE(fs::is_regular_file(folders_file()));
        }
    }
}

}  // namespace
}  // namespace vesnor::autologin
