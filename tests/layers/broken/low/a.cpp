// Refused: a header of the layer above, and one of a module beside it that low.a does not use.
#include "low/a.hpp"
#include "high/c.hpp"
#include "low/b.hpp"
#include <string>
