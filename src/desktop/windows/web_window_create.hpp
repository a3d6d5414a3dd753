#pragma once
// create_web_window with the loader library named: the tests' way to build
// a web window against a loader that is or is not there.

#include <filesystem>
#include <memory>

#include "desktop/web_window.hpp"

namespace vesnor::desktop::win {

base::Result<std::unique_ptr<WebWindow>> create_web_window_with_loader(const WebWindowAttributes& attributes,
                                                                 const std::filesystem::path& loader);

}  // namespace vesnor::desktop::win
