#pragma once
#include "support/test_files.hpp"
