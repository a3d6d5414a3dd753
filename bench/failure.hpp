#pragma once
// How a benchmark program gives up: its name and the reason on stderr, exit code 1.

#include <iostream>
#include <string_view>

namespace vesnor::bench {

class Failure {
public:
    explicit constexpr Failure(std::string_view program) : program_(program) {}

    int operator()(std::string_view what) const {
        std::cerr << program_ << ": " << what << "\n";
        return 1;
    }

private:
    std::string_view program_;
};

}  // namespace vesnor::bench
