#include "cli/cli_commands.h"

namespace kv {

namespace {

constexpr CliCommand kCliCommands[] = {
    {"list", "--json --allow-same-disk",
     "  korvedan list --hdd IMG [--json]             the Drives list\n",
     "Usage: korvedan list --hdd IMG [--json]\n"
     "The Drives list: each row's kind, letter, disk, start and length in sectors,\n"
     "partition type, file system and label, as aligned text or as one JSON array.\n"
     "Example:\n  korvedan list --hdd disk.img\n",
     runListCommand},
    {"scan", "--json --area --allow-same-disk",
     "  korvedan scan --hdd IMG [--area START LEN] [--json]\n"
     "                                               Extended Disk Scan, or one area\n",
     "Usage: korvedan scan --hdd IMG [--area START LEN] [--json]\n"
     "The Extended Disk Scan of every hard disk: every FAT and NTFS volume found by its\n"
     "boot sector or a backup of it, numbered found:1, found:2, ... as the other\n"
     "subcommands name them. --area scans only sectors START to START+LEN-1 of HDD 80h\n"
     "and lists every find that fits the area.\n"
     "Examples:\n  korvedan scan --hdd disk.img\n"
     "  korvedan scan --hdd disk.img --area 83968 81920 --json\n",
     runScanCommand},
    {"ls", "--json -r --recursive --deleted --deep --allow-same-disk",
     "  korvedan ls --hdd IMG DRIVE [PATH] [-r] [--deleted] [--deep] [--json]\n"
     "                                               folder listings\n",
     "Usage: korvedan ls --hdd IMG DRIVE [PATH] [-r] [--deleted] [--deep] [--json]\n"
     "The items of a folder (the root without PATH) as the file panel lists them,\n"
     "with -r every folder below too; --deleted adds the deleted items (marked \"*\").\n"
     "Columns: deleted mark, type, size, attributes, date and time, reference (on FAT\n"
     "the byte position of the item's entry on the volume, on NTFS its MFT record, on\n"
     "exFAT its number), 8.3 name, long-name path. --json prints one array of objects with\n"
     "path, name, short_name, type, deleted, compressed, size, attributes, mtime, ref;\n"
     "mtime says its zone: NTFS in UTC (...Z), FAT local time (none), exFAT local time\n"
     "with the entry's UTC offset where it has one (...+02:00).\n"
     "PATH components match long names exactly or 8.3 names in any case.\n"
     "--deep reads the whole volume once for what a format left of the file system\n"
     "before it (the file records of an old NTFS MFT, the folders of an old FAT\n"
     "volume, the entry sets in an exFAT volume's heap) and lists each rebuilt tree as\n"
     "a folder !FOUND BY DEEP SCAN!/MFT_N (N: the sector of its record 0),\n"
     "FAT_N or EXFAT_N (N: the sector of cluster 2; folders whose parent is lost\n"
     "as DIR_<cluster>; exFAT files read as one run) beside the root's\n"
     "items; PATH may lead into one; JSON rows of them say found_by: deep-scan.\n"
     "Examples:\n  korvedan ls --hdd disk.img C: -r --deleted\n"
     "  korvedan ls --hdd disk.img C: -r --deep\n"
     "  korvedan ls --hdd disk.img found:1 /Users --json\n",
     runLsCommand},
    {"cat", "--ref --allow-same-disk",
     "  korvedan cat --hdd IMG DRIVE PATH | --ref N  one file's bytes to standard output\n",
     "Usage: korvedan cat --hdd IMG DRIVE PATH\n"
     "       korvedan cat --hdd IMG DRIVE --ref N\n"
     "Writes one file's bytes to standard output (a deleted file is unerased as the\n"
     "panel does; compressed NTFS files are decoded). --ref takes the reference that\n"
     "ls shows. Exit status 1 when the file is damaged or a sector cannot be read (the\n"
     "bytes before it are written).\n"
     "Examples:\n  korvedan cat --hdd disk.img C: /DOCS/NOTES.TXT > notes.txt\n"
     "  korvedan cat --hdd disk.img D: --ref 64 | sha256sum\n",
     runCatCommand},
    {"recover", "--to --deleted-only --deep --names --overwrite --allow-same-disk --no-links",
     "  korvedan recover --hdd IMG DRIVE [PATH...] --to DIR [--deleted-only] [--deep]\n"
     "                   [--names=long|dos] [--overwrite] [--allow-same-disk]\n"
     "                   [--no-links]\n"
     "                                               copy and unerase into DIR\n",
     "Usage: korvedan recover --hdd IMG DRIVE [PATH...] --to DIR [--deleted-only] [--deep]\n"
     "                        [--names=long|dos] [--overwrite] [--allow-same-disk]\n"
     "                        [--no-links]\n"
     "Copies and unerases into folder DIR (made when missing) as the file panel's\n"
     "Ctrl+C and Ctrl+U do: each PATH (a file, or a folder with everything below it)\n"
     "lands in DIR under its name; without PATH every item of the root does, the\n"
     "folder of lost NTFS items as !UNASSIGNED!. --deleted-only recovers only deleted\n"
     "files, with the folders on their way. Existing files of their source's size\n"
     "are kept unless --overwrite; others were cut short and are replaced. A file\n"
     "takes its name only when whole, so the same command again completes a run\n"
     "that was killed. No name from the disk can place a file outside DIR, and a disk\n"
     "being examined is never written: a DIR on one is refused (see below).\n"
     "Progress goes to standard error when it is a terminal; the summary (copied,\n"
     "damaged, failed, skipped) always does.\n"
     "--names=long (the default) names files and folders by the volume's own names\n"
     "(UTF-8); --names=dos by their 8.3 names.\n"
     "--deep runs the deep scan (see korvedan ls --help) and recovers its trees as\n"
     "DIR/!FOUND BY DEEP SCAN!/TREE/... too; a PATH of !FOUND BY DEEP SCAN!/...\n"
     "recovers from them alone.\n"
     "A symbolic link (ext) is made as a link whose target is stored as it is and\n"
     "never followed; --no-links writes nothing for links. Devices, FIFOs and\n"
     "sockets are named in a note and not copied.\n"
     "Examples:\n  korvedan recover --hdd disk.img C: --to out/C\n"
     "  korvedan recover --hdd disk.img C: --deep --to out/C\n"
     "  korvedan recover --hdd disk.img found:2 /Users/ann --to out --deleted-only\n",
     runRecoverCommand},
    {"carve", "--to --types --whole --json --allow-same-disk",
     "  korvedan carve --hdd IMG TARGET --to DIR [--types jpg,png,...] [--whole] [--json]\n"
     "                                               files back by their contents\n",
     "Usage: korvedan carve --hdd IMG TARGET --to DIR [--types jpg,png,...] [--whole]\n"
     "                      [--json] [--allow-same-disk]\n"
     "Finds files by their contents, where no file system remembers them (a formatted\n"
     "card, stick or disk), and writes them into folders of DIR by type. TARGET is a\n"
     "DRIVE (its free space is carved, all of it with --whole; a volume whose free\n"
     "space cannot be told here is carved whole) or disk (all of HDD 80h).\n"
     "Each file ends where its own structure ends; a file whose structure checks out\n"
     "to its end is complete, any other is written as partial (\"(partial)\" in its\n"
     "name) and counted apart. A JPEG split in two pieces is put back together.\n"
     "Photos are named by their EXIF date and camera (\"2025-08-09 03-15-08 CX-100.jpg\"),\n"
     "documents by their title, others by type and first sector (\"png 00012345.png\");\n"
     "\" (2)\" for twins. --types takes: jpg png gif bmp pdf zip sqlite tif rw2 mp4\n"
     "riff mkv mp3 ogg ole rtf xz 7z rar gz txt (zip takes docx, xlsx, pptx, odt, epub,\n"
     "jar, apk, told by their members; tif the raw formats on it; mp4 mov, 3gp, m4a,\n"
     "heic, avif; riff avi, wav, webp; mkv webm; ole doc, xls, ppt).\n"
     "The summary (counts per type, complete and partial) goes to standard error;\n"
     "--json prints every file written (name, type, first_sector, size, complete,\n"
     "fragmented) and the counts.\n"
     "Examples:\n  korvedan carve --hdd card.img C: --to out\n"
     "  korvedan carve --hdd disk.img disk --to out --types jpg,pdf --json\n",
     runCarveCommand},
};

}  // namespace

std::span<const CliCommand> cliCommands() { return kCliCommands; }

const CliCommand* findCliCommand(std::string_view name) {
  for (const CliCommand& c : kCliCommands)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace kv
