#pragma once
// Font lists a page names for several systems at once ("Segoe UI" for
// Windows, then a Linux or a macOS font, then a generic family). A custom
// property of a page's style whose name starts with "--local-font" holds such
// a list of installed fonts; fit_local_font_lists leaves out of those lists
// the families this computer does not have. The page looks the same: a
// family that is not here is skipped when the page is drawn, only later, and
// at a cost: WebKitGTK asks fontconfig for it at each size and weight used.

#include <string>
#include <string_view>
#include <unordered_set>

namespace vesnor::desktop {

// Whether a family name (as a page writes it, without quotes) is answered by
// a font of this computer.
class FontFamilies {
public:
    virtual ~FontFamilies() = default;
    virtual bool has(std::string_view family) const = 0;
};

// Families given by name, compared without regard to ASCII case.
class FontFamilyNames final : public FontFamilies {
public:
    explicit FontFamilyNames(std::initializer_list<std::string_view> names);
    bool has(std::string_view family) const override;

private:
    std::unordered_set<std::string> lower_;
};

// The page's text with every "--local-font...: <list>;" declaration inside its
// <style> elements fitted to `here`: generic families and whatever is not a
// plain family name stay, families `here` lacks go. A list that would be left
// empty stays whole.
std::string fit_local_font_lists(std::string_view page, const FontFamilies& here);

// This computer's families, asked once a process; null where lookups of
// missing families cost nothing worth saving (the page is then loaded as is).
const FontFamilies* installed_font_families();
// Starts that listing on a thread of its own (reading the font system's
// configuration takes a while), for installed_font_families to take later.
void begin_listing_font_families();

}  // namespace vesnor::desktop
