// Process-wide services below the screens: the out-of-memory stop, the terminal-restore hook the
// stop and the fatal-signal handlers run, and DOS text output.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// Run by checkAlloc before the program stops (the shell installs shutdownConsole).
extern void (*outOfMemoryHook)();
// Run by checkAlloc and by the fatal-signal handlers to give the terminal back; the presenter
// installs it when it takes the terminal.
extern void (*terminalRestoreHook)();

// Stops the program when ptr is null: runs outOfMemoryHook, restores the terminal, prints
// "Not enough memory. Program terminated." and exits with status 0. Returns otherwise.
void checkAlloc(const void* ptr);
[[noreturn]] void outOfMemoryStop();
// Makes operator new reach the out-of-memory stop instead of throwing std::bad_alloc.
void installNewHandler();

// Writes a "$"-terminated text to standard output, the DOS line break LF CR becoming "\n".
void printDosText(const char* text);
// Where printDosText writes; tests point it at a string.
extern std::string* dosTextCapture;

// Loads "Unicode.dat" (see base/conversions.h) from `path`; true when the table was loaded,
// failure is silent (and leaves no table).
bool openUnicodeTable(const char* path);
// Loads "Unicode.dat" from beside the program, then from the program's
// data folder; never from the current folder.
bool openDefaultUnicodeTable();

}  // namespace kv
