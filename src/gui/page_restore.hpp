#pragma once
// What a page loaded again needs beyond its boot call. The boot call resets
// the page: without this, a page whose process ended would show its feeds
// loading for ever, no game servers, no progress of a running update and an
// empty journal. The window records every patch it runs in the page; after
// a reload one patch puts the state back.

#include <cstddef>
#include <deque>
#include <string>

#include "base/json.hpp"

namespace vesnor::gui {

class PageRestore {
public:
    // The journal keeps as many lines as the page draws at most; lines, not
    // patches, since one turn's patch may carry hundreds of them.
    static constexpr std::size_t kMaxLogLines = 2000;

    // Keeps the latest value of each key that describes a state and the
    // journal's lines; one-shot keys (a modal, a reply) are not kept. Takes
    // the patch so that its values move in: the pump records every turn.
    void record(base::json::Value patch);

    // One patch with the kept values and the journal, or null when nothing
    // was recorded.
    base::json::Value patch() const;

private:
    base::json::Value latest_ = base::json::Value::object();
    std::deque<std::string> log_lines_;
};

}  // namespace vesnor::gui
