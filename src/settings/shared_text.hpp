#pragma once
// A text several threads read and one replaces, such as the update source in use.

#include <mutex>
#include <string>
#include <utility>

namespace vesnor::settings {

// A text under its own lock, held only to copy the text out or to replace it.
class SharedText {
public:
    SharedText() = default;
    explicit SharedText(std::string text) : text_(std::move(text)) {}

    std::string get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void set(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace vesnor::settings
