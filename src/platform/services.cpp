#include "platform/services.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace kv {

void (*outOfMemoryHook)() = nullptr;
void (*terminalRestoreHook)() = nullptr;
std::string* dosTextCapture = nullptr;

void outOfMemoryStop() {
  // Plain C allocations only from here on: the heap is exhausted.
  std::set_new_handler(nullptr);
  if (outOfMemoryHook) outOfMemoryHook();
  if (terminalRestoreHook) terminalRestoreHook();
  printDosText("\n\r\n\rNot enough memory. Program terminated.\n\r$");
  std::fflush(stdout);
  std::_Exit(0);
}

void checkAlloc(const void* ptr) {
  if (ptr == nullptr) outOfMemoryStop();
}

void installNewHandler() {
  std::set_new_handler([] { outOfMemoryStop(); });
}

void printDosText(const char* text) {
  // Built in a fixed buffer, never on the heap: the out-of-memory stop prints through here when
  // no allocation can succeed any more.
  char chunk[128];
  size_t n = 0;
  auto flush = [&] {
    if (dosTextCapture)
      dosTextCapture->append(chunk, n);
    else
      std::fwrite(chunk, 1, n, stdout);
    n = 0;
  };
  for (const char* p = text; *p != '\0' && *p != '$'; ++p) {
    if ((*p == '\n' && p[1] == '\r') || (*p == '\r' && p[1] == '\n')) {
      chunk[n++] = '\n';
      ++p;
    } else {
      chunk[n++] = *p;
    }
    if (n == sizeof chunk) flush();
  }
  flush();
  if (!dosTextCapture) std::fflush(stdout);
}

}  // namespace kv
