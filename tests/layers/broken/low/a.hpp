#pragma once
// Kept: the layer's namespace and one inside it.
namespace vesnor::low {
inline int a() { return 1; }
}  // namespace vesnor::low
namespace vesnor::low::detail {}
