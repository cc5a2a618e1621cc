#!/usr/bin/env python3
"""Runs korvedan's benchmark driver and the peer tools side by side on the same volumes and
prints median wall time, peak memory and the ratio for each comparison.

Usage: bench.py BENCHMARK [--runs N] [--image IMAGE [--volume START[:LENGTH] | --row N |
                                                     --drive C:]]
with BENCHMARK one of
  ntfs-open   open an NTFS folder: first open vs `fls -r -d` of the volume, later opens vs `fls`
              of one folder
  ntfs-walk   walk the whole NTFS tree vs `fls -r`
  lznt1       decode the compressed files of comp/ vs reading them through an ntfs-3g mount
  fat-open    the FAT32 volume: first and later folder opens vs `fls -r -d` and `fls` of a folder
  fat-walk    walk every FAT32 root folder vs `fls -r`
  memory      the 1,000,000-record NTFS volume: peak memory of the opens and the walk vs the
              bound of 64 MB plus 64 bytes per record
  ntfs-pages  every page of a folder of 50,000 files (made through ntfs-3g), each timed, vs
              `fls` of that folder; korvedan alone on a composed volume of one such folder
  ntfs-frag   read a file of thousands of runs (written into the holes of a full volume through
              ntfs-3g) sector by sector vs `icat` of it
  copy        copy the whole NTFS and the whole FAT32 volume (existing and deleted items) in one
              command, as the whole-volume copy does (copyFolderTree of the root), vs
              `tsk_recover -e` of the volume, to an ext4 folder and to tmpfs, run by run in turn;
              whole-process times and the write calls of each side
  copy-folders  the same with every root folder copied by a copyFolder of its own, as the file
              panel's Ctrl+C on each of them in turn (500 commands on the built volumes)
  scan        the Extended Disk Scan of a sparse 1 TiB disk with 2048-sector tracks and of one
              with 63-sector tracks vs `testdisk /log /cmd DISK partition_i386,analyze,search`,
              run by run in turn, whole-process times (TESTDISK_RUNS=N: the peer's runs, 1 by
              default, 0 for none)
  ls          `korvedan ls -r --deleted` of the whole NTFS and FAT32 volume, as JSON and as the
              text table, vs `fls -r -d -p` (deleted items, whole paths) and `fls -r -p` (every
              item), run by run in turn, whole-process times and peak memory, output thrown away
              (KV_KORVEDAN=PATH runs another build's program)
  big-folder  `korvedan recover` of a composed volume whose one folder holds 50,000 files and of
              one whose folder holds 200,000, in both name modes, to an ext4 folder and to tmpfs,
              run by run in turn; whole-process times and the ratio of the two sizes (linear
              is 4)
  all         every one of the above
The driver and the volumes are built on first use (bench/build.sh, bench/make_volumes.sh,
bench/make_big_ntfs.py, bench/make_scan_disk.sh); the peers come from the Debian packages
sleuthkit, testdisk and ntfs-3g. KV_BENCH=PATH runs another build's driver instead.

--image IMAGE runs ntfs-open, ntfs-walk, lznt1, fat-open, fat-walk, copy or copy-folders on a
volume of IMAGE in place of the built volume: the one at sector 0, the one at START (sectors;
LENGTH by default up to the image's end) with --volume, or a row or drive letter of the Drives
list korvedan builds for IMAGE (`kv_bench drives IMAGE` lists them) with --row or --drive. The
driver gets the same choice; the Sleuth Kit peers get the volume's start with -o, and ntfs-3g a
read-only loop device over it.
"""
import collections
import contextlib
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
VOLUMES = os.path.join(HERE, ".volumes")
NTFS = os.path.join(VOLUMES, "ntfs50k.img")
FAT = os.path.join(VOLUMES, "fat50k.img")
BIG = os.path.join(VOLUMES, "ntfs1m.img")
BIG_FOLDER = os.path.join(VOLUMES, "ntfsbigdir.img")
BIG_FOLDER_COMPOSED = os.path.join(VOLUMES, "ntfs50kdir.img")
FRAG = os.path.join(VOLUMES, "ntfsfrag.img")
DISK = os.path.join(VOLUMES, "disk1t.img")
DISK63 = os.path.join(VOLUMES, "disk1t63.img")

# The image given with --image and where its volume lies: the driver's options (--start/--length,
# --row or --drive) and the peers' sector offset (-o), both empty for a volume at sector 0.
CHOSEN = {"image": None, "driver": [], "offset": 0}
SLEUTHKIT = ("fls", "icat", "istat", "tsk_recover")


def placed(cmd):
    """CMD with the chosen volume's place added when it reads the image given with --image: the
    driver's options appended, the offset after a Sleuth Kit tool's name."""
    if CHOSEN["image"] is None or CHOSEN["image"] not in cmd:
        return cmd
    if os.path.basename(cmd[0]) in SLEUTHKIT:
        return cmd[:1] + ["-o", str(CHOSEN["offset"])] + cmd[1:]
    if cmd[0] == CHOSEN.get("kv"):
        return cmd + CHOSEN["driver"]
    return cmd


