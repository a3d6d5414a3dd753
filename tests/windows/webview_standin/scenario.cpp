// What the pages do, read from the scenario file: one step a line,
//
//   <when> => <what>
//
// taken in order, each once. <when> is "loaded <text>" (a load of a page
// whose HTML holds the text finished), "script <text>" (a script holding the
// text was run), "posted <text>" (the page posted a message holding it) or
// "now" (right after the step before, in the same page). <what> is done by
// the page where the step matched:
//
//   post <text>                   the page posts the text through window.ipc
//   fail <kind> [<reason>]        its process ends: browser-exited,
//                                 render-exited or render-unresponsive;
//                                 crashed, terminated, out-of-memory...
//   new-window <uri>              it asks for a window of its own
//   download                      it starts a download
//   navigate <uri>                it goes to another address
//   close                         the user closes the window with the system's close
//   report                        the window's state is logged
//   wait                          nothing: the steps after it are taken in
//                                 this page's turn (the splash posts as
//                                 the main page does)
//
// Empty lines and lines starting with "#" are skipped.
#include <filesystem>
#include <fstream>
#include <vector>

#include "standin.hpp"

namespace standin {

namespace {

struct Step {
    std::string when;      // "loaded", "script", "posted" or "now"
    std::string needle;
    std::string what;
    std::string argument;
};

struct Scenario {
    std::vector<Step> steps;
    std::size_t next = 0;
};

Scenario& scenario() {
    static Scenario instance;
    return instance;
}

// "word rest": the first word and the rest after one space.
std::pair<std::string, std::string> split_word(const std::string& text) {
    auto space = text.find(' ');
    if (space == std::string::npos) return {text, ""};
    return {text.substr(0, space), text.substr(space + 1)};
}

std::string trimmed(const std::string& text) {
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<Step> read_steps(const std::string& path) {
    std::vector<Step> steps;
    std::ifstream in(std::filesystem::path(wide(path)), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#') continue;
        auto arrow = line.find(" => ");
        if (arrow == std::string::npos) {
            record("scenario: no \" => \" in: " + line);
            continue;
        }
        auto [when, needle] = split_word(trimmed(line.substr(0, arrow)));
        auto [what, argument] = split_word(trimmed(line.substr(arrow + 4)));
        steps.push_back({when, needle, what, argument});
    }
    return steps;
}

ProcessFailedKind kind_named(const std::string& name) {
    if (name == "browser-exited") return kBrowserProcessExited;
    if (name == "render-unresponsive") return kRenderProcessUnresponsive;
    return kRenderProcessExited;
}

ProcessFailedReason reason_named(const std::string& name) {
    if (name == "unresponsive") return kReasonUnresponsive;
    if (name == "terminated") return kReasonTerminated;
    if (name == "crashed") return kReasonCrashed;
    if (name == "launch-failed") return kReasonLaunchFailed;
    if (name == "out-of-memory") return kReasonOutOfMemory;
    return kReasonUnexpected;
}

void act(Page& page, const Step& step) {
    record("scenario: " + step.what + (step.argument.empty() ? "" : " " + step.argument));
    if (step.what == "post") return page.page_posts(step.argument);
    if (step.what == "fail") {
        auto [kind, reason] = split_word(step.argument);
        return page.process_fails(kind_named(kind), reason_named(reason));
    }
    if (step.what == "new-window") return page.asks_for_new_window(step.argument);
    if (step.what == "download") return page.starts_download();
    if (step.what == "navigate") return page.navigates(step.argument);
    if (step.what == "close") return page.closes_window();
    if (step.what == "report") return page.reports_window();
    if (step.what == "wait") return;
    record("scenario: unknown action " + step.what);
}

bool matches(const Step& step, Happening what, const std::string& text) {
    static const char* const names[] = {"loaded", "script", "posted"};
    return step.when == names[static_cast<int>(what)] && text.find(step.needle) != std::string::npos;
}

}  // namespace

void reset_scenario(const std::string& path) {
    Scenario& s = scenario();
    s.steps = path.empty() ? std::vector<Step>{} : read_steps(path);
    s.next = 0;
}

void happened(Page& page, Happening what, const std::string& text) {
    Scenario& s = scenario();
    if (s.next >= s.steps.size() || !matches(s.steps[s.next], what, text)) return;
    do {
        // The step is passed before it acts: what it does may match the next one.
        const Step step = s.steps[s.next++];
        act(page, step);
    } while (s.next < s.steps.size() && s.steps[s.next].when == "now");
}

}  // namespace standin
