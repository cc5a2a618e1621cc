#!/usr/bin/env python3
"""Runs korvedan's benchmark driver and the peer tools side by side on the same volumes and
prints median wall time, peak memory and the ratio for each comparison.

Usage: bench.py BENCHMARK [--runs N]   with BENCHMARK one of
  ntfs-open   open an NTFS folder: first open vs `fls -r -d` of the volume, later opens vs `fls`
              of one folder
  ntfs-walk   walk the whole NTFS tree vs `fls -r`
  lznt1       decode the compressed files of comp/ vs reading them through an ntfs-3g mount
  fat-open    the FAT32 volume: first and later folder opens vs `fls -r -d` and `fls` of a folder
  fat-walk    walk every FAT32 root folder vs `fls -r`
  memory      the 1,000,000-record NTFS volume: peak memory of the opens and the walk vs the
              bound of 64 MB plus 64 bytes per record
  copy        copy every root folder (existing and deleted items) of the NTFS and the FAT32
              volume with copyFolder vs `tsk_recover -e` of the volume, to an ext4 folder and to
              tmpfs, run by run in turn; whole-process times and the write calls of each side
  scan        the Extended Disk Scan of a sparse 1 TiB disk with 1 MiB tracks vs
              `testdisk /log /cmd DISK partition_i386,analyze,search`
  all         every one of the above
The driver and the volumes are built on first use (bench/build.sh, bench/make_volumes.sh,
bench/make_big_ntfs.py, bench/make_scan_disk.sh); the peers come from the Debian packages
sleuthkit, testdisk and ntfs-3g. KV_BENCH_DRIVER=PATH runs another build's driver instead.
"""
import collections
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
DISK = os.path.join(VOLUMES, "disk1t.img")


def ensure_tools():
    missing = [p for t, p in (("fls", "sleuthkit"), ("tsk_recover", "sleuthkit"),
                              ("testdisk", "testdisk"), ("/usr/bin/time", "time"),
                              ("ntfs-3g", "ntfs-3g"), ("mkfs.fat", "dosfstools"),
                              ("mcopy", "mtools"), ("sfdisk", "fdisk")) if shutil.which(t) is None]
    missing = sorted(set(missing))
    if missing:
        subprocess.run(["apt-get", "install", "-y"] + missing, check=True, stdout=subprocess.DEVNULL)


def driver():
    if os.environ.get("KV_BENCH_DRIVER"):  # another build's driver, for figures before a change
        return os.environ["KV_BENCH_DRIVER"]
    out = subprocess.run([os.path.join(HERE, "build.sh")], check=True, capture_output=True, text=True)
    return out.stdout.strip().splitlines()[-1]


