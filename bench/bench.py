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
  all         every one of the above
The driver and the volumes are built on first use (bench/build.sh, bench/make_volumes.sh,
bench/make_big_ntfs.py); the peers come from the Debian packages sleuthkit and ntfs-3g.
"""
import os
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


def ensure_tools():
    missing = [p for t, p in (("fls", "sleuthkit"), ("/usr/bin/time", "time"), ("ntfs-3g", "ntfs-3g"), ("mkfs.fat", "dosfstools"),
                              ("mcopy", "mtools")) if shutil.which(t) is None]
    if missing:
        subprocess.run(["apt-get", "install", "-y"] + missing, check=True, stdout=subprocess.DEVNULL)


def driver():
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
    return {k: float(v) for k, v in (f.split("=") for f in text.split())}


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
    if which in ("ntfs-open", "ntfs-walk", "lznt1", "fat-open", "fat-walk", "all"):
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


if __name__ == "__main__":
    main()
