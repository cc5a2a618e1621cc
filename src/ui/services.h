// Low-level services shared by every layer: the out-of-memory stop, the memory helpers, DOS text
// output, and the two conversions used by the file-system readers (NTFS times and UTF-16 names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

// Run by checkAlloc before the program stops (the shell installs shutdownConsole).
extern void (*outOfMemoryHook)();
// Run by readKey on F1 with the caller's non-zero help context (the shell installs showHelp).
extern void (*helpHook)(uint16_t helpContext);
// Run by checkAlloc and by the fatal-signal handlers to give the terminal back; the presenter
// installs it when it takes the terminal.
extern void (*terminalRestoreHook)();

// Stops the program when ptr is null: runs outOfMemoryHook, restores the terminal, prints
// "Not enough memory. Program terminated." and exits with status 0. Returns otherwise.
void checkAlloc(const void* ptr);
[[noreturn]] void outOfMemoryStop();
// Makes operator new reach the out-of-memory stop instead of throwing std::bad_alloc.
void installNewHandler();

void fillBytes(void* dest, uint8_t value, uint16_t count);
void copyBytes(void* dest, const void* src, uint16_t count);
int compareBytes(const void* a, const void* b, uint16_t count);
uint16_t textLength(const char* text);

// Writes a "$"-terminated text to standard output, the DOS line break LF CR becoming "\n".
void printDosText(const char* text);
// Where printDosText writes; tests point it at a string.
extern std::string* dosTextCapture;

// NTFS time (100 ns units since 1601-01-01) to DOS packed time and date.
void ntfsTimeToDos(uint32_t low, uint32_t high, uint16_t& dosTime, uint16_t& dosDate);
inline void ntfsTimeToDos(uint64_t time, uint16_t& dosTime, uint16_t& dosDate) {
  ntfsTimeToDos(static_cast<uint32_t>(time), static_cast<uint32_t>(time >> 32), dosTime, dosDate);
}

// "Unicode.dat": a 65,536-byte table, byte k being the code page character for UTF-16 unit k.
// openUnicodeTable returns true when the table was loaded; failure is silent.
bool openUnicodeTable(const char* path);
// Loads the table from the current folder, then from the program's data folder.
bool openDefaultUnicodeTable();
bool unicodeTableOpen();
// Converts count UTF-16LE units at buffer in place to count 8-bit characters followed by count
// spaces (a 0 unit ends the name and the rest becomes spaces).
void unicodeToOem(uint8_t* buffer, uint8_t count);
void closeUnicodeTable();

}  // namespace kv
