#pragma once
// The examples of a documentation page: its fenced code blocks, so that a
// test can try each one as the launcher or the shell would take it.

#include <string>
#include <string_view>
#include <vector>

namespace vesnor::testsupport {

struct CodeBlock {
    std::string language;  // what follows the opening fence ("toml", "sh"), empty for none
    std::string text;      // the lines between the fences, each ending with "\n"
};

// Every fenced block of a Markdown text, in order.
std::vector<CodeBlock> code_blocks(std::string_view markdown);

// The blocks of one language.
std::vector<std::string> code_blocks_in(std::string_view markdown, std::string_view language);

}  // namespace vesnor::testsupport
