#pragma once
// The one way the launcher's process ends once start-up has begun.

namespace vesnor::base {

// Flushes the logs and the standard streams, then ends the process at once
// with `exit_code`: worker threads may still run, so no static destructor
// and no exit handler may run under them.
[[noreturn]] void end_process_now(int exit_code);

}  // namespace vesnor::base