def ensure_tools():
    missing = [p for t, p in (("fls", "sleuthkit"), ("tsk_recover", "sleuthkit"),
                              ("testdisk", "testdisk"), ("/usr/bin/time", "time"),
                              ("ntfs-3g", "ntfs-3g"), ("mkfs.fat", "dosfstools"),
                              ("mcopy", "mtools"), ("sfdisk", "fdisk")) if shutil.which(t) is None]
    missing = sorted(set(missing))
    if missing:
        subprocess.run(["apt-get", "install", "-y"] + missing, check=True, stdout=subprocess.DEVNULL)


def driver():
    # KV_BENCH names a driver built elsewhere (another commit, for before/after figures).
    if os.environ.get("KV_BENCH"):
        return os.environ["KV_BENCH"]
    out = subprocess.run([os.path.join(HERE, "build.sh")], check=True, capture_output=True, text=True)
    return out.stdout.strip().splitlines()[-1]


def run(cmd, stdout=subprocess.DEVNULL, stderr=None):
    """Runs a command under /usr/bin/time (whose own small fork gives a clean peak figure);
    returns (wall seconds, peak RSS in KiB, stdout text or None)."""
    with tempfile.NamedTemporaryFile(mode="r") as peak:
        t0 = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-o", peak.name, "-f", "%M"] + placed(cmd),
                           stdout=subprocess.PIPE if stdout is None else stdout, stderr=stderr)
        wall = time.perf_counter() - t0
        if p.returncode != 0:
            raise SystemExit("failed: " + " ".join(cmd))
        kb = int(peak.read().split()[-1])
    return wall, kb, p.stdout.decode() if stdout is None else None


def fields(text):
    """The driver's numeric key=value pairs (others, such as the scan's finds, are left out)."""
    out = {}
    for k, v in (f.split("=", 1) for f in text.split()):
        try:
            out[k] = float(v)
        except ValueError:
            pass
    return out


def kv_runs(cmd, runs):
    """Median of each field the driver printed over `runs` processes; peak_rss_kb is the largest
    peak of the whole process."""
    results = [run(cmd, stdout=None) for _ in range(runs)]
    all_fields = [fields(r[2]) for r in results]
    out = {k: statistics.median(f[k] for f in all_fields) for k in all_fields[0]}
    out["peak_rss_kb"] = max(r[1] for r in results)
    return out


def peer_runs(cmd, runs):
    results = [run(cmd) for _ in range(runs)]
    return statistics.median(r[0] for r in results) * 1000, max(r[1] for r in results)


def row(label, kv_ms, kv_kb, peer_label, peer_ms, peer_kb):
    ratio = kv_ms / peer_ms if peer_ms else float("nan")
    print(f"| {label} | {kv_ms:.2f} ms | {kv_kb / 1024:.1f} MiB | {peer_label} | {peer_ms:.1f} ms "
          f"| {peer_kb / 1024:.1f} MiB | {ratio:.3g} |")


def header(title):
    print(f"\n{title}\n")
    print("| korvedan | median | peak memory | peer | median | peak memory | ratio |")
    print("|---|---|---|---|---|---|---|")


