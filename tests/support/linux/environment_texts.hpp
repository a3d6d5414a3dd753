#pragma once
// This process's environment with changes made to it, as the "NAME=value"
// texts execve and posix_spawn take, and the null-ended pointer arrays they
// take them in.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesnor::testing {

// `changes` set over this process's variables; nullopt removes one.
std::vector<std::string> environment_texts(const std::map<std::string, std::optional<std::string>>& changes);

// Pointers to `texts`, then a null pointer; valid while `texts` lives unchanged.
std::vector<char*> text_pointers(std::vector<std::string>& texts);

}  // namespace vesnor::testing
