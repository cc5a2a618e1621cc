// Every process-wide variable that a run leaves behind, set back as a new process has it, in one
// call for tests (doc/architecture.md lists each variable, its owner and its reset). It sits in
// the top layer because it reaches into every other.
#pragma once

namespace kv {

// Resets the disk model (drive, partition and GPT tables, saved boot sectors, the Drives list),
// the shell's and the command line's state, the start-up's done flags, the search mask, the last
// destination, the name mode copy commands take (long names), the subcommands' session,
// --allow-same-disk, the DOS drive map with its handles, searches and kept folders,
// "Unicode.dat" and the console's text state. The services a test installs (the console with its
// kept keys, the BIOS disks, the hooks) stay as they are: they are the test's own to set and take
// back.
void resetProcessState();

}  // namespace kv
