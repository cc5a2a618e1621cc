// Entry points of screens that are not built yet: they do nothing, so their keys only redraw.
#include "shell/actions.h"

namespace kv {

void createImage(uint8_t, uint8_t, uint32_t) {}
bool backupMbr(uint8_t) { return true; }

}  // namespace kv

#include "disk/backup_loader.h"

namespace kv {

bool loadMbrBackups() { return true; }

}  // namespace kv
