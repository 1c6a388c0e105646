#!/usr/bin/env python3
"""Scanner benchmark: `orvane scan --json` against `du -sb` (and `gdu` on a
cold cache) and the plain reference scanner, on a synthetic tree.

    python3 bench/scan_bench.py [--build DIR] [--rounds 5] [--files 300000]
                                [--dirs 30000] [--links 3000] [--threads auto,1,4]
                                [--cold] [--no-reference] [--tree DIR] [--keep]

Builds a tree of sparse files in a temporary folder (unless --tree names an
existing one), then runs the commands in interleaved rounds and prints the
median wall times, their ratios, and each command's peak resident memory.
With --cold (root only) the page cache is emptied before every run. It also
checks that every scanner run (each thread count) and the reference report
the same findings.
The scanner is BUILD/orvane when it has the `scan` command, else the
`scan_bench_driver` helper (same code). Needs a configured build folder; the
helpers are built here (cmake --build BUILD --target ...).
"""

import argparse
import json
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MiB = 1024 * 1024

DIR_NAMES = ["src", "lib", "test", "docs", "assets", "include", "vendor", "pkg", "internal", "cmd",
             "node_modules", "components", "utils", "scripts", "config", "data", "logs", "tmp",
             "dist", "build", "out", "target", "coverage", "Caches", "cache", "docker", ".git",
             "objects", "refs", "Downloads", "old", "backup", "images", "fonts"]
FILE_EXTS = [".c", ".h", ".rs", ".ts", ".js", ".json", ".md", ".txt", ".o", ".png", ".lock", ".py"]
RARE_FILES = ["Setup.dmg", "Setup (1).dmg", "archive.zip", "disk.qcow2", "export (copy).mov",
              "tool.pkg", "image.vmdk", "Cargo.toml"]


def build_tree(root, n_dirs, n_files, n_links, seed):
    rng = random.Random(seed)
    os.makedirs(root)
    dirs = [(root, 0)]
    # A random recursive tree, depth capped at 12.
    for i in range(n_dirs - 1):
        while True:
            parent, depth = dirs[rng.randrange(len(dirs))]
            if depth < 12:
                break
        name = rng.choice(DIR_NAMES)
        path = os.path.join(parent, name)
        if os.path.lexists(path):
            path = os.path.join(parent, f"{name}-{i}")
        os.mkdir(path)
        dirs.append((path, depth + 1))
    # Heavy-tailed files per folder (Pareto weights), about n_files in all.
    weights = [rng.paretovariate(1.1) for _ in dirs]
    scale = n_files / sum(weights)
    files = []
    made = 0
    for (path, _), w in zip(dirs, weights):
        count = int(w * scale + rng.random())
        for j in range(count):
            if rng.random() < 0.002:
                name = f"{j}-{rng.choice(RARE_FILES)}"
            else:
                name = f"f{j}{rng.choice(FILE_EXTS)}"
            p = os.path.join(path, name)
            r = rng.random()
            if r < 0.0005:
                size = rng.randint(300, 2000) * MiB  # a few huge ones
            elif r < 0.01:
                size = rng.randint(1, 64) * MiB
            else:
                size = int(rng.lognormvariate(8, 2)) % (8 * MiB)
            fd = os.open(p, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            if size:
                os.ftruncate(fd, size)
            os.close(fd)
            files.append(p)
            made += 1
    # Symbolic links: to folders, to files, and dangling ones.
    links = 0
    for i in range(n_links):
        at = os.path.join(rng.choice(dirs)[0], f"link-{i}")
        kind = rng.random()
        if kind < 0.4:
            target = rng.choice(dirs)[0]
        elif kind < 0.8:
            target = rng.choice(files)
        else:
            target = os.path.join(root, "nowhere", str(i))
        os.symlink(target, at)
        links += 1
    max_depth = max(d for _, d in dirs)
    return len(dirs), made, links, max_depth


def run_timed(cmd, env=None, cold=False):
    """Wall seconds, processor seconds (user + system) and stdout of one run
    (after emptying the page cache when cold)."""
    if cold:
        drop_caches()
    with tempfile.TemporaryFile() as out:
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(cmd, stdout=out, stderr=subprocess.DEVNULL, check=True, env=env)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        out.seek(0)
        return wall, cpu, out.read()


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def peak_rss_kib(cmd, env=None):
    """Peak resident memory of one run, from /usr/bin/time."""
    res = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, check=True, text=True, env=env)
    return int(res.stderr.strip().splitlines()[-1])


