// Opening the mods panel fetches the catalog. Through the real controller and
// its real job against a local server, the fetch is told to the page as the
// mods panel's loading state around the new view (or the failure), never as a
// game update: no busy state, no progress, so Play and the update controls
// stay as they were.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods_fixture.hpp"
#include "controller/controller_harness.hpp"
#include "controller/launcher_services.hpp"

namespace vesnor::mods::testing {
namespace {

using controller_test::ControllerHarness;

// An event as the test reads it: its kind, and what matters of it here.
std::string named(const controller::UiEvent& event) {
    if (const auto* l = std::get_if<controller::ui::ModsLoading>(&event)) return l->loading ? "ModsLoading true" : "ModsLoading false";
    if (const auto* s = std::get_if<controller::ui::ModsSnapshot>(&event)) {
        std::string ids;
        for (const auto& mod : s->view.at("catalog").at("mods")) ids += " " + mod.at("id").get<std::string>();
        return "ModsSnapshot" + ids;
    }
    if (std::holds_alternative<controller::ui::Error>(event)) return "Error";
    if (const auto* b = std::get_if<controller::ui::Busy>(&event)) return b->running ? "Busy true" : "Busy false";
    return "event #" + std::to_string(event.index());
}

class CatalogRefreshTest : public ModsFixture {
protected:
    CatalogRefreshTest() {
        h_.services = std::make_shared<controller::LauncherServices>();
        h_.config.server.manifest_public_key = key_.public_key_hex();
        h_.start_source = server_.base_url();
        h_.mirror_entries = {{"Local", server_.base_url()}};
        h_.mirror_urls = {server_.base_url()};
    }

    std::vector<std::string> refresh() {
        h_.send(controller::command::RefreshModsCatalog{});
        h_.wait_idle();
        std::vector<std::string> names;
        for (const controller::UiEvent& event : h_.take_events()) names.push_back(named(event));
        return names;
    }

    ControllerHarness h_;
};

TEST_F(CatalogRefreshTest, AFetchedCatalogIsShownBetweenLoadingAndItsEnd) {
    ModsSpec spec;
    spec.mods = {sample_mod("hd", "1", "system/a.dat", "vanilla a", "system/hd.new")};
    publish(std::move(spec));
    h_.start();
    EXPECT_EQ(refresh(), (std::vector<std::string>{"ModsLoading true", "ModsSnapshot hd", "ModsLoading false"}));
}

TEST_F(CatalogRefreshTest, ACatalogThatCannotBeFetchedIsAnErrorBetweenLoadingAndItsEnd) {
    h_.start();  // nothing published: the catalog is not found
    EXPECT_EQ(refresh(), (std::vector<std::string>{"ModsLoading true", "Error", "ModsLoading false"}));
}

}  // namespace
}  // namespace vesnor::mods::testing
