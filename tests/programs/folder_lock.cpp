// Another launcher's hold on a folder, for the folder-lock tests.
//
// Usage: testprog_folder_lock <folder>
//   Tries the folder's lock and prints "taken", "busy" or "error: {text}".
//   Having taken it, it holds it until its standard input ends, then releases
//   it and prints "released". Exit code 0 taken, 3 busy, 1 error.
// Usage: testprog_folder_lock --idle
//   Prints "ready" and waits until its standard input ends (a program that
//   runs on while the test does something else).
// Exit code 2 on wrong usage. Every line is flushed at once.

#include <cstdio>
#include <string>

#include "platform/folder_lock.hpp"
#include "platform/path_text.hpp"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void wait_for_end_of_input() {
    while (std::getchar() != EOF) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder> | --idle\n", argv[0]);
        return 2;
    }
    const std::string arg = argv[1];
    if (arg == "--idle") {
        say("ready");
        wait_for_end_of_input();
        return 0;
    }
    auto taken = vesnor::platform::try_lock_folder(vesnor::platform::utf8_path(arg));
    if (!taken) {
        say("error: " + taken.error().message());
        return 1;
    }
    if (!*taken) {
        say("busy");
        return 3;
    }
    say("taken");
    wait_for_end_of_input();
    taken->reset();
    say("released");
    return 0;
}
