#!/usr/bin/env python3
"""Start-up time and peak memory of the command line.

Times `orvane --version` and the record commands (`history`, `recovery`,
`stats`) against a data folder holding 25 executed runs with 200 quarantined
items, and `serve` until it prints its address. Each program given is run in
interleaved rounds on a warm cache; the script prints the median and best wall
time and the peak resident memory of each command, and the shared libraries
the program loads.

    python3 bench/startup_bench.py --program after=build/orvane [--program before=OTHER] [--rounds 30]

Targets: --version <= 15 ms, history <= 50 ms (median).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 25
ITEMS_PER_RUN = 8


def environment(tmp):
    env = dict(os.environ)
    env.update(HOME=os.path.join(tmp, "home"), ORVANE_DATA_DIR=os.path.join(tmp, "data"),
               XDG_DATA_HOME=os.path.join(tmp, "xdg"), ORVANE_LLM_API_KEY="",
               ORVANE_RELEASE_FEED_URL="http://127.0.0.1:9", ORVANE_GITHUB_API_URL="http://127.0.0.1:9")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    os.makedirs(env["HOME"], exist_ok=True)
    return env


def fill_history(program, tmp, env):
    """25 runs of 8 quarantined items each: two fresh copies of the demo
    workspace per run in ~/Downloads (a folder plans may move things out of),
    scanned with the demo thresholds, and 8 of their items executed."""
    subprocess.run([program, "scan", "--demo"], env=env, check=True, stdout=subprocess.DEVNULL)
    pristine = os.path.join(env["ORVANE_DATA_DIR"], "demo-workspace")
    for run in range(RUNS):
        roots = []
        for copy in ("a", "b"):
            root = os.path.join(env["HOME"], "Downloads", f"bench-{run}{copy}")
            os.makedirs(os.path.dirname(root), exist_ok=True)
            # The demo files are sparse: keep them so.
            subprocess.run(["cp", "-a", "--sparse=always", pristine, root], check=True)
            roots.append(root)
        scan = subprocess.run([program, "scan", "--demo", "--json", *roots], env=env, check=True,
                              capture_output=True, text=True).stdout
        plan_file = os.path.join(tmp, "scan.json")
        with open(plan_file, "w") as f:
            f.write(scan)
        items = [i["id"] for i in json.loads(scan)["plan"]["items"] if i["action"] == "quarantine"]
        if len(items) < ITEMS_PER_RUN:
            sys.exit(f"the demo plan has only {len(items)} quarantine items")
        select = [a for i in items[:ITEMS_PER_RUN] for a in ("--select", i)]
        subprocess.run([program, "execute", plan_file, *select], env=env, check=True, stdout=subprocess.DEVNULL)
    recovery = json.loads(subprocess.run([program, "recovery", "--json"], env=env, check=True,
                                         capture_output=True, text=True).stdout)
    history = json.loads(subprocess.run([program, "history", "--json"], env=env, check=True,
                                        capture_output=True, text=True).stdout)
    moved = sum(r["itemCount"] for r in history)
    print(f"data: {len(history)} runs, {moved} quarantined items ({len(recovery)} listed by `recovery`)")
    if moved != RUNS * ITEMS_PER_RUN:
        sys.exit("the history was not filled as intended")


def timed(argv, env):
    """Wall time (s) of one run, and its peak RSS (KiB) measured through
    /usr/bin/time: a child spawned by Python itself would report Python's own
    memory, which the child shares until it runs the program."""
    start = time.perf_counter()
    if subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        sys.exit(f"{' '.join(argv)} failed")
    elapsed = time.perf_counter() - start
    measured = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
    return elapsed, int(measured.stderr.strip().splitlines()[-1])


def timed_serve(argv, env):
    """Time until `serve` prints its address; peak RSS at that moment."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    elapsed = time.perf_counter() - start
    rss = 0
    with open(f"/proc/{proc.pid}/status") as f:
        for row in f:
            if row.startswith("VmHWM:"):
                rss = int(row.split()[1])
    proc.terminate()
    proc.wait()
    if "http://127.0.0.1:" not in line:
        sys.exit(f"{' '.join(argv)} printed no address")
    return elapsed, rss


def libraries(program):
    out = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    return len([line for line in out.splitlines() if "=>" in line or line.strip().startswith("/")])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", action="append", required=True, help="NAME=PATH, repeatable")
    parser.add_argument("--rounds", type=int, default=30)
    args = parser.parse_args()
    programs = [p.split("=", 1) for p in args.program]
    commands = [["--version"], ["history"], ["recovery"], ["stats"]]

    with tempfile.TemporaryDirectory() as tmp:
        env = environment(tmp)
        fill_history(os.path.abspath(programs[-1][1]), tmp, env)
        results = {(name, c[0]): [] for name, _ in programs for c in commands + [["serve"]]}
        for _ in range(args.rounds):
            for name, path in programs:
                for command in commands:
                    results[(name, command[0])].append(timed([path, *command], env))
                results[(name, "serve")].append(timed_serve([path, "serve"], env))

    print(f"{args.rounds} rounds, median / best wall time, peak RSS; load average {os.getloadavg()[0]:.1f}")
    for name, path in programs:
        print(f"\n{name}: {path} ({libraries(path)} shared libraries)")
        for command in [c[0] for c in commands] + ["serve"]:
            samples = results[(name, command)]
            times = sorted(s[0] * 1000 for s in samples)
            rss = max(s[1] for s in samples) / 1024
            print(f"  {command:10s} {statistics.median(times):7.1f} ms  {times[0]:7.1f} ms  {rss:6.1f} MiB")


if __name__ == "__main__":
    main()
