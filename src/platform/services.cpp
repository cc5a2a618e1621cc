#include "platform/services.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>
#include <unistd.h>

#include "base/conversions.h"
#include "platform/host_files.h"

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

bool openUnicodeTable(const char* path) {
  std::vector<uint8_t> bytes;
  if (!readHostFileStart(path, kUnicodeTableBytes, bytes)) {
    closeUnicodeTable();
    return false;
  }
  return setUnicodeTable(bytes);
}

bool openDefaultUnicodeTable() {
  // Never from the current folder: with no --drive, recovered files land there, and one of that
  // name would replace the table at the next start. Beside the program (a build folder), then in
  // the data folder of an installation found from the program's own place (so a relocated
  // installation works), then the configured one.
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, static_cast<size_t>(n));
    dir.erase(dir.find_last_of('/') + 1);
    if (openUnicodeTable((dir + "Unicode.dat").c_str())) return true;
    if (openUnicodeTable((dir + "../share/korvedan/Unicode.dat").c_str())) return true;
  }
#ifdef KV_DATA_DIR
  return openUnicodeTable(KV_DATA_DIR "/Unicode.dat");
#else
  return false;
#endif
}

}  // namespace kv
