/*
 * Collects the fenced code blocks of a Markdown text in one pass over its lines, each fence
 * switching between inside and outside.
 */
#include "support/doc_examples.hpp"

#include "base/byte_text.hpp"

namespace vesnor::testsupport {

std::vector<CodeBlock> code_blocks(std::string_view markdown) {
    std::vector<CodeBlock> blocks;
    bool inside = false;
    for (std::string_view line : base::text::split(markdown, '\n')) {
        if (line.starts_with("```")) {
            // Only an opening fence adds a block, and the rest of its line becomes the language:
            // "```cpp" gives "cpp".
            if (!inside) blocks.push_back({std::string(line.substr(3)), {}});
            inside = !inside;
        } else if (inside) {
            blocks.back().text.append(line).push_back('\n');
        }
    }
    return blocks;
}

std::vector<std::string> code_blocks_in(std::string_view markdown, std::string_view language) {
    std::vector<std::string> texts;
    for (CodeBlock& block : code_blocks(markdown)) {
        if (block.language == language) texts.push_back(std::move(block.text));
    }
    return texts;
}

}  // namespace vesnor::testsupport
