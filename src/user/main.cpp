/*
 * Hands the process arguments to launcher_main and returns its exit code.
 */
#include "platform/process.hpp"
#include "user/launcher_main.hpp"

int main(int argc, char** argv) { return vesnor::launcher_main(vesnor::platform::command_line_args(argc, argv)); }
