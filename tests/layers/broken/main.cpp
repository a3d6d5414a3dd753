// A program's main may include any layer.
#include "high/c.hpp"
#include "low/b.hpp"
