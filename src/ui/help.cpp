#include "ui/help.h"

#include "base/dyn_string.h"
#include "platform/console.h"
#include "ui/screen.h"

namespace kv {

// 0 selects the hard disk page and 1 the logical drive page when help is asked for in the Drives
// list; -1 turns help off everywhere, and other values give the Drives list no page.
int16_t drivesHelpContext = 0;

namespace {

constexpr HelpPage kHardDiskPage = {
    "HARD DISK DRIVE INFORMATION",
    {
        "",
        "",
        "",
        "     Here you can see physical drive geometry and size.",
        "",
        "",
        "     You can perform the following actions:",
        "",
        "     Ctrl + B - backup your MBR and Volume Boot Sectors to the",
        "                floppy.",
        "     Ctrl + I - create image for the whole HDD as set of 1 GB",
        "                files placed on other logical or network drive.",
        "     Ctrl + S - run Disk Viewer to preview physical disk sector",
        "                in Hex/Text mode.",
        "",
        "     Ctrl + R - files back by their contents from the whole",
        "                disk (photos, videos, documents) into a folder",
        "     Ctrl + Enter - Extended Disk Scan: search the whole disk for",
        "                deleted partitions (Ctrl + J in every terminal)",
    },
};

constexpr HelpPage kLogicalDrivePage = {
    "LOGICAL DRIVE INFORMATION",
    {
        "     Here you can see logical drive parameters, like size, files",
        "     system and volume label. Note that for different file",
        "     systems different parameters are displayed.",
        "     You can perform the following actions:",
        "     [ENTER]  - Scan logical drive to preview files in the root",
        "                folder",
        "     Ctrl + C - copy the whole drive into a folder named after it",
        "                (for example Logical_C), deleted items included",
        "     Ctrl + U - unerase only the deleted items of the drive, with",
        "                the folders on their way, into such a folder",
        "     Ctrl + F - search for file or folder by exact name or by",
        "                the mask including \"*\", \"?\" symbols",
        "     Ctrl + I - create image for the logical drive as set of 1GB",
        "                files placed on other logical or network drive.",
        "     Ctrl + R - files back by their contents from the drive's",
        "                free space (after a format) into a folder",
        "     Ctrl - S - run Disk Viewer to preview logical drive sectors",
        "                in Hex/Text mode.",
        "     Ctrl + D - deep scan: the folders from before a format",
    },
};

constexpr HelpPage kExtendedPage = {
    "EXTENDED PARTITION INFORMATION",
    {
        "",
        "",
        "",
        "     Here you can see where the extended partition lies on the",
        "     disk and its size. It holds the logical drives and the",
        "     unallocated areas listed below it.",
        "",
        "     There is nothing to do on this row itself:",
        "",
        "     - select a logical drive below it to browse, copy, search,",
        "       image it or view its sectors;",
        "",
        "     - select an unallocated area inside it and press [ENTER]",
        "       to scan it for deleted logical drives.",
        "",
        "     To scan the whole disk, select its hard disk row and press",
        "     Ctrl + Enter.",
        "",
        "",
    },
};

constexpr HelpPage kUnallocatedPage = {
    "UNALLOCATED AREA",
    {
        "",
        "",
        "",
        "     Here you can see where the area lies on the disk and its",
        "     size: space that no partition of the table covers.",
        "",
        "     You can perform the following action:",
        "",
        "     [ENTER]  - scan the area for the boot sectors of deleted",
        "                FAT, NTFS and exFAT partitions. Each one found",
        "                is shown and, when you answer Y, added to the",
        "                end of the list as a Found row that browses",
        "                like a logical drive.",
        "     When no such volume starts in the area, the scan says so.",
        "     To scan the whole disk, select its hard disk row and press",
        "     Ctrl + Enter.",
        "     Ctrl + R - files back by their contents from the area",
        "                (photos, videos, documents) into a folder",
        "     Ctrl + D - deep scan: the folders of earlier volumes in it",
    },
};

constexpr HelpPage kPartitionPage = {
    "PARTITION INFORMATION",
    {
        "",
        "",
        "",
        "     Here you can see a partition that has no drive letter: its",
        "     type and place (on a GPT disk its name and GUIDs too).",
        "",
        "     You can perform the following actions:",
        "",
        "     [ENTER]  - say what type of partition it is",
        "     Ctrl + I - create image for the partition as set of 1 GB",
        "                files placed on other logical or network drive.",
        "",
        "     Ctrl + S - run Disk Viewer to preview the partition's",
        "                sectors in Hex/Text mode.",
        "",
        "",
        "",
        "",
        "",
    },
};

constexpr HelpPage kFilePanelPage = {
    "LOGICAL DRIVE",
    {
        "  Here you can see files and folders located on the logical drive.",
        "  Deleted files and folders  are marked with [\xB2] at the left side.",
        "  Arrows, PgUp, PgDn, Home, End scroll; Ctrl+PgUp/PgDn go to the",
        "  previous/next set of 256 items of a larger folder.",
        "  [Tab]    - switch between DOS (8.3) and long filenames",
        "  [ENTER]  - open the folder or preview the file (existing or",
        "             deleted) in Hex/Text Viewer",
        "  Ctrl + C - Copy existing file/folder (a folder with its deleted",
        "             items too); on << ROOT >> the whole volume",
        "  Ctrl + U - Unerase deleted file/folder; on an existing folder or",
        "             on << ROOT >> only the deleted items below it",
        "  [Ins], [Space] - mark or unmark the item and move down",
        "  [+], [-] - mark, unmark by mask (* and ?);  [*] - invert marks",
        "  With items marked, Ctrl+C and Ctrl+U copy all of them into one",
        "  folder (Ctrl+U: only what is deleted among them).",
        "  Ctrl+D - deep scan (trees from before a format); Ctrl+R - carve",
        "  Note: a deleted file/folder that is overwritten or damaged can",
        "        not be recovered: an error message appears when you try",
        "        to unerase or preview it, or to open the folder.",
    },
};

constexpr HelpPage kDeepScanPage = {
    "FOUND BY DEEP SCAN",
    {
        "",
        "  Here you can see the trees the deep scan rebuilt from what a",
        "  format left on the volume: the file records of each earlier",
        "  NTFS MFT (MFT_<sector of its record 0>) and the folders of each",
        "  earlier FAT volume (FAT_<sector of its cluster 2>), with the",
        "  kind of file system and the number of files and folders.",
        "  Old top folders whose parent is lost are named DIR_<cluster>.",
        "",
        "  You can perform the following actions:",
        "",
        "  Up, Down, PgUp, PgDn, Home, End - choose a tree",
        "  [ENTER]  - open the tree in the file panel as a volume of its",
        "             own: browse, mark, preview, copy and unerase there",
        "             as on any drive; Esc there comes back here",
        "  Ctrl + F - search the tree by name or mask; Enter at a match",
        "             opens the panel in its folder",
        "  [Esc]    - close this list (the trees are forgotten: press",
        "             Ctrl + D again for another deep scan)",
        "",
    },
};

// One page serves disks, logical drives and files alike, as the viewer has a single help context.
constexpr HelpPage kDiskViewerPage = {
    "DISK VIEWER",
    {
        "",
        "   Depending on what you have chosen to preview (HDD, Logical",
        "   Drive, File), you can view:",
        "",
        "   - HDD physical sectors",
        "   - Drive's logical sectors",
        "   - Sectors composing the particular file",
        "",
        "",
        "   You can perform the following actions:",
        "",
        "   Arrows, Home, End - move scrolling view for the particular",
        "                       sector",
        "   PgUp, PgDn        - move to the previous/next sector of the",
        "                       drive or file",
        "   Ctrl + G          - Go to the particular sector and display it",
        "   [Tab]             - change view from [Hex/Text] to [Text Only]",
        "                       and backword",
        "",
    },
};

}  // namespace

const HelpPage* helpPageFor(uint16_t context) {
  if (context == helpNone || drivesHelpContext == -1) return nullptr;
  switch (context) {
    case helpDrives:
      switch (drivesHelpContext) {
        case drivesHelpHardDisk: return &kHardDiskPage;
        case drivesHelpVolume: return &kLogicalDrivePage;
        case drivesHelpExtended: return &kExtendedPage;
        case drivesHelpUnallocated: return &kUnallocatedPage;
        case drivesHelpPartition: return &kPartitionPage;
        default: return nullptr;
      }
    case helpFilePanel: return &kFilePanelPage;
    case helpDiskViewer: return &kDiskViewerPage;
    case helpDeepScan: return &kDeepScanPage;
    default: return nullptr;
  }
}

void showHelp(uint16_t context) {
  // Looked up before the window is opened, so a context without help leaves the screen untouched.
  const HelpPage* page = helpPageFor(context);
  if (page == nullptr) return;
  TextWindow window(5, 1, 70, 21, attrHelp, frameDouble, page->title);
  // Row 0 and column 0 belong to the frame, so the text starts at row 1, column 1. With 70 columns
  // and two borders, a line has room for 68 characters.
  for (int i = 0; i < kHelpLines; ++i) window.writeText(page->lines[i], i + 1, 1, attrHelp);
  // Help context 0: F1 here must not open the help again.
  while (readKey(0) != keyEsc) {
  }
}

}  // namespace kv
