// A program's main may include any layer, and is outside every layer folder.
#include "high/c.hpp"
#include "low/b.hpp"
namespace vesnor::anything {}
