#!/usr/bin/env python3
"""Scanner benchmark: `orvane scan --json` against `du -sb` and the plain
reference scanner, on a synthetic tree (warm cache, single-threaded).

    python3 bench/scan_bench.py [--build DIR] [--rounds 5] [--files 300000]
                                [--dirs 30000] [--links 3000] [--tree DIR] [--keep]

Builds a tree of sparse files in a temporary folder (unless --tree names an
existing one), then runs the three commands in interleaved rounds and prints
the median wall times, their ratios, and the scanner's peak resident memory.
It also checks that the scanner and the reference report the same findings.
The scanner is BUILD/orvane when it has the `scan` command, else the
`scan_bench_driver` helper (same code). Needs a configured build folder; the
helpers are built here (cmake --build BUILD --target ...).
"""

import argparse
import json
import os
import random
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


def run_timed(cmd):
    """Wall seconds and stdout of one run."""
    with tempfile.TemporaryFile() as out:
        start = time.perf_counter()
        subprocess.run(cmd, stdout=out, stderr=subprocess.DEVNULL, check=True)
        wall = time.perf_counter() - start
        out.seek(0)
        return wall, out.read()


def peak_rss_kib(cmd):
    """Peak resident memory of one run, from /usr/bin/time."""
    res = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, check=True, text=True)
    return int(res.stderr.strip().splitlines()[-1])


def comparable(report):
    report = dict(report)
    for key in ("scanId", "startedAt", "completedAt"):
        report.pop(key, None)
    report["findings"] = [{k: v for k, v in f.items() if k != "id"} for f in report["findings"]]
    return report


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--files", type=int, default=300_000)
    ap.add_argument("--dirs", type=int, default=30_000)
    ap.add_argument("--links", type=int, default=3_000)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--tree", help="reuse (or create) the tree in this folder")
    ap.add_argument("--keep", action="store_true", help="keep the generated tree")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        sys.exit(f"{build} is not a configured build folder "
                 f"(cmake -S {REPO} -B {build} -DCMAKE_BUILD_TYPE=RelWithDebInfo)")
    subprocess.run(["cmake", "--build", build, "-j2", "--target", "scan_bench_driver", "scan_reference_bench"],
                   check=True, stdout=subprocess.DEVNULL)
    orvane = os.path.join(build, "orvane")
    scanner = [os.path.join(build, "bench", "scan_bench_driver"), "scan"]
    if os.path.exists(orvane):
        probe = subprocess.run([orvane, "scan", "--json", "/nonexistent-orvane-bench"], capture_output=True)
        if probe.returncode == 0 and probe.stdout.startswith(b'{"report"'):
            scanner = [orvane, "scan"]
    reference = [os.path.join(build, "bench", "scan_reference_bench")]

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

        commands = {
            "orvane scan --json": scanner + ["--json", root],
            "du -sb": ["du", "-sb", root],
            "reference": reference + [root],
        }
        print(f"scanner: {' '.join(scanner)}")
        outputs = {}
        for name, cmd in commands.items():  # warm the cache
            outputs[name] = run_timed(cmd)[1]
        times = {name: [] for name in commands}
        names = list(commands)
        for r in range(args.rounds):
            order = names[r % len(names):] + names[:r % len(names)]
            for name in order:
                times[name].append(run_timed(commands[name])[0])
        rss = {name: peak_rss_kib(cmd) for name, cmd in commands.items() if name != "reference"}

        mine = json.loads(outputs["orvane scan --json"])["report"]
        ref = json.loads(outputs["reference"])
        same = comparable(mine) == comparable(ref)
        apparent = int(outputs["du -sb"].split()[0])
        print(f"apparent size {apparent / 2**30:.1f} GiB; findings {len(mine['findings'])}; "
              f"scanner and reference reports identical: {'yes' if same else 'NO'}")
        med = {name: statistics.median(v) for name, v in times.items()}
        print(f"\nmedian of {args.rounds} interleaved rounds (warm cache):")
        for name in names:
            print(f"  {name:20s} {med[name]:8.3f} s   (runs: {', '.join(f'{t:.3f}' for t in times[name])})")
        print(f"\n  scanner / du        {med['orvane scan --json'] / med['du -sb']:.2f}x")
        print(f"  reference / du      {med['reference'] / med['du -sb']:.2f}x")
        print(f"  reference / scanner {med['reference'] / med['orvane scan --json']:.2f}x")
        print(f"\npeak RSS: scanner {rss['orvane scan --json'] / 1024:.1f} MiB, du {rss['du -sb'] / 1024:.1f} MiB")
        if not same:
            return 1
    finally:
        if owned and not args.keep:
            shutil.rmtree(base, ignore_errors=True)
        elif owned:
            print(f"kept {base}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
