// Reaches a header beside it by its bare name: the include check refuses this.
#include "sibling.hpp"
#include "core/error.hpp"

int user() { return sibling(); }
