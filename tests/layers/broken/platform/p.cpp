// The platform layer may ask which system it is built for.
#include "platform/p.hpp"
#ifdef _WIN32
#endif