def run(cmd, stdout=subprocess.DEVNULL):
    """Runs a command under /usr/bin/time (whose own small fork gives a clean peak figure);
    returns (wall seconds, peak RSS in KiB, stdout text or None)."""
    with tempfile.NamedTemporaryFile(mode="r") as peak:
        t0 = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-o", peak.name, "-f", "%M"] + cmd,
                           stdout=subprocess.PIPE if stdout is None else stdout)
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
    out = subprocess.run(["fls", image], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.rstrip().endswith("\t" + name) or line.rstrip().endswith(" " + name):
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


def bench_lznt1(kv, runs):
    r = kv_runs([kv, "ntfs-lznt1", NTFS, "comp"], runs)
    mnt = tempfile.mkdtemp()
    times, peak = [], 0
    try:
        for _ in range(runs):
            # A fresh mount each time, so nothing comes from the page cache.
            subprocess.run(["ntfs-3g", "-o", "ro", NTFS, mnt], check=True)
            try:
                files = sorted(os.path.join(mnt, "comp", f) for f in os.listdir(os.path.join(mnt, "comp")))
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


def tree_digests(root):
    """Content digest of every file below root -> how many files have it."""
    out = collections.Counter()
    for folder, _, names in os.walk(root):
        for n in names:
            with open(os.path.join(folder, n), "rb") as f:
                out[hashlib.sha1(f.read()).digest()] += 1
    return out


def spread(seconds):
    """min / median / max of a list of seconds, in ms."""
    ms = [t * 1000 for t in seconds]
    return min(ms), statistics.median(ms), max(ms)


def write_calls(cmd):
    """The write system calls of one run of cmd and its children (strace -f -c), or None when
    strace is missing."""
    if shutil.which("strace") is None:
        return None
    with tempfile.NamedTemporaryFile(mode="r") as out:
        subprocess.run(["strace", "-f", "-c", "-e", "trace=write", "-o", out.name] + cmd,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for line in out.read().splitlines():
            parts = line.split()
            if parts and parts[-1] == "write":
                return int(parts[3])
    return 0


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


def bench_copy_volume(kv, image, runs, dest_label, dest_root):
    work = tempfile.mkdtemp(dir=dest_root, prefix="kv-copy-")
    kv_dir, tsk_dir = os.path.join(work, "kv"), os.path.join(work, "tsk")

    def fresh(d):
        # A fresh, empty destination each time, on the same file system for both.
        shutil.rmtree(d, ignore_errors=True)
        if d == kv_dir:
            os.mkdir(kv_dir)

    kv_cmd = [kv, "copy-tree", image, kv_dir]
    tsk_cmd = ["tsk_recover", "-e", image, tsk_dir]
    try:
        kv_results, tsk_results = [], []
        # korvedan and the peer take turns, run by run, so that both see the same machine.
        for _ in range(runs):
            fresh(kv_dir)
            kv_results.append(run(kv_cmd, stdout=None))
            fresh(tsk_dir)
            tsk_results.append(run(tsk_cmd))
        # The files both wrote in the last run, matched by content: korvedan writes the short
        # (8.3) names the volume gives or the reader makes up, the peer the long names.
        ours, theirs = tree_digests(kv_dir), tree_digests(tsk_dir)
        fresh(kv_dir)
        kv_writes = write_calls(kv_cmd)
        fresh(tsk_dir)
        tsk_writes = write_calls(tsk_cmd)
        common = sum((ours & theirs).values())
        n_ours, n_theirs = sum(ours.values()), sum(theirs.values())
        kv_fields = [fields(r[2]) for r in kv_results]
        last = kv_fields[-1]
        kv_min, kv_med, kv_max = spread([r[0] for r in kv_results])
        tsk_min, tsk_med, tsk_max = spread([r[0] for r in tsk_results])
        in_process = statistics.median(f["copy_ms"] for f in kv_fields)
        label = os.path.basename(image)
        print(f"\ncopy of every root folder of {label} to {dest_label} ({runs} alternating runs; "
              "whole-process wall time)\n")
        print("| korvedan min / median / max | tsk_recover -e min / median / max | ratio (medians) "
              "| write calls korvedan | write calls tsk_recover | peak memory korvedan / peer |")
        print("|---|---|---|---|---|---|")
        print(f"| {kv_min:.0f} / {kv_med:.0f} / {kv_max:.0f} ms | {tsk_min:.0f} / {tsk_med:.0f} / "
              f"{tsk_max:.0f} ms | {kv_med / tsk_med:.3g} | {kv_writes} | {tsk_writes} | "
              f"{max(r[1] for r in kv_results) / 1024:.1f} / "
              f"{max(r[1] for r in tsk_results) / 1024:.1f} MiB |")
        print(f"\n{int(last['restored'])} of {int(last['seen'])} restored (copyFolder's own timer: "
              f"{in_process:.0f} ms); files both wrote (same content): {common}; korvedan only: "
              f"{n_ours - common}, tsk_recover only: {n_theirs - common}; "
              f"errors answered: {int(last['errors'])}, damaged files: {int(last['damaged'])}; "
              f"sector reads: {int(last['sector_reads'])}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def bench_copy(kv, runs):
    for dest_label, dest_root in copy_destinations():
        bench_copy_volume(kv, NTFS, runs, dest_label, dest_root)
        bench_copy_volume(kv, FAT, runs, dest_label, dest_root)


def bench_scan(kv, runs):
    subprocess.run([os.path.join(HERE, "make_scan_disk.sh"), VOLUMES], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    r = kv_runs([kv, "disk-scan", DISK], runs)
    last = run([kv, "disk-scan", DISK], stdout=None)[2]
    finds = [f.split("=", 1)[1] for f in last.split() if f.startswith("find")]
    work = tempfile.mkdtemp(dir=VOLUMES)
    try:
        # testdisk writes testdisk.log into its working folder; one run, as it is slow.
        runs_td = max(1, min(runs, int(os.environ.get("TESTDISK_RUNS", "1"))))
        td = []
        for _ in range(runs_td):
            t0 = time.perf_counter()
            with tempfile.NamedTemporaryFile(mode="r") as peak:
                p = subprocess.run(["/usr/bin/time", "-o", peak.name, "-f", "%M", "testdisk",
                                    "/log", "/cmd", DISK, "partition_i386,analyze,search"],
                                   cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                wall = time.perf_counter() - t0
                kb = int(peak.read().split()[-1])
            td.append((wall * 1000, kb, p.returncode))
        td_ms = statistics.median(t[0] for t in td)
        td_kb = max(t[1] for t in td)
        log = open(os.path.join(work, "testdisk.log"), errors="replace").read()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    header(f"Extended Disk Scan of {os.path.basename(DISK)} (1 TiB, {int(r['spt'])}-sector "
           f"tracks; {runs} runs, testdisk {len(td)})")
    row(f"extendedDiskScan ({int(r['added'])} volumes added)", r["scan_ms"], r["peak_rss_kb"],
        "`testdisk ... analyze,search`", td_ms, td_kb)
    print(f"\nkorvedan finds (type:start:sectors): {' '.join(finds)}; host reads "
          f"{int(r['host_reads'])}")
    # The table testdisk would write: numbered rows such as " 2 P FAT32 LBA ... [KVF32]".
    rows = [" ".join(l.split()) for l in log.splitlines() if re.match(r"^\s*\d+ [*PLE] ", l)]
    starts = [i for i, r in enumerate(rows) if r.startswith("1 ")]
    table = rows[starts[-1]:] if starts else rows  # the log shows each table it built; the last
    print("testdisk's table: " + ("; ".join(table) if table else "(nothing)"))


def main():
    args = sys.argv[1:]
    if not args or args[0] in ("-h", "--help"):
        print(__doc__)
        return
    runs = 5
    if "--runs" in args:
        runs = int(args[args.index("--runs") + 1])
    which = args[0]
    ensure_tools()
    kv = driver()
    if which in ("ntfs-open", "ntfs-walk", "lznt1", "fat-open", "fat-walk", "copy", "all"):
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
    if which in ("copy", "all"):
        bench_copy(kv, runs)
    if which in ("scan", "all"):
        bench_scan(kv, runs)


if __name__ == "__main__":
    main()
