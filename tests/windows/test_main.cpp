// The Windows test program's entry point: wide arguments, as the launcher
// receives them, handed to GoogleTest as UTF-8; or one of the child modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/wide.hpp"
#include "windows/child_modes.hpp"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> texts;
    for (int i = 0; i < argc; ++i) texts.push_back(vesnor::platform::win::to_utf8(argv[i]));
    const std::vector<std::string> after_program(texts.begin() + (argc > 0 ? 1 : 0), texts.end());
    if (int code = vesnor::testing::windows_child::run(after_program); code != -1) return code;
    std::vector<char*> args;
    for (auto& text : texts) args.push_back(text.data());
    args.push_back(nullptr);
    ::testing::InitGoogleTest(&argc, args.data());
    return RUN_ALL_TESTS();
}
