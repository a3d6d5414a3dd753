/*
 * Holds the part of the child handling that is the same on each system: construction, teardown and
 * reading text. Both constructors go through start(), and reading goes through read_some(), which
 * gives 0 at the end or on an error. read_line() keeps bytes it has not yet handed out in buffer_
 * between calls.
 */
#include "support/piped_child.hpp"

namespace vesnor::testing {

PipedChild::PipedChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env) {
    start(program, args, PipedChildOptions{env, std::nullopt, false});
}

PipedChild::PipedChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                       PipedChildOptions options) {
    start(program, args, options);
}

PipedChild::~PipedChild() {
    // A child whose status was already collected is not signalled again.
    if (running()) kill_hard();
    close_stdin();
    close_pipe(stdout_);
    close_pipe(stderr_);
}

std::optional<std::string> PipedChild::read_line() {
    for (;;) {
        // The buffer is searched before the pipe is read, since one read may bring several lines.
        // With "a\nb\n" buffered, this call returns "a" and the next one "b".
        const auto end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            // A Windows program may end its lines with "\r\n".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        char chunk[4096];
        const std::size_t n = stdout_ == kNone ? 0 : read_some(stdout_, chunk, sizeof chunk);
        if (n == 0) return std::nullopt;
        buffer_.append(chunk, n);
    }
}

bool PipedChild::wait_for_lines(std::string_view wanted, int count) {
    int seen = 0;
    while (seen < count) {
        auto line = read_line();
        if (!line) return false;
        // Lines that differ are consumed and dropped, so a later read_line() does not see them.
        if (*line == wanted) ++seen;
    }
    return true;
}

void PipedChild::close_stdin() { close_pipe(stdin_); }

std::string PipedChild::error_text() {
    std::string text;
    char buf[4096];
    std::size_t n = 0;
    while (stderr_ != kNone && (n = read_some(stderr_, buf, sizeof buf)) > 0) text.append(buf, n);
    // Lines end in "\n" as read_line gives them, though a Windows program may end them with "\r\n".
    std::string lines;
    // The filter runs over the whole text because a "\r\n" may be split between two reads.
    // "a\r\nb\rc" becomes "a\nb\rc": a lone "\r" stays.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    }
    return lines;
}

}  // namespace vesnor::testing