def fls_inode(image, name):
    """The inode of NAME in the root of IMAGE; on an image given with --image that lacks it, the
    first live folder of the root."""
    out = subprocess.run(placed(["fls", image]), check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.rstrip().endswith("\t" + name) or line.rstrip().endswith(" " + name):
            return line.split()[1].rstrip(":").split("-")[0]
    if image == CHOSEN["image"]:
        for line in out.splitlines():
            if line.startswith("d/d ") and "\t$" not in line:
                return line.split()[1].rstrip(":").split("-")[0]
    raise SystemExit(f"no {name} in the root of {image}")


def bench_open(kv, image, mode, runs):
    r = kv_runs([kv, mode, image, "20"], runs)
    deep_ms, deep_kb = peer_runs(["fls", "-r", "-d", image], runs)
    folder_ms, folder_kb = peer_runs(["fls", image, fls_inode(image, "d123")], runs)
    header(f"{mode} on {os.path.basename(image)} ({runs} runs; korvedan peak memory is that of the "
           "whole process)")
    row("mount + first open of the root (all pages)", r["first_total_ms"], r["peak_rss_kb"],
        "`fls -r -d` (whole volume)", deep_ms, deep_kb)
    row("later open of a folder (median of 20)", r["later_open_median_ms"], r["peak_rss_kb"],
        "`fls` of one folder", folder_ms, folder_kb)
    print(f"\nlater open max {r['later_open_max_ms']:.2f} ms; root again {r['root_again_ms']:.2f} ms; "
          f"unassigned folder {r['unassigned_ms']:.2f} ms; sector reads: first open "
          f"{int(r['first_sector_reads'])}, 20 later opens {int(r['later_sector_reads'])}")


def bench_walk(kv, image, mode, runs):
    r = kv_runs([kv, mode, image], runs)
    ms, kb = peer_runs(["fls", "-r", image], runs)
    header(f"{mode} on {os.path.basename(image)} ({runs} runs)")
    row(f"mount + walk ({int(r['items'])} items)", r["walk_ms"], r["peak_rss_kb"],
        "`fls -r`", ms, kb)
    print(f"\nsector reads: {int(r['sector_reads'])}")


@contextlib.contextmanager
def volume_device(image):
    """IMAGE itself for a volume at sector 0, otherwise a read-only loop device over the chosen
    volume (for ntfs-3g, which takes no offset)."""
    if image != CHOSEN["image"] or CHOSEN["offset"] == 0:
        yield image
        return
    dev = subprocess.run(["losetup", "-r", "-f", "--show", "-o", str(CHOSEN["offset"] * 512),
                          image], check=True, capture_output=True, text=True).stdout.strip()
    try:
        yield dev
    finally:
        subprocess.run(["losetup", "-d", dev], check=True)


def bench_lznt1(kv, runs):
    r = kv_runs([kv, "ntfs-lznt1", NTFS, "comp"], runs)
    mnt = tempfile.mkdtemp()
    times, peak = [], 0
    try:
        for _ in range(runs):
            # A fresh mount each time, so nothing comes from the page cache.
            with volume_device(NTFS) as dev:
                subprocess.run(["ntfs-3g", "-o", "ro", dev, mnt], check=True)
                try:
                    files = sorted(os.path.join(mnt, "comp", f)
                                   for f in os.listdir(os.path.join(mnt, "comp")))
                    w, kb, _ = run(["cat"] + files)
                    times.append(w * 1000)
                    peak = max(peak, kb)
                finally:
                    subprocess.run(["umount", mnt], check=True)
    finally:
        os.rmdir(mnt)
    peer_ms = statistics.median(times)
    mib = r["bytes"] / 1048576
    header(f"LZNT1 decoding of {mib:.0f} MiB in {int(r['units'])} compression units ({runs} runs)")
    row("open + read + decode every unit", r["decode_ms"], r["peak_rss_kb"],
        "`cat` through ntfs-3g (fresh mount)", peer_ms, peak)
    print(f"\nthroughput: korvedan {mib / (r['decode_ms'] / 1000):.0f} MiB/s, "
          f"ntfs-3g {mib / (peer_ms / 1000):.0f} MiB/s (the ntfs-3g process itself is not in the "
          "memory figure)")


def bench_memory(kv, runs):
    if not os.path.exists(BIG):
        subprocess.run([sys.executable, os.path.join(HERE, "make_big_ntfs.py"), BIG], check=True)
    r = kv_runs([kv, "ntfs-open", BIG, "20"], runs)
    w = kv_runs([kv, "ntfs-walk", BIG], runs)
    records = r["records"]
    bound = (64e6 + 64 * records) / 1024  # KiB
    print(f"\nmemory on {os.path.basename(BIG)}: {int(records)} records ({runs} runs)\n")
    print("| korvedan | median | peak memory | bound (64 MB + 64 B per record) |")
    print("|---|---|---|---|")
    print(f"| mount + first open of the root | {r['first_total_ms']:.0f} ms | "
          f"{r['peak_rss_kb'] / 1024:.1f} MiB | {bound / 1024:.1f} MiB |")
    print(f"| later open of a folder (median of 20) | {r['later_open_median_ms']:.1f} ms | "
          f"{r['peak_rss_kb'] / 1024:.1f} MiB | {bound / 1024:.1f} MiB |")
    print(f"| mount + walk ({int(w['items'])} items) | {w['walk_ms']:.0f} ms | "
          f"{w['peak_rss_kb'] / 1024:.1f} MiB | {bound / 1024:.1f} MiB |")
    print(f"\nscan cache after the opens: {r['cache_bytes'] / 1048576:.1f} MiB")


def alternate_runs(kv_cmd, peer_cmd, runs, peer_stdout=subprocess.DEVNULL):
    """Runs korvedan's driver and the peer one after the other, `runs` times each; returns the
    driver's fields of each run, its whole-process times and the peer's (seconds), and the
    peaks (KiB)."""
    kv, kv_wall, peer_wall, kv_kb, peer_kb = [], [], [], 0, 0
    for _ in range(runs):
        w, kb, out = run(kv_cmd, stdout=None)
        kv.append(fields(out))
        kv_wall.append(w)
        kv_kb = max(kv_kb, kb)
        w, kb, _ = run(peer_cmd, stdout=peer_stdout)
        peer_wall.append(w)
        peer_kb = max(peer_kb, kb)
    return kv, kv_wall, peer_wall, kv_kb, peer_kb


def spread(values_ms):
    return (f"{min(values_ms):.1f} / {statistics.median(values_ms):.1f} / "
            f"{max(values_ms):.1f} ms")


def print_pair(title, kv_label, peer_label, kv_wall, peer_wall, kv_kb, peer_kb):
    kv_ms = [w * 1000 for w in kv_wall]
    peer_ms = [w * 1000 for w in peer_wall]
    print(f"\n{title}\n")
    print("| whole process | min / median / max | peak memory |")
    print("|---|---|---|")
    print(f"| {kv_label} | {spread(kv_ms)} | {kv_kb / 1024:.1f} MiB |")
    print(f"| {peer_label} | {spread(peer_ms)} | {peer_kb / 1024:.1f} MiB |")
    print(f"\nratio of the medians: {statistics.median(kv_ms) / statistics.median(peer_ms):.3g}")


def fls_path_inode(image, path):
    inode = None
    for name in path.split("/"):
        cmd = ["fls", image] + ([inode] if inode else [])
        out = subprocess.run(placed(cmd), check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            if line.rstrip().endswith("\t" + name):
                inode = line.split()[1].rstrip(":").split("-")[0]
                break
        else:
            raise SystemExit(f"no {path} in {image}")
    return inode


def bench_pages(kv, runs):
    subprocess.run([os.path.join(HERE, "make_big_folder_ntfs.sh"), VOLUMES], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(BIG_FOLDER_COMPOSED):
        subprocess.run([sys.executable, os.path.join(HERE, "make_big_ntfs.py"),
                        BIG_FOLDER_COMPOSED, "50013", "1"], check=True, stdout=subprocess.DEVNULL)
    inode = fls_path_inode(BIG_FOLDER, "big")
    out, kv_wall, peer_wall, kv_kb, peer_kb = alternate_runs(
        [kv, "ntfs-pages", BIG_FOLDER, "big"], ["fls", BIG_FOLDER, inode], runs)
    composed = kv_runs([kv, "ntfs-pages", BIG_FOLDER_COMPOSED, "D0000"], runs)
    for label, med in ((os.path.basename(BIG_FOLDER), {k: statistics.median(f[k] for f in out)
                                                        for k in out[0]}),
                       (os.path.basename(BIG_FOLDER_COMPOSED), composed)):
        if label == os.path.basename(BIG_FOLDER):
            print_pair(f"every page of a folder of {int(med['items'])} items "
                       f"({int(med['pages'])} pages) in {label} ({runs} runs, alternating)",
                       "kv_bench ntfs-pages (mount, root, every page)", "`fls` of the folder",
                       kv_wall, peer_wall, kv_kb, peer_kb)
        print(f"\n{label}, korvedan's own timers (medians): first open of the root "
              f"{med['first_open_ms']:.1f} ms; all {int(med['pages'])} pages "
              f"{med['all_pages_ms']:.1f} ms; page 0 {med['page_first_ms']:.3f} ms, last page "
              f"{med['page_last_ms']:.3f} ms, median page {med['page_median_ms']:.3f} ms, "
              f"slowest {med['page_max_ms']:.3f} ms")


def bench_frag(kv, runs):
    subprocess.run([os.path.join(HERE, "make_fragmented_ntfs.sh"), VOLUMES], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    inode = fls_path_inode(FRAG, "frag/big.bin")
    istat = subprocess.run(placed(["istat", "-r", FRAG, inode]), check=True, capture_output=True,
                           text=True).stdout
    runs_listed = istat.count("Starting address")
    kv, kv_wall, peer_wall, kv_kb, peer_kb = alternate_runs(
        [kv, "ntfs-read", FRAG, "frag/big.bin"], ["icat", FRAG, inode], runs)
    med = {k: statistics.median(f[k] for f in kv) for k in kv[0]}
    print_pair(f"read of frag/big.bin, {med['bytes'] / 1048576:.1f} MiB in {runs_listed} runs "
               f"(`istat -r`) in {os.path.basename(FRAG)} ({runs} runs, alternating)",
               "kv_bench ntfs-read (mount, find, open, every sector)", "`icat` of the file",
               kv_wall, peer_wall, kv_kb, peer_kb)
    print(f"\nkorvedan's own timers (medians): open {med['open_ms']:.2f} ms, reading "
          f"{int(med['sectors'])} sectors {med['read_ms']:.2f} ms "
          f"({med['read_ms'] * 1e6 / med['sectors']:.0f} ns per sector); extents met "
          f"{int(med['extents'])}")


def tree_digests(root):
    """Content digest of every file below root -> how many files have it."""
    out = collections.Counter()
    for folder, _, names in os.walk(root):
        for n in names:
            with open(os.path.join(folder, n), "rb") as f:
                out[hashlib.sha1(f.read()).digest()] += 1
    return out


def min_median_max_ms(seconds):
    """min / median / max of a list of seconds, in ms."""
    ms = [t * 1000 for t in seconds]
    return min(ms), statistics.median(ms), max(ms)


def write_calls(cmd):
    """The write system calls (write and pwrite64) of one run of cmd, its threads and its
    children (strace -f -c), or None when strace is missing."""
    if shutil.which("strace") is None:
        return None
    total = 0
    with tempfile.NamedTemporaryFile(mode="r") as out:
        subprocess.run(["strace", "-f", "-c", "-e", "trace=write,pwrite64", "-o", out.name] +
                       placed(cmd), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        for line in out.read().splitlines():
            parts = line.split()
            if len(parts) >= 5 and parts[-1] in ("write", "pwrite64"):
                total += int(parts[3])
    return total


def call_counts(cmd):
    """(all system calls, futex calls) of one run of cmd over its threads and children: counted
    by the kernel's tracepoints (perf stat), which leave the timing alone, else by strace -f -c
    (which slows every call, and so changes how often threads wait for each other); None when
    neither works."""
    if shutil.which("perf"):
        p = subprocess.run(["perf", "stat", "-x,", "-e",
                            "raw_syscalls:sys_enter,syscalls:sys_enter_futex"] + placed(cmd),
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        counts = [line.split(",")[0] for line in p.stderr.splitlines() if "sys_enter" in line]
        if p.returncode == 0 and len(counts) == 2 and all(c.isdigit() for c in counts):
            return int(counts[0]), int(counts[1])
    if shutil.which("strace") is None:
        return None
    total = futex = 0
    with tempfile.NamedTemporaryFile(mode="r") as out:
        subprocess.run(["strace", "-f", "-c", "-o", out.name] + placed(cmd), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for line in out.read().splitlines():
            parts = line.split()
            if len(parts) >= 5 and parts[-1] != "total" and parts[3].isdigit():
                total += int(parts[3])
                futex += int(parts[3]) if parts[-1] == "futex" else 0
    return total, futex


def floor_manifest(root, manifest):
    """Lists the tree below root as floor_create reads it: folders first, then every file with
    its size; returns the number of files."""
    folders, files = [], []
    for folder, subs, names in os.walk(root):
        rel = os.path.relpath(folder, root)
        rel = "" if rel == "." else rel
        for d in sorted(subs):
            folders.append(os.path.join(rel, d))
        for n in sorted(names):
            path = os.path.join(rel, n)
            files.append((os.path.getsize(os.path.join(root, path)), path))
    with open(manifest, "w") as out:
        for d in folders:
            out.write(f"d {d}\n")
        for size, path in files:
            out.write(f"f {size} {path}\n")
    return len(files)


def floor_binary():
    """bench/.build/floor_create, built on first use."""
    out = os.path.join(HERE, ".build", "floor_create")
    src = os.path.join(HERE, "floor_create.c")
    if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(src):
        os.makedirs(os.path.dirname(out), exist_ok=True)
        subprocess.run(["cc", "-O2", "-pthread", src, "-o", out], check=True)
    return out


def fs_type(path):
    return subprocess.run(["stat", "-f", "-c", "%T", path], check=True, capture_output=True,
                          text=True).stdout.strip()


def copy_destinations():
    """(label, folder) for an ext4 folder and a tmpfs one: bench/.volumes or /tmp for the first,
    /dev/shm or a tmpfs mounted under /tmp for the second."""
    out = []
    for d in (VOLUMES, "/tmp", "/work"):
        if os.path.isdir(d) and fs_type(d) == "ext2/ext3":
            out.append(("ext4", d))
            break
    if os.path.isdir("/dev/shm") and fs_type("/dev/shm") == "tmpfs":
        out.append(("tmpfs", "/dev/shm"))
    else:
        mnt = "/tmp/kv-bench-tmpfs"
        os.makedirs(mnt, exist_ok=True)
        if fs_type(mnt) != "tmpfs":
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4g", "tmpfs", mnt], check=True)
        out.append(("tmpfs", mnt))
    return out


# The two copy benchmarks: the driver's mode, what the table's title says is copied, and the
# function whose own timer the driver reports.
COPY_MODES = {"copy": ("copy-volume", "the whole volume", "copyFolderTree"),
              "copy-folders": ("copy-tree", "every root folder", "copyFolder")}


def korvedan_program(kv):
    """The korvedan program built beside the driver (bench/build.sh), or KV_KORVEDAN."""
    if os.environ.get("KV_KORVEDAN"):
        return os.environ["KV_KORVEDAN"]
    return os.path.join(HERE, ".build", "core", "korvedan")


def bench_ls(kv, runs):
    program = korvedan_program(kv)
    for image in (NTFS, FAT):
        label = os.path.basename(image)
        listing = [program, "ls", "--hdd", image, "@0", "-r", "--deleted"]
        sides = [("`korvedan ls -r --deleted --json`", listing + ["--json"]),
                 ("`korvedan ls -r --deleted` (text)", listing),
                 ("`fls -r -d -p`", ["fls", "-r", "-d", "-p", image]),
                 ("`fls -r -p`", ["fls", "-r", "-p", image])]
        wall = {name: [] for name, _ in sides}
        peak = {name: 0 for name, _ in sides}
        # Each side in turn, run by run, so that all of them see the same machine.
        for _ in range(runs):
            for name, cmd in sides:
                w, kb, _ = run(cmd)
                wall[name].append(w * 1000)
                peak[name] = max(peak[name], kb)
        print(f"\nlisting of the whole of {label} ({runs} runs each, in turn; whole-process "
              "times, output to /dev/null)\n")
        print("| command | min / median / max | peak memory |")
        print("|---|---|---|")
        for name, _ in sides:
            print(f"| {name} | {spread(wall[name])} | {peak[name] / 1024:.1f} MiB |")
        fls_ms = statistics.median(wall["`fls -r -d -p`"])
        fls_kb = peak["`fls -r -d -p`"]
        for name, _ in sides[:2]:
            print(f"\n{name} / `fls -r -d -p`: time {statistics.median(wall[name]) / fls_ms:.3g}"
                  f" (medians), peak memory {peak[name] / fls_kb:.3g}", end="")
        print()


def bench_big_folder(kv, runs):
    program = korvedan_program(kv)
    images = {}
    for files in (50000, 200000):
        image = os.path.join(VOLUMES, f"ntfs{files // 1000}kdir.img")
        if not os.path.exists(image):
            subprocess.run([sys.executable, os.path.join(HERE, "make_big_ntfs.py"), image,
                            str(files + 13), "1"], check=True, stdout=subprocess.DEVNULL)
        images[files] = image
    for dest_label, dest_root in copy_destinations():
        work = tempfile.mkdtemp(dir=dest_root, prefix="kv-bigdir-")
        out = os.path.join(work, "out")
        wall, made = collections.defaultdict(list), {}
        try:
            # Every size and mode in turn, run by run, each into an empty folder.
            for _ in range(runs):
                for names in ("long", "dos"):
                    for files, image in images.items():
                        shutil.rmtree(out, ignore_errors=True)
                        w, _, _ = run([program, "recover", "--hdd", image, "@0", "--to", out,
                                       f"--names={names}"], stderr=subprocess.DEVNULL)
                        made[names, files] = len(os.listdir(os.path.join(out, "D0000")))
                        wall[names, files].append(w * 1000)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        print(f"\nrecover of one folder to {dest_label} ({runs} runs each, in turn; "
              "whole-process times)\n")
        print("| names | 50,000-file folder | 200,000-file folder | ratio of the medians |")
        print("|---|---|---|---|")
        for names in ("long", "dos"):
            small, large = wall[names, 50000], wall[names, 200000]
            print(f"| {names} | {spread(small)} | {spread(large)} | "
                  f"{statistics.median(large) / statistics.median(small):.2f} |")
        print("\nfiles made: " + ", ".join(f"{n} names, {f:,}-file folder: {made[n, f]:,}"
                                           for (n, f) in sorted(made)))


def bench_copy_volume(kv, image, runs, dest_label, dest_root, which="copy"):
    mode, what, timer = COPY_MODES[which]
    work = tempfile.mkdtemp(dir=dest_root, prefix="kv-copy-")
    kv_dir, tsk_dir = os.path.join(work, "kv"), os.path.join(work, "tsk")

    def fresh(d):
        # A fresh, empty destination each time, on the same file system for both.
        shutil.rmtree(d, ignore_errors=True)
        if d == kv_dir:
            os.mkdir(kv_dir)

    kv_cmd = [kv, mode, image, kv_dir]
    tsk_cmd = ["tsk_recover", "-e", image, tsk_dir]
    # The floor: the same files (korvedan's paths and sizes) made by a plain loop on 8 threads.
    floor_dir, manifest = os.path.join(work, "floor"), os.path.join(work, "manifest.txt")
    floor_cmd = [floor_binary(), manifest, floor_dir, "8"]
    try:
        fresh(kv_dir)
        run(kv_cmd, stdout=None)
        floor_files = floor_manifest(kv_dir, manifest)
        kv_results, tsk_results, floor_results = [], [], []
        # korvedan, the peer and the floor take turns, run by run, so that all see the same
        # machine.
        for _ in range(runs):
            fresh(kv_dir)
            kv_results.append(run(kv_cmd, stdout=None))
            fresh(tsk_dir)
            tsk_results.append(run(tsk_cmd))
            fresh(floor_dir)
            floor_results.append(run(floor_cmd))
        fresh(floor_dir)
        # The files both wrote in the last run, matched by content: korvedan writes the short
        # (8.3) names the volume gives or the reader makes up, the peer the long names.
        ours, theirs = tree_digests(kv_dir), tree_digests(tsk_dir)
        fresh(kv_dir)
        kv_writes = write_calls(kv_cmd)
        fresh(tsk_dir)
        tsk_writes = write_calls(tsk_cmd)
        fresh(kv_dir)
        kv_calls = call_counts(kv_cmd)
        fresh(tsk_dir)
        tsk_calls = call_counts(tsk_cmd)
        common = sum((ours & theirs).values())
        n_ours, n_theirs = sum(ours.values()), sum(theirs.values())
        kv_fields = [fields(r[2]) for r in kv_results]
        last = kv_fields[-1]
        kv_min, kv_med, kv_max = min_median_max_ms([r[0] for r in kv_results])
        tsk_min, tsk_med, tsk_max = min_median_max_ms([r[0] for r in tsk_results])
        in_process = statistics.median(f["copy_ms"] for f in kv_fields)
        label = os.path.basename(image)
        print(f"\ncopy of {what} of {label} to {dest_label} ({runs} alternating runs; "
              "whole-process wall time)\n")
        print("| korvedan min / median / max | tsk_recover -e min / median / max | ratio (medians) "
              "| write calls korvedan | write calls tsk_recover | peak memory korvedan / peer |")
        print("|---|---|---|---|---|---|")
        print(f"| {kv_min:.0f} / {kv_med:.0f} / {kv_max:.0f} ms | {tsk_min:.0f} / {tsk_med:.0f} / "
              f"{tsk_max:.0f} ms | {kv_med / tsk_med:.3g} | {kv_writes} | {tsk_writes} | "
              f"{max(r[1] for r in kv_results) / 1024:.1f} / "
              f"{max(r[1] for r in tsk_results) / 1024:.1f} MiB |")
        print(f"\n{int(last['restored'])} of {int(last['seen'])} restored ({timer}'s own timer: "
              f"{in_process:.0f} ms); files both wrote (same content): {common}; korvedan only: "
              f"{n_ours - common}, tsk_recover only: {n_theirs - common}; "
              f"errors answered: {int(last['errors'])}, damaged files: {int(last['damaged'])}; "
              f"sector reads: {int(last['sector_reads'])}")
        fl_min, fl_med, fl_max = min_median_max_ms([r[0] for r in floor_results])
        print(f"\nfloor (floor_create, {floor_files} files, 8 threads): {fl_min:.0f} / {fl_med:.0f} / "
              f"{fl_max:.0f} ms; korvedan / floor {kv_med / fl_med:.3g}, tsk_recover / floor "
              f"{tsk_med / fl_med:.3g} (medians)")
        if kv_calls and tsk_calls:
            n = max(int(last['restored']), 1)
            print(f"system calls per file (one run): korvedan "
                  f"{kv_calls[0] / n:.2f} ({kv_calls[1]} futex), tsk_recover "
                  f"{tsk_calls[0] / n:.2f} ({tsk_calls[1]} futex)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def bench_copy(kv, runs, which="copy"):
    for dest_label, dest_root in copy_destinations():
        bench_copy_volume(kv, NTFS, runs, dest_label, dest_root, which)
        bench_copy_volume(kv, FAT, runs, dest_label, dest_root, which)


def testdisk_run(disk, work):
    """One `testdisk` deeper search of DISK in the folder WORK (it writes testdisk.log there);
    returns (whole-process ms, peak RSS in KiB). Its exit status is not checked: it may end
    non-zero after a search that printed its table."""
    with tempfile.NamedTemporaryFile(mode="r") as peak:
        t0 = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-o", peak.name, "-f", "%M", "testdisk", "/log", "/cmd",
                        disk, "partition_i386,analyze,search"],
                       cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - t0
        kb = int(peak.read().split()[-1])
    return wall * 1000, kb


def bench_scan_disk(kv, disk, runs, runs_td):
    """The Extended Disk Scan of DISK against testdisk's deeper search, run by run in turn while
    both still have runs to make, whole-process times on both sides."""
    work = tempfile.mkdtemp(dir=VOLUMES)
    kv_results, td = [], []
    try:
        for i in range(max(runs, runs_td)):
            if i < runs:
                kv_results.append(run([kv, "disk-scan", disk], stdout=None))
            if i < runs_td:
                td.append(testdisk_run(disk, work))
        log = (open(os.path.join(work, "testdisk.log"), errors="replace").read()
               if td else "")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    kv_ms = [r[0] * 1000 for r in kv_results]
    kv_kb = max(r[1] for r in kv_results)
    inner = [fields(r[2])["scan_ms"] for r in kv_results]
    last_text = kv_results[-1][2]
    last = fields(last_text)
    finds = [f.split("=", 1)[1] for f in last_text.split() if f.startswith("find")]
    print(f"\nExtended Disk Scan of {os.path.basename(disk)} (1 TiB, {int(last['spt'])}-sector "
          f"tracks; korvedan {len(kv_ms)} runs, testdisk {len(td)}; whole-process times)\n")
    print("| korvedan | min / median / max | peak memory | peer | min / median / max "
          "| peak memory | ratio of medians |")
    print("|---|---|---|---|---|---|---|")
    if td:
        td_ms = [t[0] for t in td]
        ratio = statistics.median(kv_ms) / statistics.median(td_ms)
        print(f"| disk-scan ({int(last['added'])} volumes added) | {spread(kv_ms)} | "
              f"{kv_kb / 1024:.1f} MiB | `testdisk ... analyze,search` | {spread(td_ms)} | "
              f"{max(t[1] for t in td) / 1024:.1f} MiB | {ratio:.2g} ({1 / ratio:,.0f} times faster) |")
    else:
        print(f"| disk-scan ({int(last['added'])} volumes added) | {spread(kv_ms)} | "
              f"{kv_kb / 1024:.1f} MiB | (testdisk not run: TESTDISK_RUNS=0) | | | |")
    print(f"\nkorvedan's own timer around extendedDiskScan: {spread(inner)}; finds "
          f"(type:start:sectors): {' '.join(finds)}; host reads {int(last['host_reads'])}")
    if td:
        # The table testdisk would write: numbered rows such as " 2 P FAT32 LBA ... [KVF32]".
        rows = [" ".join(l.split()) for l in log.splitlines() if re.match(r"^\s*\d+ [*PLE] ", l)]
        starts = [i for i, r in enumerate(rows) if r.startswith("1 ")]
        table = rows[starts[-1]:] if starts else rows  # the log shows each table built; the last
        print("testdisk's table: " + ("; ".join(table) if table else "(nothing)"))


def bench_scan(kv, runs):
    subprocess.run([os.path.join(HERE, "make_scan_disk.sh"), VOLUMES], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # testdisk takes minutes a run: once by default, TESTDISK_RUNS=N for more, 0 for none.
    runs_td = max(0, int(os.environ.get("TESTDISK_RUNS", "1")))
    for disk in (DISK, DISK63):
        bench_scan_disk(kv, disk, runs, runs_td)


# The benchmarks that read one volume of an image given with --image, and the volume they read.
IMAGE_BENCHMARKS = {"ntfs-open": "NTFS", "ntfs-walk": "NTFS", "lznt1": "NTFS", "copy": None,
                    "copy-folders": None, "fat-open": "FAT", "fat-walk": "FAT"}


def option(args, name):
    """The value after NAME in ARGS (removing both), or None."""
    if name not in args:
        return None
    i = args.index(name)
    if i + 1 >= len(args):
        raise SystemExit(f"{name} needs a value")
    value = args[i + 1]
    del args[i:i + 2]
    return value


def choose_volume(kv, image, volume, row, drive):
    """Fills CHOSEN for IMAGE: the driver's options and the peers' offset, from --volume
    START[:LENGTH] or the Drives list row (--row N) or letter (--drive C:) the driver lists."""
    if sum(v is not None for v in (volume, row, drive)) > 1:
        raise SystemExit("give one of --volume, --row and --drive")
    CHOSEN.update(image=image, kv=kv)
    if volume is not None:
        start, _, length = volume.partition(":")
        if not start.isdigit() or (length and not length.isdigit()):
            raise SystemExit(f"bad --volume {volume} (START[:LENGTH] in sectors)")
        CHOSEN["driver"] = ["--start", start] + (["--length", length] if length else [])
        CHOSEN["offset"] = int(start)
    elif row is not None or drive is not None:
        listing = subprocess.run([kv, "drives", image], check=True, capture_output=True,
                                 text=True).stdout
        rows = [dict(f.split("=", 1) for f in line.split()) for line in listing.splitlines()]
        letter = drive.rstrip(":").upper() if drive is not None else None
        match = [r for r in rows if (r["row"] == row if row is not None else r["letter"] == letter)]
        if not match:
            raise SystemExit(f"no such row in the Drives list of {image}:\n{listing}")
        CHOSEN["driver"] = ["--row", row] if row is not None else ["--drive", drive]
        CHOSEN["offset"] = int(match[0]["start"])


def main():
    global NTFS, FAT
    args = sys.argv[1:]
    if not args or args[0] in ("-h", "--help"):
        print(__doc__)
        return
    runs = int(option(args, "--runs") or 5)
    image = option(args, "--image")
    volume, row, drive = option(args, "--volume"), option(args, "--row"), option(args, "--drive")
    which = args[0]
    if image is None and (volume, row, drive) != (None, None, None):
        raise SystemExit("--volume, --row and --drive choose a volume of the image given with --image")
    if image is not None and which not in IMAGE_BENCHMARKS:
        raise SystemExit(f"--image goes with one of {', '.join(IMAGE_BENCHMARKS)}")
    ensure_tools()
    kv = driver()
    if image is not None:
        image = os.path.abspath(image)
        choose_volume(kv, image, volume, row, drive)
        if which in COPY_MODES:
            for dest_label, dest_root in copy_destinations():
                bench_copy_volume(kv, image, runs, dest_label, dest_root, which)
            return
        if IMAGE_BENCHMARKS[which] == "NTFS":
            NTFS = image
        else:
            FAT = image
    elif which in ("ntfs-open", "ntfs-walk", "lznt1", "fat-open", "fat-walk", "copy",
                   "copy-folders", "ls", "all"):
        subprocess.run([os.path.join(HERE, "make_volumes.sh"), VOLUMES], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if which in ("ntfs-open", "all"):
        bench_open(kv, NTFS, "ntfs-open", runs)
    if which in ("ntfs-walk", "all"):
        bench_walk(kv, NTFS, "ntfs-walk", runs)
    if which in ("lznt1", "all"):
        bench_lznt1(kv, runs)
    if which in ("fat-open", "all"):
        bench_open(kv, FAT, "fat-open", runs)
    if which in ("fat-walk", "all"):
        bench_walk(kv, FAT, "fat-walk", runs)
    if which in ("memory", "all"):
        bench_memory(kv, runs)
    if which in ("ntfs-pages", "all"):
        bench_pages(kv, runs)
    if which in ("ntfs-frag", "all"):
        bench_frag(kv, runs)
    if which in ("ls", "all"):
        bench_ls(kv, runs)
    if which in ("big-folder", "all"):
        bench_big_folder(kv, runs)
    if which in ("copy", "all"):
        bench_copy(kv, runs)
    if which in ("copy-folders", "all"):
        bench_copy(kv, runs, "copy-folders")
    if which in ("scan", "all"):
        bench_scan(kv, runs)


if __name__ == "__main__":
    main()