def comparable(report, as_reference=False):
    """The report without what changes from run to run. as_reference: also
    without what the reference scanner does not model (whether a finding is in
    use and its project, the size map, and the hotspots, which leave out what
    is in use), as the scanner tests compare them."""
    report = dict(report)
    dropped = {"id"}
    for key in ("scanId", "startedAt", "completedAt"):
        report.pop(key, None)
    if as_reference:
        dropped |= {"status", "statusReason", "project"}
        for key in ("folderSizes", "hotspots"):
            report.pop(key, None)
    report["findings"] = [{k: v for k, v in f.items() if k not in dropped} for f in report["findings"]]
    return report


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--files", type=int, default=300_000)
    ap.add_argument("--dirs", type=int, default=30_000)
    ap.add_argument("--links", type=int, default=3_000)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--threads", default="auto",
                    help="comma-separated listing thread counts to time (default: the scanner's own choice)")
    ap.add_argument("--cold", action="store_true",
                    help="empty the page cache before every run (needs root); adds gdu when installed")
    ap.add_argument("--walkers", default="1,2,8",
                    help="comma-separated thread counts of the minimal walkers (the floors)")
    ap.add_argument("--no-reference", action="store_true", help="leave out the slow reference scanner")
    ap.add_argument("--tree", help="reuse (or create) the tree in this folder")
    ap.add_argument("--keep", action="store_true", help="keep the generated tree")
    args = ap.parse_args()

    if args.cold and os.geteuid() != 0:
        sys.exit("--cold needs root (it writes /proc/sys/vm/drop_caches)")
    build = os.path.abspath(args.build)
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        sys.exit(f"{build} is not a configured build folder "
                 f"(cmake -S {REPO} -B {build} -DCMAKE_BUILD_TYPE=RelWithDebInfo)")
    subprocess.run(["cmake", "--build", build, "-j2", "--target", "scan_bench_driver", "scan_reference_bench",
                    "scan_walker_bench"],
                   check=True, stdout=subprocess.DEVNULL)
    orvane = os.path.join(build, "orvane")
    scanner = [os.path.join(build, "bench", "scan_bench_driver"), "scan"]
    if os.path.exists(orvane):
        probe = subprocess.run([orvane, "scan", "--json", "--threads", "1", "/nonexistent-orvane-bench"],
                               capture_output=True)
        if probe.returncode == 0 and probe.stdout.startswith(b'{"report"'):
            scanner = [orvane, "scan"]
    reference = [os.path.join(build, "bench", "scan_reference_bench")]
    walker = [os.path.join(build, "bench", "scan_walker_bench")]

    owned = args.tree is None
    base = tempfile.mkdtemp(prefix="orvane-bench-") if owned else os.path.abspath(args.tree)
    root = os.path.join(base, "tree")
    try:
        if not os.path.exists(root):
            t0 = time.perf_counter()
            n_dirs, n_files, n_links, depth = build_tree(root, args.dirs, args.files, args.links, args.seed)
            print(f"tree: {root}: {n_files} files, {n_dirs} folders, {n_links} links, depth {depth} "
                  f"(built in {time.perf_counter() - t0:.0f} s)")
        else:
            print(f"tree: {root} (reused)")

        # name -> (command, environment)
        commands = {}
        for t in args.threads.split(","):
            t = t.strip()
            label = "orvane" if t == "auto" else f"orvane -j{t}"
            commands[label] = (scanner + ["--json"] + ([] if t == "auto" else ["--threads", t]) + [root], None)
        scanners = list(commands)
        commands["du -sb"] = (["du", "-sb", root], None)
        # The floors: a minimal walker on one, two and eight threads.
        walkers = [f"walker -j{n}" for n in args.walkers.split(",")]
        for w in walkers:
            commands[w] = (walker + ["--threads", w.split("-j")[1], root], None)
        if args.cold and shutil.which("gdu"):
            commands["gdu -npsa"] = (["gdu", "-npsa", root], None)
        if not args.no_reference:
            commands["reference"] = (reference + [root], None)
        print(f"scanner: {' '.join(scanner)}; listing threads by default: {auto_threads(build)}")

        outputs = {}
        for name, (cmd, env) in commands.items():  # warm the cache, keep the reports
            outputs[name] = run_timed(cmd, env)[2]
        times = {name: [] for name in commands}
        cpus = {name: [] for name in commands}
        names = list(commands)
        for r in range(args.rounds):
            order = names[r % len(names):] + names[:r % len(names)]
            for name in order:
                wall, cpu, _ = run_timed(commands[name][0], commands[name][1], cold=args.cold)
                times[name].append(wall)
                cpus[name].append(cpu)
        rss = {name: peak_rss_kib(cmd, env) for name, (cmd, env) in commands.items() if name != "reference"}

        # Every thread count gives the same report; the reference agrees on
        # what it models.
        reports = {name: comparable(json.loads(outputs[name])["report"]) for name in scanners}
        first = reports[scanners[0]]
        same = all(rep == first for rep in reports.values())
        if not args.no_reference:
            reports["reference"] = comparable(json.loads(outputs["reference"]), as_reference=True)
            same = same and reports["reference"] == comparable(json.loads(outputs[scanners[0]])["report"],
                                                               as_reference=True)
        apparent = int(outputs["du -sb"].split()[0])
        print(f"apparent size {apparent / 2**30:.1f} GiB; findings {len(first['findings'])}; "
              f"reports identical ({', '.join(reports)}): {'yes' if same else 'NO'}")
        med = {name: statistics.median(v) for name, v in times.items()}
        cache = "cold cache: page cache emptied before every run" if args.cold else "warm cache"
        print(f"\nmedian of {args.rounds} interleaved rounds ({cache}):")
        for name in names:
            print(f"  {name:20s} {med[name]:8.3f} s   (runs: {', '.join(f'{t:.3f}' for t in times[name])}); "
                  f"processor {statistics.median(cpus[name]):.3f} s")
        print()
        for name in names:
            if name != "du -sb":
                print(f"  {name + ' / du':24s} {med[name] / med['du -sb']:.2f}x")
        # Warm, the floor is the best walker; cold, the eight-thread one.
        if args.cold:
            floor, target = ("walker -j8", 1.0) if "walker -j8" in med else (walkers[-1], 1.0)
        else:
            floor, target = min(walkers, key=lambda w: med[w]), 1.1
        print()
        for name in scanners:
            ratio = med[name] / med[floor]
            cpu_ratio = statistics.median(cpus[name]) / max(statistics.median(cpus[floor]), 1e-9)
            print(f"  {name + ' / ' + floor:24s} {ratio:.2f}x wall, {cpu_ratio:.2f}x processor "
                  f"(target: at most {target:.1f}x wall) {'met' if ratio <= target else 'NOT met'}")
        if "gdu -npsa" in med:
            for name in scanners:
                print(f"  {name + ' / gdu':24s} {med[name] / med['gdu -npsa']:.2f}x")
        print("\npeak RSS: " + ", ".join(f"{name} {kib / 1024:.1f} MiB" for name, kib in rss.items()))
        if not same:
            return 1
    finally:
        if owned and not args.keep:
            shutil.rmtree(base, ignore_errors=True)
        elif owned:
            print(f"kept {base}")
    return 0


def auto_threads(build):
    """The scanner's own choice of listing threads on this machine."""
    probe = os.path.join(build, "bench", "scan_bench_driver")
    res = subprocess.run([probe, "threads"], capture_output=True, text=True)
    return res.stdout.strip() or "?"


if __name__ == "__main__":
    sys.exit(main())
