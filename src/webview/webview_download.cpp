// The installer download: one GET streamed to disk, with the size rules of
// each kind of installer checked on every piece.
#include <fmt/format.h>

#include "base/hash.hpp"
#include "core/http.hpp"
#include "webview/webview_install.hpp"

namespace vesnor::webview {
namespace {

base::Error text_error(std::string_view text) { return base::Error(std::string(text)); }

// What the size and digest rules of one kind of installer keep between pieces.
class InstallerSink {
public:
    InstallerSink(platform::NewFile& file, WebView2InstallState& state, bool legacy,
                  const WebView2InstallSettings& settings)
        : file_(file), state_(state), legacy_(legacy), settings_(settings) {}

    // The response head: the status and, for the bootstrapper, its announced length.
    base::Status on_head(const core::HttpHead& head) {
        if (head.status >= 400 && head.status <= 599) return core::http_status_error(head.status, head.url);
        if (legacy_) {
            state_.total_bytes.store(settings_.pinned_package_size);  // the announced length is not consulted
            return {};
        }
        announced_ = head.content_length();
        if (announced_ && (*announced_ == 0 || *announced_ > settings_.bootstrapper_size_limit)) {
            return text_error(kBootstrapperAnnouncedSizeText);
        }
        state_.total_bytes.store(announced_.value_or(0));
        return {};
    }

    base::Status on_piece(std::string_view piece) {
        if (legacy_ && state_.cancel.is_set()) return base::Error::cancelled(std::string(kDownloadCancelledText));
        received_ += piece.size();
        if (legacy_ && received_ > settings_.pinned_package_size) return text_error(kPinnedSizeText);
        if (!legacy_ && received_ > settings_.bootstrapper_size_limit) return text_error(kBootstrapperTooLargeText);
        if (auto written = file_.write_all(piece); !written) return written;
        if (legacy_) digest_.update(piece);
        state_.bytes_received.store(received_);
        return {};
    }

    // The whole body is in: the pinned package must match size and digest, the bootstrapper its length.
    base::Status on_end() const {
        if (legacy_) {
            const bool intact = received_ == settings_.pinned_package_size &&
                                digest_.finalize_hex() == settings_.pinned_package_sha256;
            return intact ? base::Status{} : text_error(kPinnedDigestText);
        }
        if (received_ == 0 || (announced_ && received_ != *announced_)) return text_error(kBootstrapperIncompleteText);
        return {};
    }

private:
    platform::NewFile& file_;
    WebView2InstallState& state_;
    bool legacy_;
    const WebView2InstallSettings& settings_;
    std::optional<std::uint64_t> announced_;
    std::uint64_t received_ = 0;
    base::hash::Sha256Hasher digest_;
};

}  // namespace

base::Status download_webview2_installer(platform::NewFile& file, WebView2InstallState& state, bool legacy,
                                   const WebView2InstallSettings& settings) {
    core::HttpSettings http;
    http.connect_timeout = settings.connect_timeout;
    http.read_timeout = settings.read_timeout;
    core::HttpClient client(http);

    core::HttpRequest request;
    request.url = legacy ? settings.pinned_package_url : settings.bootstrapper_url;
    request.timeout = settings.total_timeout;
    request.cancel = state.cancel;  // looked at every 100 ms, also while the server has not answered

    InstallerSink sink(file, state, legacy, settings);
    std::optional<base::Error> head_error;
    core::HttpTransfer transfer = client.send(
        request,
        [&](const core::HttpHead& head) {
            base::Status accepted = sink.on_head(head);
            if (!accepted) head_error = accepted.error();
            return accepted.ok();
        },
        [&](std::string_view piece) { return sink.on_piece(piece); });

    if (head_error) return *head_error;
    // Stopped through the flag: the installer's own cancel text, not the HTTP client's.
    if (state.cancel.is_set() && transfer.error && transfer.error->is_cancelled()) {
        return base::Error::cancelled(std::string(kDownloadCancelledText));
    }
    if (transfer.error) return *transfer.error;
    return sink.on_end();
}

}  // namespace vesnor::webview
