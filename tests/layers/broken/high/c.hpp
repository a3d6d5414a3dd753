#pragma once
#include "low/a.hpp"
inline int c() { return a() + 2; }
