#pragma once
// This process's environment with changes made to it, as the block
// CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT: "NAME=value" texts,
// each ended by a NUL, then a NUL.

#include <map>
#include <optional>
#include <string>

namespace vesnor::testing {

// `changes` set over this process's variables; nullopt removes one. Names
// compare without regard to case, as Windows compares them.
std::wstring environment_block(const std::map<std::string, std::optional<std::string>>& changes);

}  // namespace vesnor::testing
