// Entry points of screens that are not built yet: they do nothing, so their keys only redraw.
#include "shell/actions.h"

namespace kv {

bool runSearch(uint32_t&, DynString&) { return false; }
bool scanForPartitions(uint8_t) { return false; }

}  // namespace kv
