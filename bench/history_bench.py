#!/usr/bin/env python3
"""Times the commands that read and change a growing history.

Grows a recorded history in a temporary home and data folder (real
executions through `orvane execute`, 250 small files a run) to each size of
--sizes, and at each size times, in interleaved rounds (medians; peak memory
of each command):
  floors: `orvane --version`, `sqlite3` selecting every item's payload
  `orvane recovery --json`, `orvane history --json`,
  `orvane invoke bootstrap_payload`
Then --restore items restored in one `restore_recovery_items` call (or, for
a program without it, one `orvane invoke restore_recovery_item` each, process
starts included) against renaming as many files back with one sync per
folder; and `orvane execute` of --execute sizes against the same renames
with one fsync, with the reply's size and the command's peak memory.
Prints figures and the targets; asserts nothing.

  python3 bench/history_bench.py --program build/orvane [--sizes 1000,5000,20000,50000]
      [--rounds 5] [--execute 1000,5000,20000] [--restore 1000] [--keep DIR]
"""
import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import uuid


def run_timed(argv, env):
    """Seconds and peak memory (KiB) of one run, output discarded."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(argv)} failed: {err.strip()}")
    return elapsed, usage.ru_maxrss


def make_plan(folder, count, tag):
    """count small files in folder, and a plan moving them all."""
    os.makedirs(folder, exist_ok=True)
    items = []
    for i in range(count):
        path = os.path.join(folder, f"installer-{i}.zip")
        with open(path, "w") as f:
            f.write(f"bench{i}")
        items.append({"id": str(uuid.uuid4()), "findingId": str(uuid.uuid4()), "name": os.path.basename(path),
                      "path": path, "expectedBytes": 5 + len(str(i)), "action": "quarantine", "risk": "safe",
                      "requiresElevation": False, "recoverable": True, "explanation": tag})
    return {"id": str(uuid.uuid4()), "reportId": str(uuid.uuid4()), "generatedAt": "2026-12-15T00:00:00Z",
            "items": items, "totalRecoverableBytes": 0, "safeItemCount": count, "guidedItemCount": 0}


def execute(orvane, env, root, count, serial):
    folder = os.path.join(env["HOME"], "Downloads", f"run-{serial}")
    plan = make_plan(folder, count, serial)
    path = os.path.join(root, f"plan-{serial}.json")
    with open(path, "w") as f:
        json.dump({"plan": plan}, f)
    subprocess.run(["sync"])
    start = time.perf_counter()
    proc = subprocess.Popen([orvane, "execute", path, "--root", folder, "--json"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = proc.stdout.read()
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"execute failed: {err.decode(errors='replace')[:400]}")
    os.remove(path)
    return elapsed, len(out), usage.ru_maxrss


def rename_floor(base, count, per_folder, sync_each_folder):
    """Seconds to rename count files between folders of per_folder files,
    each folder synced once (sync_each_folder) or only the target once."""
    src = os.path.join(base, "floor-src")
    dst = os.path.join(base, "floor-dst")
    moves = []
    for i in range(count):
        a = os.path.join(src, f"d{i // per_folder}")
        b = os.path.join(dst, f"d{i // per_folder}") if sync_each_folder else dst
        os.makedirs(a, exist_ok=True)
        os.makedirs(b, exist_ok=True)
        with open(os.path.join(a, f"f{i}"), "w") as f:
            f.write(str(i))
        moves.append((os.path.join(a, f"f{i}"), os.path.join(b, f"f{i}")))
    subprocess.run(["sync"])
    start = time.perf_counter()
    folders = set()
    for a, b in moves:
        os.rename(a, b)
        folders.add(os.path.dirname(a))
        folders.add(os.path.dirname(b))
    targets = folders if sync_each_folder else {dst}
    for folder in targets:
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        os.fsync(fd)
        os.close(fd)
    elapsed = time.perf_counter() - start
    shutil.rmtree(src, ignore_errors=True)
    shutil.rmtree(dst, ignore_errors=True)
    return elapsed


def load():
    return open("/proc/loadavg").read().split()[:3]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default="build/orvane")
    ap.add_argument("--sizes", default="1000,5000,20000,50000")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--execute", default="1000,5000,20000")
    ap.add_argument("--restore", type=int, default=1000)
    ap.add_argument("--keep", help="use (and keep) this folder")
    args = ap.parse_args()
    orvane = os.path.abspath(args.program)

    root = args.keep or tempfile.mkdtemp(prefix="orvane-history-bench-")
    os.makedirs(root, exist_ok=True)
    env = dict(os.environ)
    env.update(HOME=os.path.join(root, "home"), ORVANE_DATA_DIR=os.path.join(root, "data"), LANG="C.UTF-8")
    env.pop("XDG_DATA_HOME", None)
    os.makedirs(env["HOME"], exist_ok=True)
    db = os.path.join(env["ORVANE_DATA_DIR"], "orvane.db")
    print(f"load at start: {' '.join(load())}")

    def stored():
        if not os.path.exists(db):
            return 0
        out = subprocess.run(["sqlite3", db, "SELECT COUNT(*) FROM recovery_items"], capture_output=True,
                             text=True, env=env)
        return int(out.stdout.strip() or 0)

    commands = {
        "orvane --version": [orvane, "--version"],
        "sqlite3 payloads": ["sqlite3", db, "SELECT payload FROM recovery_items ORDER BY deleted_at DESC, id DESC"],
        "recovery --json": [orvane, "recovery", "--json"],
        "history --json": [orvane, "history", "--json"],
        "bootstrap_payload": [orvane, "invoke", "bootstrap_payload"],
    }
    per_item = {}
    serial = [0]

    def grow(count):
        while count > 0:
            n = min(250, count)
            execute(orvane, env, root, n, f"h{serial[0]}")
            serial[0] += 1
            count -= n
    for size in [int(s) for s in args.sizes.split(",") if s]:
        have = stored()
        if have < size:
            t = time.perf_counter()
            grow(size - have)
            print(f"\n== {size} items (grown in {time.perf_counter() - t:.1f} s; "
                  f"database {os.path.getsize(db) / 1e6:.1f} MB) load {' '.join(load())}")
        times = {name: [] for name in commands}
        mem = {name: 0 for name in commands}
        for _ in range(args.rounds):
            for name, argv in commands.items():
                s, kib = run_timed(argv, env)
                times[name].append(s)
                mem[name] = max(mem[name], kib)
        med = {name: statistics.median(v) for name, v in times.items()}
        version, dump = med["orvane --version"], med["sqlite3 payloads"]
        for name in commands:
            ratio = ""
            if name == "recovery --json":
                ratio = f"{med[name] / dump:6.2f}x sqlite3 (target <= 3x, <= 30 MiB)"
                per_item[size] = med[name] / size * 1e6
            elif name in ("history --json", "bootstrap_payload"):
                ratio = f"{med[name] / version:6.2f}x --version (target <= 2x)"
            print(f"  {name:20s} {med[name] * 1000:9.1f} ms  {mem[name] / 1024:7.1f} MiB  {ratio}")
    if per_item:
        print("  recovery --json per item: " + ", ".join(f"{k}: {v:.1f} us" for k, v in per_item.items()) +
              " (target: flat)")

    if args.restore:
        print(f"\n== restore {args.restore} items in one call, load {' '.join(load())}")
        grow(args.restore)
        listed = subprocess.run([orvane, "recovery", "--json"], env=env, capture_output=True, text=True,
                                check=True).stdout
        ids = [i["id"] for i in json.loads(listed)
               if not i.get("restoredAt") and not i.get("purgedAt")][: args.restore]
        start = time.perf_counter()
        proc = subprocess.run([orvane, "invoke", "restore_recovery_items", json.dumps({"ids": ids})], env=env,
                              capture_output=True, text=True)
        mode = "one call"
        if proc.returncode != 0:
            mode = "one process per item (no batch restore)"
            start = time.perf_counter()
            for i in ids:
                subprocess.run([orvane, "invoke", "restore_recovery_item", json.dumps({"id": i})], env=env,
                               check=True, stdout=subprocess.DEVNULL)
        secs = time.perf_counter() - start
        floor = rename_floor(root, len(ids), 250, True)
        print(f"  restore {len(ids)} items, {mode}: {secs * 1000:9.1f} ms")
        print(f"  renames + a sync per folder:  {floor * 1000:9.1f} ms")
        print(f"  ratio {secs / floor:.2f}x (target <= 2x)")

    for n in [int(s) for s in args.execute.split(",") if s]:
        print(f"\n== execute {n} items, load {' '.join(load())}")
        runs, floors, replies, mems = [], [], [], []
        for r in range(max(1, args.rounds // 2)):
            floors.append(rename_floor(root, n, n, False))
            secs, reply, kib = execute(orvane, env, root, n, f"e{n}-{r}")
            runs.append(secs)
            replies.append(reply)
            mems.append(kib)
        e, f = statistics.median(runs), statistics.median(floors)
        print(f"  orvane execute      {e * 1000:9.1f} ms  {max(mems) / 1024:7.1f} MiB  reply {max(replies) / 1024:8.1f} KiB")
        print(f"  renames + 1 fsync   {f * 1000:9.1f} ms")
        print(f"  ratio {e / f:.2f}x (targets: <= 2x; reply <= 256 KiB at 20k; memory <= 40 MiB)")

    print(f"\nload at end: {' '.join(load())}")
    if not args.keep:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
