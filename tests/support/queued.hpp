#pragma once
// What a channel holds right now, taken without waiting.

#include <utility>
#include <vector>

#include "base/runtime.hpp"

namespace vesnor::testing {

template <class T>
std::vector<T> drain(base::rt::Receiver<T>& receiver) {
    std::vector<T> out;
    while (auto got = receiver.try_receive()) out.push_back(std::move(*got.value));
    return out;
}

}  // namespace vesnor::testing
