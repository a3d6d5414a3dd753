/*
 * Answers whether a font family can be drawn, from a list of fontconfig's installed families that
 * is made once per process. begin_listing_font_families starts the listing on another thread and
 * returns; installed_font_families waits for it and gives the shared result. Calling only the
 * second also works, as either call starts the listing.
 */
#include "desktop/local_fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <future>
#include <string>
#include <system_error>

#include "base/text.hpp"

namespace vesnor::desktop {
namespace {

std::string lower_of(const FcChar8* text) { return base::text::to_lower_ascii(reinterpret_cast<const char*>(text)); }

// fontconfig's view: the families of the installed fonts, and the aliases its
// configuration binds strongly to one of them (Arial to Liberation Sans, say),
// which WebKitGTK draws with that font rather than skip.
class FontconfigFamilies final : public FontFamilies {
public:
    FontconfigFamilies() {
        // An empty pattern matches every font, and the object set limits the answer to family
        // names.
        FcPattern* any = FcPatternCreate();
        FcObjectSet* family_only = FcObjectSetBuild(FC_FAMILY, nullptr);
        FcFontSet* fonts = FcFontList(nullptr, any, family_only);
        for (int f = 0; fonts && f < fonts->nfont; ++f) {
            FcChar8* name = nullptr;
            // One font may carry several family names, so the index runs until fontconfig reports
            // no further match.
            for (int i = 0; FcPatternGetString(fonts->fonts[f], FC_FAMILY, i, &name) == FcResultMatch; ++i)
                installed_.insert(lower_of(name));
        }
        if (fonts) FcFontSetDestroy(fonts);
        FcObjectSetDestroy(family_only);
        FcPatternDestroy(any);
    }

    bool has(std::string_view family) const override {
        // Names are stored and looked up in lower case; the costlier substitution runs only when
        // the direct lookup fails.
        return installed_.contains(base::text::to_lower_ascii(family)) || strongly_bound_to_installed(family);
    }

private:
    bool strongly_bound_to_installed(std::string_view family) const {
        FcPattern* pattern = FcPatternCreate();
        std::string name(family);
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
        // Substitution adds the configured aliases to the pattern's family list, each with its
        // binding. The asked name stays in the list too, but cannot match, as has() did not find
        // it among the installed ones.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        bool found = false;
        FcValue value;
        FcValueBinding binding;
        for (int i = 0; !found && FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch;
             ++i) {
            // Weakly bound families are mere fallbacks; counting them would make unknown names
            // look installed.
            found = binding != FcValueBindingWeak && value.type == FcTypeString &&
                    installed_.contains(lower_of(value.u.s));
        }
        FcPatternDestroy(pattern);
        return found;
    }

    std::unordered_set<std::string> installed_;
};

std::shared_future<const FontFamilies*> listing_started() {
    auto list = []() -> const FontFamilies* {
        // Built once, on the thread that runs the lambda, and static so that the pointer outlives
        // the task.
        static const FontconfigFamilies families;
        return &families;
    };
    try {
        return std::async(std::launch::async, list).share();
    } catch (const std::system_error&) {  // no thread to be had: listed when asked
        // A deferred task runs inside the first get(), on the thread that calls it.
        return std::async(std::launch::deferred, list).share();
    }
}

const std::shared_future<const FontFamilies*>& listing() {
    static const std::shared_future<const FontFamilies*> started = listing_started();
    return started;
}

}  // namespace

void begin_listing_font_families() { listing(); }

const FontFamilies* installed_font_families() { return listing().get(); }

}  // namespace vesnor::desktop
