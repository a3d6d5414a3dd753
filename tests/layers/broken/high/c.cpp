// Refused: a path with "..", a bare name, and two questions about the system.
#include "../low/a.hpp"
#include "c.hpp"
#ifdef _WIN32
#endif
#if defined(__linux__) && 1
#endif
#include "high/c.hpp"
#include "platform/p.hpp"
