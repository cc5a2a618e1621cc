// Entry points of screens that are not built yet: they do nothing, so their keys only redraw.
#include "shell/actions.h"

namespace kv {

void openFilePanel(char, uint32_t, const DynString&) {}
bool runSearch(uint32_t&, DynString&) { return false; }
void createImage(uint8_t, uint8_t, uint32_t) {}
bool backupMbr(uint8_t) { return true; }
bool scanForPartitions(uint8_t) { return false; }

}  // namespace kv

#include "disk/backup_loader.h"

namespace kv {

bool loadMbrBackups() { return true; }

}  // namespace kv
