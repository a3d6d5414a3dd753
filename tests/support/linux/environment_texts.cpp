/*
 * Merges the inherited environment with the requested changes through a map, so each name appears
 * once, and lays the result out for exec calls.
 */
#include "support/linux/environment_texts.hpp"

extern char** environ;

namespace vesnor::testing {

std::vector<std::string> environment_texts(const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        // Splits at the first '=', so "A=b=c" gives A the value "b=c".
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            merged[name] = *value;
        } else {
            merged.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
    return out;
}

std::vector<char*> text_pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& s : texts) out.push_back(s.data());
    // The null pointer marks the end of the array, since no length is passed.
    out.push_back(nullptr);
    return out;
}

}  // namespace vesnor::testing
