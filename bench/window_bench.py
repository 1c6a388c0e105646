#!/usr/bin/env python3
"""Window benchmark: how long `orvane --screenshot` takes (start the program,
open the window, load the page and its first data, write the picture, end)
against headless Chromium taking a screenshot of the same page served by
`orvane serve`, under Xvfb, in interleaved rounds.

    python3 bench/window_bench.py [--program after=build/orvane ...] [--rounds 9]
                                  [--chromium /usr/bin/chromium] [--keep-bus]

Each program given is timed against Chromium; the first program also serves
the page Chromium opens. Like a desktop session started without a session
bus (the usual case under Xvfb and in CI), DBUS_SESSION_BUS_ADDRESS is left
out unless --keep-bus is given. Every run is given a marker in its
environment; the processes still holding it after the run ended (a session
or accessibility bus started for it, WebKit helpers) are counted and ended.
Prints the medians, the ratio to Chromium (target: at most 1.5x) and the
leftover processes.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def start_xvfb():
    for n in range(90, 200):
        if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
            continue
        proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                return proc, f":{n}"
            if proc.poll() is not None:
                break
            time.sleep(0.05)
        proc.kill()
    sys.exit("cannot start Xvfb")


def marked(marker):
    """Processes whose environment holds the marker."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker in f.read().split(b"\0"):
                    with open(f"/proc/{pid}/comm") as c:
                        found.append((int(pid), c.read().strip()))
        except OSError:
            pass
    return found


def end_all(procs):
    for pid, _ in procs:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def timed(cmd, env):
    start = time.perf_counter()
    res = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
    wall = time.perf_counter() - start
    if res.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({res.returncode}): {res.stderr.decode(errors='replace')[-400:]}")
    return wall


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", action="append", default=[],
                    help="LABEL=PATH of an orvane program (default: after=build/orvane)")
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--chromium", default="/usr/bin/chromium")
    ap.add_argument("--keep-bus", action="store_true", help="keep DBUS_SESSION_BUS_ADDRESS as it is")
    args = ap.parse_args()
    programs = [p.split("=", 1) for p in (args.program or [f"after={os.path.join(REPO, 'build', 'orvane')}"])]
    for label, path in programs:
        if not os.access(path, os.X_OK):
            sys.exit(f"{label}: {path} is not a program")

    tmp = tempfile.mkdtemp(prefix="orvane-window-bench-")
    xvfb, display = start_xvfb()
    serve = None
    try:
        env = dict(os.environ)
        if not args.keep_bus:
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.update({"DISPLAY": display, "HOME": os.path.join(tmp, "home"),
                    "XDG_CACHE_HOME": os.path.join(tmp, "cache"), "XDG_CONFIG_HOME": os.path.join(tmp, "config"),
                    "ORVANE_DATA_DIR": os.path.join(tmp, "data"), "ORVANE_LLM_API_KEY": "",
                    "ORVANE_RELEASE_FEED_URL": "http://127.0.0.1:9", "ORVANE_GITHUB_API_URL": "http://127.0.0.1:9"})
        for d in ("home", "cache", "config"):
            os.makedirs(os.path.join(tmp, d))

        serve = subprocess.Popen([programs[0][1], "serve"], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
        url = ""
        while not url.startswith("http"):
            line = serve.stdout.readline()
            if not line:
                sys.exit("orvane serve printed no address")
            url = line.strip().split()[-1]
        chromium = [args.chromium, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                    "--window-size=1180,756", f"--screenshot={os.path.join(tmp, 'chromium.png')}",
                    f"--user-data-dir={os.path.join(tmp, 'chromium-profile')}", url]

        names = [label for label, _ in programs] + ["chromium"]
        commands = {label: [path, "--screenshot", os.path.join(tmp, f"{label}.png")] for label, path in programs}
        commands["chromium"] = chromium
        times = {n: [] for n in names}
        left = {n: [] for n in names}
        for r in range(args.rounds + 1):  # the first round warms the caches and is not counted
            order = names[r % len(names):] + names[:r % len(names)]
            for n in order:
                marker = f"ORVANE_WINDOW_BENCH_RUN={n}-{r}-{os.getpid()}"
                run_env = dict(env)
                run_env["ORVANE_WINDOW_BENCH_RUN"] = marker.split("=", 1)[1]
                wall = timed(commands[n], run_env)
                time.sleep(0.2)  # anything about to end has ended
                rest = marked(marker.encode())
                end_all(rest)
                if r > 0:
                    times[n].append(wall)
                    left[n].extend(c for _, c in rest)

        load = os.getloadavg()
        print(f"under Xvfb {display}; session bus {'kept' if args.keep_bus else 'absent'}; "
              f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} at the end")
        med = {n: statistics.median(v) for n, v in times.items()}
        print(f"median of {args.rounds} interleaved rounds (whole process, start to exit):")
        for n in names:
            print(f"  {n:12s} {med[n]:7.3f} s   (runs: {', '.join(f'{t:.2f}' for t in times[n])})")
        for label, _ in programs:
            ratio = statistics.median(a / b for a, b in zip(times[label], times["chromium"]))
            print(f"  {label + ' / chromium':24s} {ratio:.2f}x (median of the pairs; target: at most 1.5x) "
                  f"{'met' if ratio <= 1.5 else 'NOT met'}")
        for n in names:
            counts = {}
            for c in left[n]:
                counts[c] = counts.get(c, 0) + 1
            shown = ", ".join(f"{c} x{k}" for c, k in sorted(counts.items())) or "none"
            print(f"  left running after {n}: {shown}")
    finally:
        if serve:
            serve.terminate()
            serve.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
