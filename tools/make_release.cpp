// vesnor_make_release: publishes a game release, its mods and a launcher
// update onto an update server's folder, signed with the project's release
// key; or makes that key (--new-key). The options are in kHelp below.
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/huge_pages.hpp"
#include "platform/path_text.hpp"
#include "platform/permission_bits.hpp"
#include "release/publish.hpp"
#include "release/signing_key.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vesnor::release;
using vesnor::platform::utf8_path;

// Printed after the reason when the command line is refused, and above kHelp when help is asked
// for.
constexpr std::string_view kUsage =
    "usage: vesnor_make_release --files DIR --out DIR --base-url URL --key FILE [options]\n"
    "       vesnor_make_release --launcher FILE --out DIR --key FILE [--launcher-version TEXT] [--launcher-dev]\n"
    "       vesnor_make_release --new-key FILE\n"
    "       vesnor_make_release --help\n";

// Printed as it stands, so a change to the options in parse_flag() or parse_valued(), or to the
// lines print_report() writes, has to be made here by hand as well.
constexpr std::string_view kHelp = R"(
Publishes a release of the game client onto an update server's folder (--out),
which any static file server then serves at --base-url. Over a folder already
served, new files are written under temporary names and renamed into place,
blobs that hold the right content are left untouched, and the pointer
"current.json" is written last, so players never download a half-written file.

Release:
  --files DIR          the client files, as players' game folders hold them;
                       a name Windows cannot hold, or two names Windows
                       takes for one, is refused
  --out DIR            the update server's folder (created when missing); it
                       may neither lie inside --files or --mods nor hold them
  --base-url URL       the http:// or https:// address --out is served at,
                       without a blank, a query (?) or a fragment (#)
  --key FILE           the private release key (see "The key")
  --edition NAME       interlude (default) or classic
  --version TEXT       the release's version (default 1.0.0): numbers joined
                       by dots; publishing an older version than the pointer
                       names, or another release of the same version, is
                       refused
  --replace-release    publish anyway over a newer version or over another
                       release of the same version
  --rotate-key         sign with --key over a site whose pointer another key
                       signed: the key changes on purpose (see "The key")
  --mandatory          players must update before they can play
  --prune              the launcher deletes client files the release lacks
  --legacy PLACE       also the older "manifest.json" with "manifest.sig" and
                       the plain files under "game/"; PLACE is edition, game
                       or root (a local update folder reads game)
  --no-pointer         no pointer and no manifest (with --legacy)

Mods (--mods DIR, with --files and --base-url):
  DIR holds one folder per mod, named by the mod's id (2 to 64 of a-z, 0-9,
  "-" and "_"), with the mod's files by client path: a file the release also
  has is replaced, any other is added. Optional in each mod's folder:
  "mod.json" {"revision", "title": {"ru", "en", "uk"}, "description": {...},
  "exclusive_group", "published_at": Unix seconds} and "card.png", the
  picture of the mod's card. A mod's date is "published_at", else the time
  of its newest file. Every record is checked with the launcher's own rules
  before the catalog "game/{edition}/mods/catalog.json" is signed. A
  release that changes a file a published mod replaces (or now has a file
  it adds) is published with a warning naming the mod and the file:
  launchers turn such a mod off until it comes with a higher revision.

Launcher update (--launcher FILE, with or without --files):
  FILE is Launcher.exe, the Windows build of the launcher (a 64-bit Windows
  GUI program) made with the project's bundle; it is published as
  "updater/Launcher.exe" with "updater/version.json" ("updater/dev/" with
  --launcher-dev, the only place for a build whose bundle says dev_mode).
  The version offered is the one built into FILE (the bundle's
  updater_version); --launcher-version TEXT, when given, must equal it.

The key:
  --new-key FILE       makes a new key: FILE (which must not exist yet,
                       readable by its owner only) and "public_key={hex}",
                       the value of the bundle's manifest_public_key
  The key file's first line is "vesnor-release-key ed25519-private", its
  second the 32-byte private seed in hex. Keep it outside every folder that
  is published: the tool refuses to release a folder that holds it.
  Over a site already published, the pointer there must verify with --key:
  players' launchers trust only the public key built into their bundle.
  When the key changes on purpose (launchers with the new public key are
  out), add --rotate-key once to sign the site over with the new key.

One publish at a time: a publish locks --out while it runs, and another one
onto the same folder stops with "another publish is running". The lock goes
with the tool, however it ends; temporary files ("*.{16 hex}.tmp") that a
stopped publish left are removed by the next one. Files are published
readable by all (0644, folders 0755) whatever the umask.

Output: "public_key=", "pointer=", "files=", "bytes=", "new_blobs=", "mods=",
"launcher_descriptor=", "launcher_version=" and "seconds=" lines; progress
and the removal of a stopped publish's files go to the standard error.
)";

