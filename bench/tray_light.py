#!/usr/bin/env python3
"""The tray icon as the light: how fast the picture follows a hook, and what following
costs while the program waits hidden.

  latency  a hook that changes the light's state, sent to the service, until the tray
           item's NewIcon signal (the moment a panel is told to read the new picture):
           p50/p99 over N hooks (default 200), target p99 <= 50 ms.
  idle     the program hidden past the page's release delay with the light idle (the
           default idle animation cycles three frames every 500 ms): CPU over a window
           (default 60 s) with the icon following the light, target <= 0.1 % of one core;
           and Pss with the setting on against the same program with it off, target
           within 1 MiB.

Runs on a private Xvfb display and D-Bus bus. The signal's time is the one dbus-monitor
stamps on it as the bus hands it over, so that reading the monitor's output adds nothing.

Usage: bench/tray_light.py [latency|idle|all] [--bin build/bin] [--hooks 200] [--window 60]
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

from support.display import Desktop
from support.loopback import free_port, http
from support.programs import BIN, require_tools
from support.stats import percentile_rounded
from tray_memory import Program, footprint, wait, webkit_children

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIGNAL = re.compile(r"^signal time=(\d+\.\d+) .*member=NewIcon")


def write_settings(home, follows):
    with open(os.path.join(ROOT, "page", "default-animations.json")) as f:
        animations = json.load(f)
    folder = os.path.join(home, ".glimmerly-light")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump({"activeAgent": "claude-code", "deviceAnimationConfig": animations,
                   "serialDevices": {"allowList": [], "devices": {}}, "followAllAgents": True,
                   "trayIconFollowsLight": follows}, f)


class NewIcons:
    """The NewIcon signals on the bus, with the bus's time for each."""

    def __init__(self, desktop):
        self.proc = subprocess.Popen(["dbus-monitor", "--address", desktop.address,
                                      "type='signal',interface='org.kde.StatusNotifierItem',member='NewIcon'"],
                                     stdout=subprocess.PIPE, text=True)
        self.times = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            match = SIGNAL.match(line)
            if match:
                with self.lock:
                    self.times.append(float(match.group(1)))

    def first_after(self, moment):
        with self.lock:
            return next((t for t in self.times if t >= moment), None)

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def hook(port, event, session="bench"):
    http("POST", port, "/hooks/claude-code", {"hook_event_name": event, "session_id": session, "cwd": "/work/bench"})


def latency(bin_dir, hooks):
    desktop = Desktop()
    icons = NewIcons(desktop)
    samples = []
    with tempfile.TemporaryDirectory() as home:
        write_settings(home, True)
        program = Program(bin_dir, desktop, home)
        try:
            wait(program.mapped, 20)
            time.sleep(1)
            # Waiting (solid yellow) and working (red, lit without breathing) in turn:
            # each hook changes the picture.
            for i in range(hooks):
                event = "Notification" if i % 2 == 0 else "UserPromptSubmit"
                sent = time.time()
                hook(program.port, event)
                seen = wait(lambda: icons.first_after(sent), 2, 0.001)
                if seen is None:
                    sys.exit(f"no NewIcon after hook {i}")
                samples.append((seen - sent) * 1000)
                time.sleep(0.02)
        finally:
            program.close()
            icons.close()
            desktop.close()
    p50, p99 = percentile_rounded(samples, 0.50), percentile_rounded(samples, 0.99)
    print(f"hook to new tray picture (NewIcon): p50 {p50:.1f} ms, p99 {p99:.1f} ms over {len(samples)} hooks, "
          f"target p99 <= 50 ms")


def hidden(bin_dir, follows, window):
    desktop = Desktop()
    with tempfile.TemporaryDirectory() as home:
        write_settings(home, follows)
        program = Program(bin_dir, desktop, home)
        try:
            wait(program.mapped, 20)
            program.activate()  # hide
            wait(lambda: not program.mapped(), 10)
            wait(lambda: not webkit_children(program.proc.pid), 30, 0.1)
            time.sleep(3)
            return footprint(program.proc, window)
        finally:
            program.close()
            desktop.close()


def idle(bin_dir, window):
    on = hidden(bin_dir, True, window)
    off = hidden(bin_dir, False, window)
    print(f"hidden, icon following the cycling idle light: CPU {on['cpu']:.3f} % of one core over "
          f"{on['elapsed']:.0f} s, target <= 0.1 % (fixed picture: {off['cpu']:.3f} %)")
    print(f"hidden Pss: {on['pss']:.2f} MiB following the light, {off['pss']:.2f} MiB with the fixed picture "
          f"(difference {on['pss'] - off['pss']:+.2f} MiB, target within 1 MiB)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", nargs="?", default="all", choices=["latency", "idle", "all"])
    parser.add_argument("--bin", default=BIN)
    parser.add_argument("--hooks", type=int, default=200)
    parser.add_argument("--window", type=float, default=60)
    args = parser.parse_args()
    require_tools("Xvfb", "dbus-daemon", "dbus-monitor")
    if args.what in ("latency", "all"):
        latency(args.bin, args.hooks)
    if args.what in ("idle", "all"):
        idle(args.bin, args.window)


if __name__ == "__main__":
    main()
