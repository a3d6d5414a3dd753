#pragma once
#include "low/a.hpp"
// Refused: the bare namespace, and one whose name only begins as the layer's.
namespace vesnor {
namespace high {
inline int c() { return vesnor::low::a() + 2; }
}  // namespace high
}  // namespace vesnor
namespace vesnor::highway {}
