#pragma once
// Refused: a namespace of another layer.
namespace vesnor::high {
inline int b() { return 2; }
}  // namespace vesnor::high
