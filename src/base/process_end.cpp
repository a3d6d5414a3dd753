#include "base/process_end.hpp"

#include <cstdio>
#include <cstdlib>

namespace vesnor::base {

void end_process_now(int exit_code) {
    std::fflush(nullptr);  // the log writes through the C streams
    std::_Exit(exit_code);
}

}  // namespace vesnor::base
