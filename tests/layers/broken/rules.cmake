# Two layers of a small tree, as the build would describe them: low.a and
# low.b beside each other, high.c above them using low.a, the platform layer's
# platform.p, and a program's main outside every module.
set(VESNOR_RULE_MODULES platform.p low.a low.b high.c)
set(VESNOR_RULE_FREE main.cpp)
set(VESNOR_RULE_platform.p_LAYER platform)
set(VESNOR_RULE_platform.p_FILES platform/p.hpp platform/p.cpp)
set(VESNOR_RULE_platform.p_SEES platform.p)
set(VESNOR_RULE_low.a_LAYER low)
set(VESNOR_RULE_low.a_FILES low/a.hpp low/a.cpp)
set(VESNOR_RULE_low.a_SEES low.a platform.p)
set(VESNOR_RULE_low.b_LAYER low)
set(VESNOR_RULE_low.b_FILES low/b.hpp)
set(VESNOR_RULE_low.b_SEES low.b platform.p)
set(VESNOR_RULE_high.c_LAYER high)
set(VESNOR_RULE_high.c_FILES high/c.hpp high/c.cpp)
set(VESNOR_RULE_high.c_SEES high.c low.a platform.p)
