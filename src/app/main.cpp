#include "base/process_end.hpp"
#include "platform/huge_pages.hpp"
#include "platform/process.hpp"
#include "app/launcher_main.hpp"

// Detached tasks may still run when start-up fails, so the process ends at
// once rather than through static destructors.
int main(int argc, char** argv) {
    vesnor::platform::prefer_huge_pages_for_heap();
    vesnor::base::end_process_now(vesnor::app::launcher_main(vesnor::platform::command_line_args(argc, argv)));
}
