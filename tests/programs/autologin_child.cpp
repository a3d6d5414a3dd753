// Another process using the autologin files, for the tests of their lock and
// crash safety. Prints one line per step on standard output:
//   hold ACCOUNTS_FILE                 takes the account list's lock, prints
//                                      "held" and keeps it until standard input ends
//   write-accounts ACCOUNTS_FILE A B   under the lock, replaces the list with
//                                      the bytes of file A, then B, then A ...,
//                                      printing "wrote" after each, until killed
//   write-folders FOLDERS_FILE A B     the same for the folders file, with the
//                                      folders files read from A and B
//   stop-before-rename ACCOUNTS_FILE A under the lock, writes the bytes of file A
//                                      into the temporary file, prints
//                                      "before-rename" just before its rename and
//                                      waits there until killed
// and, for files that must not cost more than their limit nor block (the
// data folders come from the environment, memory is bounded, see bound_memory):
//   open-panel                         the panel's load: "accounts=N",
//                                      "folders=N", "problem=TEXT"
//   save                               saves one new account: "saved" or "error=TEXT"
//   migrate                            the start-up migration: "log=LINE" for each log line
// Exit codes: 0 done, 2 bad arguments, 3 a step failed (its text on stderr).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/atomic_file.hpp"
#include "support/system_facts.hpp"
#include "support/test_files.hpp"
#include "autologin/account_lock.hpp"
#include "autologin/folders_file.hpp"
#include "autologin/migration.hpp"
#include "autologin/store.hpp"
#include "settings/i18n_launcher.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define VESNOR_CHILD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESNOR_CHILD_ASAN 1
#endif
#endif

#ifdef VESNOR_CHILD_ASAN
// Under ASan, which reserves far more address space than any limit allows,
// its own bound on one allocation: a larger one fails as std::bad_alloc.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=256:allocator_may_return_null=1"; }
#endif

namespace {

namespace al = vesnor::autologin;

int fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 3;
}

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int hold(const std::filesystem::path& accounts_file) {
    auto lock = al::lock_accounts_file(accounts_file);
    if (!lock) return fail(lock.error().message());
    say("held");
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    al::release_accounts_file_mutex(*lock);
    return 0;
}

int write_accounts(const std::filesystem::path& accounts_file, const std::string& a, const std::string& b) {
    for (bool first = true;; first = !first) {
        auto lock = al::lock_accounts_file(accounts_file);
        if (!lock) return fail(lock.error().message());
        if (auto written = al::write_accounts_file(accounts_file, first ? a : b); !written) {
            return fail(written.error().message());
        }
        al::release_accounts_file_mutex(*lock);
        say("wrote");
    }
}

int stop_before_rename(const std::filesystem::path& accounts_file, const std::string& bytes) {
    auto lock = al::lock_accounts_file(accounts_file);
    if (!lock) return fail(lock.error().message());
    vesnor::platform::set_before_replace_rename_hook_for_testing([](const std::filesystem::path&) {
        say("before-rename");
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
        std::fprintf(stderr, "standard input ended before the kill\n");
        std::_Exit(4);
    });
    (void)al::write_accounts_file(accounts_file, bytes);
    return fail("the rename was reached");
}

int write_folders(const std::filesystem::path& folders_file, const std::string& a, const std::string& b) {
    const al::FoldersFile files[2] = {al::read_autologin_folders(a), al::read_autologin_folders(b)};
    for (int i = 0;; i ^= 1) {
        if (auto written = al::write_autologin_folders(folders_file, files[i]); !written) {
            return fail(written.error().message());
        }
        say("wrote");
    }
}

// A reader that took a whole large file, or read /dev/zero, fails here with
// std::bad_alloc instead of taking the machine's memory.
void bound_memory() {
#ifndef VESNOR_CHILD_ASAN
    vesnor::testing::os::bound_process_memory(std::uint64_t{1} << 30);
#endif
}

void say_value(const char* key, const std::string& value) {
    std::printf("%s=%s\n", key, value.c_str());
    std::fflush(stdout);
}

int open_panel() {
    const al::PanelLoad loaded = al::load_panel_store();
    say_value("accounts", std::to_string(loaded.store.accounts.size()));
    say_value("folders", std::to_string(loaded.store.folders.size()));
    say_value("problem", vesnor::settings::localize_notice("ru", loaded.problem));  // marked for the page; as the log reads it
    return 0;
}

int save() {
    al::AutologinStore panel;
    panel.accounts.push_back({"", std::nullopt, "", "amy", "Pw-Bravo-8", 0});
    auto saved = al::save_protection_accounts(panel);
    if (saved) {
        say("saved");
    } else {
        say_value("error", saved.error().message());
    }
    return 0;
}

int migrate() {
    vesnor::testing::LogCapture log;
    al::run_autologin_migration();
    for (std::string line : log.lines()) {
        while (!line.empty() && line.back() == '\n') line.pop_back();
        say_value("log", line);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc == 2 && (mode == "open-panel" || mode == "save" || mode == "migrate")) {
        bound_memory();
        if (mode == "open-panel") return open_panel();
        return mode == "save" ? save() : migrate();
    }
    if (mode == "hold" && argc == 3) return hold(argv[2]);
    if (mode == "write-accounts" && argc == 5) {
        auto a = vesnor::platform::read_file(argv[3]);
        auto b = vesnor::platform::read_file(argv[4]);
        if (!a || !b) return fail("cannot read the contents");
        return write_accounts(argv[2], *a, *b);
    }
    if (mode == "stop-before-rename" && argc == 4) {
        auto bytes = vesnor::platform::read_file(argv[3]);
        if (!bytes) return fail("cannot read the contents");
        return stop_before_rename(argv[2], *bytes);
    }
    if (mode == "write-folders" && argc == 5) return write_folders(argv[2], argv[3], argv[4]);
    return 2;
}