// What the command line asked for. parse() fills it in, and run() either makes a key or hands the
// request to publish().
struct Options {
    PublishRequest request;
    // Not empty means that a key is to be made and nothing published.
    fs::path new_key;
    bool help = false;
};

// Gives exit code 2, which tells a command line that cannot be used from a publish that failed,
// code 1.
int usage(std::string_view why) {
    std::cerr << "vesnor_make_release: " << why << "\n" << kUsage << "(--help tells more)\n";
    return 2;
}

// Options that take no value; false when `arg` is none of them.
bool parse_flag(std::string_view arg, Options& o) {
    ReleaseSpec& spec = o.request.spec;
    // The one option here that switches something off. Without the pointer, check_combination() no
    // longer asks for --base-url unless there are mods.
    if (arg == "--no-pointer") spec.write_pointer = false;
    else if (arg == "--prune") spec.prune_extra_client_files = true;
    else if (arg == "--mandatory") spec.mandatory_update = true;
    else if (arg == "--launcher-dev") o.request.launcher_dev = true;
    else if (arg == "--replace-release") spec.replace_release = true;
    else if (arg == "--rotate-key") o.request.rotate_key = true;
    else if (arg == "--help" || arg == "-h") o.help = true;
    else return false;
    // Tells parse() that the argument is used up by itself, so the next one is read as an option
    // again.
    return true;
}

// An option with its value; the reason it is not usable, or "" when `arg` is no such option.
std::optional<std::string> parse_valued(std::string_view arg, std::string_view v, Options& o) {
    // There are three answers: nothing when the option was taken with its value, a text when the
    // value is wrong, and an empty text when the option is unknown. parse() goes by the
    // difference.
    PublishRequest& r = o.request;
    // The next argument is taken as the value whatever it looks like, and when an option is given
    // twice the last one counts. Only --edition and --legacy have their values checked here.
    if (arg == "--files") r.files = utf8_path(v);
    else if (arg == "--out") r.out = utf8_path(v);
    else if (arg == "--base-url") r.spec.base_url = std::string(v);
    else if (arg == "--key") r.key_file = utf8_path(v);
    else if (arg == "--new-key") o.new_key = utf8_path(v);
    else if (arg == "--version") r.spec.version = std::string(v);
    else if (arg == "--launcher") r.launcher = utf8_path(v);
    else if (arg == "--launcher-version") r.launcher_version = std::string(v);
    else if (arg == "--mods") r.mods = utf8_path(v);
    else if (arg == "--edition") {
        if (v != "interlude" && v != "classic") return "--edition takes interlude or classic";
        r.spec.edition = std::string(v);
    } else if (arg == "--legacy") {
        // Set before the place is known to be good, which does no harm: a wrong place ends the run
        // before anything is published.
        r.spec.write_legacy = true;
        if (v == "edition") r.spec.legacy_place = ReleasePlace::Edition;
        else if (v == "game") r.spec.legacy_place = ReleasePlace::Game;
        else if (v == "root") r.spec.legacy_place = ReleasePlace::Root;
        else return "--legacy takes edition, game or root";
    } else return "";
    return std::nullopt;
}

// Which options go together; the reason when they do not.
std::optional<std::string> check_combination(const Options& o) {
    const PublishRequest& r = o.request;
    // Comes first, so that --help needs none of the required options. An argument that cannot be
    // read is still refused before this point.
    if (o.help) return std::nullopt;
    if (!o.new_key.empty()) {
        // None of these four may come with --new-key, so one command cannot make a key and publish
        // with it.
        if (!r.files.empty() || !r.out.empty() || !r.key_file.empty() || !r.launcher.empty()) return "--new-key stands alone";
        return std::nullopt;
    }
    // One of --files and --launcher is enough, and both may be given. With --launcher, --out and
    // --key alone the two tests below do not apply, so an update of the launcher needs no address.
    if ((r.files.empty() && r.launcher.empty()) || r.out.empty() || r.key_file.empty()) {
        return "--files (or --launcher), --out and --key are required";
    }
    if (!r.files.empty() && r.spec.write_pointer && r.spec.base_url.empty()) return "--base-url is required for the pointer";
    // Mods need the address even with --no-pointer, when the test above lets a release go without
    // one.
    if (!r.mods.empty() && (r.files.empty() || r.spec.base_url.empty())) return "--mods needs --files and --base-url";
    return std::nullopt;
}

// The options, or the reason they are not usable.
std::optional<std::string> parse(int argc, char** argv, Options& o) {
    // Publishing over a newer version must be asked for each time, whatever value the request
    // starts with. This stands before the loop, since after it the option would be undone.
    o.request.spec.replace_release = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Options without a value are tried first, so the argument behind one is never mistaken
        // for its value.
        if (parse_flag(arg, o)) continue;
        // The last argument has nothing behind it. An option that wants a value, such as --out, is
        // then reported as unexpected.
        if (i + 1 < argc) {
            auto why = parse_valued(arg, argv[i + 1], o);
            if (!why) {
                // Steps over the value, and the loop steps on once more: in "--out DIR --prune", i
                // goes from 1 to 2 here and to 3 in the loop, where --prune stands.
                ++i;
                continue;
            }
            // A text is the reason a value was refused. An empty one means the option is unknown,
            // which the line below the block reports.
            if (!why->empty()) return why;
        }
        return "unexpected argument " + std::string(arg);
    }
    // Done after all arguments are read, so their order on the command line does not matter.
    return check_combination(o);
}

// Counts in units of 2^30 bytes: 1610612736 bytes give "1.50 GiB".
std::string gib(std::uint64_t bytes) { return fmt::format("{:.2f} GiB", static_cast<double>(bytes) / (1 << 30)); }

// Tells the standard error how far a step is, at most every two seconds.
ProgressFn progress_printer() {
    using Clock = std::chrono::steady_clock;
    // The time of the last line lives in the function object itself, hence `mutable`. It starts at
    // the moment the printer is made, so a publish that takes under two seconds prints no progress
    // at all.
    return [last = Clock::now()](const Progress& p) mutable {
        const bool step_over = p.files_done == p.files;
        // The call that ends a step prints nothing either, so a quick step passes in silence and
        // no line with all files done is shown.
        if (Clock::now() - last < std::chrono::seconds(2) || step_over) return;
        last = Clock::now();
        std::cerr << fmt::format("{}: {} of {} files, {} of {}\n", p.step, p.files_done, p.files, gib(p.bytes_done),
                                 gib(p.bytes));
    };
}

// The name=value lines go to the standard output, where a script can read them. Remarks for
// people, such as removed files and warnings, go to the standard error and do not mix with them.
void print_report(const PublishReport& report) {
    if (report.stale_files > 0) {
        std::cerr << fmt::format("vesnor_make_release: removed {} temporary files ({} bytes) a stopped publish left\n",
                                 report.stale_files, report.stale_bytes);
    }
    std::cout << "public_key=" << report.public_key << "\n";
    // The line is left out when no pointer was written, so a reader must not count on finding it.
    if (!report.pointer_path.empty()) std::cout << "pointer=" << report.pointer_path << "\n";
    if (!report.legacy_path.empty()) std::cout << "legacy_manifest=" << report.legacy_path << "\n";
    // These counts are printed after each publish, also when they are 0, as is the number of mods.
    std::cout << "files=" << report.files << "\nbytes=" << report.bytes << "\nnew_blobs=" << report.new_blobs << "\n";
    std::cout << "mods=" << report.mods << "\n";
    // Both launcher lines come together or not at all.
    if (!report.launcher_descriptor.empty()) {
        std::cout << "launcher_descriptor=" << report.launcher_descriptor << "\n";
        std::cout << "launcher_version=" << report.launcher_version << "\n";
    }
    std::cout << fmt::format("seconds={:.1f}\n", report.seconds);
    // Warnings change nothing about the outcome: the run still ends with code 0.
    for (const std::string& warning : report.warnings) std::cerr << "vesnor_make_release: warning: " << warning << "\n";
}

// Either makes a key or publishes, never both. Failures leave as exceptions, which main() turns
// into a message and code 1.
int run(Options& options) {
    if (!options.new_key.empty()) {
        const Ed25519Key key = write_new_key_file(options.new_key);
        // Only the public half is shown, as the value for the launcher's bundle; the private seed
        // is not printed.
        std::cout << "public_key=" << key.public_key_hex() << "\n";
        return 0;
    }
    // Set here and not in parse(), so that the printer's two seconds start with the publish.
    options.request.spec.progress = progress_printer();
    print_report(publish(options.request));
    return 0;
}

}  // namespace

// Ends with 0 when the work is done or help was shown, 1 when it failed and 2 when the command
// line cannot be used.
int main(int argc, char** argv) {
    vesnor::platform::prefer_huge_pages_for_heap();
    // A site the web server cannot read is no site: no inherited umask narrows it.
    vesnor::platform::use_shared_bits_for_new_files();
    Options options;
    // A value here is the reason for refusal; no value means that the options can be used.
    if (auto why = parse(argc, argv, options)) return usage(*why);
    if (options.help) {
        // Help that was asked for is a result and goes to the standard output, while usage()
        // writes to the standard error.
        std::cout << kUsage << kHelp;
        return 0;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::cerr << "vesnor_make_release: " << e.what() << "\n";
        return 1;
    }
}
