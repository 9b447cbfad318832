#!/usr/bin/env python3
"""The tray program's footprint while it waits, and the way back to its window.

  memory   proportional set size (Pss, /proc/<pid>/smaps_rollup) of glimmerly-light
           and all its child processes, and their CPU over a window (default 60 s):
           headless (no display), and window-capable with the window hidden past
           the release delay. Targets: hidden <= 40 MiB, headless <= 15 MiB, idle
           CPU <= 0.5 % of one core.
  show     the window shown again after its page was released: until the window is
           visible (target p95 <= 150 ms), and until the page is drawn and has answered
           get_status (target p95 <= 600 ms); p50/p95 over N cycles (default 20), with
           the steps between (backend start, toolkit, first frame, WebKit loaded, view,
           load, page on screen) from the programs' traces. Until the page is on screen
           the window shows a frame of its own, so "drawn" is the backend's word for the
           moment the page replaced it, not a count of colours.
  compositing  WebKit's compositing policy on the real page, back to back in one run: the
           default against NEVER (and the default with GTK's GL allowed), from a fresh
           start each time: load finished to page on screen, show to page on screen, and
           the PSS shown once the page has settled; N rounds (default 5) of each.

Runs on a private Xvfb display and D-Bus bus; the window is hidden and shown through
the tray item's Activate call, as a panel's click does. The release delay is shortened
with GLIMMERLY_VIEW_RELEASE_DELAY_MS (the shipped default is 30 s). The window is found
and its pixels read through Xlib in this process: a tool started for every look would
take the CPU from what is measured on a small machine, and add its own start-up.

Usage: bench/tray_memory.py [memory|show|compositing|all] [--bin build/bin] [--window 60] [--cycles 20]
       [--rounds 5]
"""

import argparse
import ctypes
import fcntl
import os
import re
import subprocess
import sys
import tempfile
import time

from support.display import Desktop
from support.loopback import free_port
from support.procfs import command_name, cpu_seconds, descendants, pss_mib
from support.programs import BIN, require_tools, running_light, start_light, stop
from support.stats import percentile_rounded

RELEASE_MS = 1000
# Reading a whole window's pixels costs the X server and this process a few
# milliseconds; looked at without pause, it takes a core of a small machine
# from the programs it measures.
DRAWN_STEP = 0.02


class Screen:
    """Reads windows' pixels straight from the X server: an ImageMagick call per look
    would add a quarter of a second to every figure."""

    class _Image(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_uint8)),
                    ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                    ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                    ("bits_per_pixel", ctypes.c_int)]

    class _Attributes(ctypes.Structure):
        _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                    ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                    ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                    ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                    ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                    ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                    ("map_state", ctypes.c_int), ("rest", ctypes.c_char * 64)]

    class _ClassHint(ctypes.Structure):
        _fields_ = [("res_name", ctypes.c_void_p), ("res_class", ctypes.c_void_p)]

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XGetImage.restype = ctypes.POINTER(self._Image)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        self.x.XDestroyImage.argtypes = [ctypes.POINTER(self._Image)]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_void_p,
                                      ctypes.c_void_p, ctypes.c_void_p]
        self.x.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        self.x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        # A window that went while it was read is no reason to end the run.
        self._ignore = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        self.x.XSetErrorHandler(ctypes.cast(self._ignore, ctypes.c_void_p))
        self.display = self.x.XOpenDisplay(display.encode())

    def viewable_window(self, name):
        """A top-level window of this class name that is mapped and viewable, as xdotool's
        "search --onlyvisible" finds it, without starting a process every few milliseconds."""
        root, parent, children, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), \
            ctypes.c_uint()
        if not self.x.XQueryTree(self.display, self.x.XDefaultRootWindow(self.display), ctypes.byref(root),
                                 ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count)):
            return None
        found = None
        for i in range(count.value):
            hint, attributes = self._ClassHint(), self._Attributes()
            if not self.x.XGetClassHint(self.display, children[i], ctypes.byref(hint)):
                continue
            matches = hint.res_name is not None and ctypes.string_at(hint.res_name) == name.encode()
            for text in (hint.res_name, hint.res_class):
                if text:
                    self.x.XFree(text)
            if matches and self.x.XGetWindowAttributes(self.display, children[i], ctypes.byref(attributes)) \
                    and attributes.map_state == 2:  # IsViewable
                found = str(children[i])
                break
        if children:
            self.x.XFree(children)
        return found

    def colours(self, window):
        """Distinct colours in a sample grid over the window."""
        root, x, y, width, height, border, depth = (ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int(), ctypes.c_uint(),
                                                    ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint())
        if not self.x.XGetGeometry(self.display, int(window), ctypes.byref(root),
                                   ctypes.byref(x), ctypes.byref(y), ctypes.byref(width), ctypes.byref(height),
                                   ctypes.byref(border), ctypes.byref(depth)):
            return 0
        image = self.x.XGetImage(self.display, int(window), 0, 0, width.value, height.value, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return 0
        img = image.contents
        line, width = img.bytes_per_line, img.width
        raw = ctypes.string_at(img.data, line * img.height) if img.bits_per_pixel == 32 else b""
        self.x.XDestroyImage(image)
        return len({raw[at:at + 3] for row in range(0, len(raw), 8 * line) for at in range(row, row + 4 * width, 32)})


class Bus:
    """The session bus, called from this process as a panel calls the tray item: a gdbus
    started for every click would put its own start-up into the figure."""

    def __init__(self, address):
        self.gio = ctypes.CDLL("libgio-2.0.so.0")
        self.glib = ctypes.CDLL("libglib-2.0.so.0")
        self.gio.g_dbus_connection_new_for_address_sync.restype = ctypes.c_void_p
        self.gio.g_dbus_connection_new_for_address_sync.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p,
                                                                    ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
        self.glib.g_variant_new.restype = ctypes.c_void_p
        self.gio.g_dbus_connection_call_sync.restype = ctypes.c_void_p
        self.gio.g_dbus_connection_call_sync.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p,
                                                         ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p,
                                                         ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_void_p,
                                                         ctypes.POINTER(ctypes.c_void_p)]
        self.glib.g_variant_unref.argtypes = [ctypes.c_void_p]
        flags = 1 | 8  # AUTHENTICATION_CLIENT | MESSAGE_BUS_CONNECTION
        error = ctypes.c_void_p()
        self.connection = self.gio.g_dbus_connection_new_for_address_sync(address.encode(), flags, None, None,
                                                                          ctypes.byref(error))
        if not self.connection:
            sys.exit("cannot reach the session bus")

    def activate(self, item):
        arguments = self.glib.g_variant_new(b"(ii)", ctypes.c_int(0), ctypes.c_int(0))
        error = ctypes.c_void_p()
        reply = self.gio.g_dbus_connection_call_sync(self.connection, item.encode(), b"/StatusNotifierItem",
                                                     b"org.kde.StatusNotifierItem", b"Activate", arguments, None,
                                                     0, 10000, None, ctypes.byref(error))
        if not reply:
            sys.exit("the tray item did not answer Activate")
        self.glib.g_variant_unref(reply)


def webkit_children(pid):
    return [n for n in map(command_name, descendants(pid)) if n is not None and n.startswith("WebKit")]


def footprint(proc, window):
    pids = [proc.pid] + descendants(proc.pid)
    before, started = {p: cpu_seconds(p) for p in pids}, time.monotonic()
    time.sleep(window)
    elapsed = time.monotonic() - started
    pids = [proc.pid] + descendants(proc.pid)
    used = sum(cpu_seconds(p) - before.get(p, 0.0) for p in pids)
    return {"pss": sum(pss_mib(p) for p in pids), "main_pss": pss_mib(proc.pid), "processes": len(pids),
            "cpu": 100 * used / elapsed, "elapsed": elapsed}


class Program:
    """glimmerly-light on the private desktop, its standard error read without blocking."""

    def __init__(self, bin_dir, desktop, home, trace=False, env=None):
        self.port = free_port()
        extra = {"GLIMMERLY_TRACE_PAGE": "1"} if trace else {}
        extra.update(env or {})
        self.proc = start_light(bin_dir, home, self.port, desktop, stderr=subprocess.PIPE,
                                GLIMMERLY_VIEW_RELEASE_DELAY_MS=str(RELEASE_MS), **extra)
        fcntl.fcntl(self.proc.stderr, fcntl.F_SETFL, os.O_NONBLOCK)
        self.err = b""
        self.item = f"org.kde.StatusNotifierItem-{self.proc.pid}-1"
        self.screen = Screen(desktop.display)
        self.bus = Bus(desktop.address)

    def read_err(self):
        try:
            chunk = self.proc.stderr.read()
            if chunk:
                self.err += chunk
        except (BlockingIOError, TypeError):
            pass
        return self.err

    def activate(self):
        self.bus.activate(self.item)

    def mapped(self):
        return self.screen.viewable_window("glimmerly-light")

    def drawn(self, window):
        # The page draws many colours; an empty window shows one or two.
        return self.screen.colours(window) > 8

    def on_screen(self, since=0):
        """The backend's time (monotonic, s) at which the page replaced the window's own frame."""
        found = PAGE_ON_SCREEN.search(self.read_err()[since:])
        return int(found.group(1)) / 1e6 if found else None

    def close(self):
        stop(self.proc)


def wait(condition, timeout, step=0.005):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return None


def memory(bin_dir, window):
    with tempfile.TemporaryDirectory() as home, running_light(bin_dir, home, free_port()) as proc:
        time.sleep(3)
        headless = footprint(proc, window)

    desktop = Desktop()
    with tempfile.TemporaryDirectory() as home:
        if returning:
            # A user past the first run: the guide no longer opens by itself.
            os.makedirs(os.path.join(home, ".glimmerly-light"))
            with open(os.path.join(home, ".glimmerly-light", "config.json"), "w") as f:
                f.write('{"guideSkipped": true}\n')
        program = Program(bin_dir, desktop, home, trace=True)
        try:
            wait(program.mapped, 20)
            wait(program.on_screen, 30, 0.2)
            shown = footprint(program.proc, 5)
            program.activate()  # hide
            wait(lambda: not program.mapped(), 10)
            released = wait(lambda: not webkit_children(program.proc.pid), 30, 0.1)
            time.sleep(3)
            hidden = footprint(program.proc, window)
        finally:
            program.close()
            desktop.close()
    print(f"window shown: {shown['pss']:.1f} MiB Pss in {shown['processes']} processes")
    print(f"hidden past the release delay: {hidden['pss']:.1f} MiB Pss in {hidden['processes']} processes "
          f"(glimmerly-light {hidden['main_pss']:.1f} MiB; WebKit released: {bool(released)}), target <= 40 MiB; "
          f"CPU {hidden['cpu']:.3f} % of one core over {hidden['elapsed']:.0f} s, target <= 0.5 %")
    print(f"headless: {headless['pss']:.1f} MiB Pss in {headless['processes']} processes, target <= 15 MiB; "
          f"CPU {headless['cpu']:.3f} % of one core over {headless['elapsed']:.0f} s")


STEP = re.compile(rb"glimmerly-light-window: step (\d+) ([^\n]+)")
PAGE_ON_SCREEN = re.compile(rb"glimmerly-light-window: step (\d+) page on screen")
# Older builds write no time: the bench's own then stands in.
ANSWERED = re.compile(rb"glimmerly-light: page message (?:at (\d+) )?[^\n]*get_status")


def show(bin_dir, cycles, returning=False):
    """Two figures per cycle, from the tray's click: the window visible (mapped and viewable, in the
    page's colour), and the page drawn and answering get_status. The steps between come from the
    programs' traces (GLIMMERLY_TRACE_PAGE=1, monotonic clock, the same as time.monotonic())."""
    desktop = Desktop()
    visible, answering, steps = [], [], {}
    with tempfile.TemporaryDirectory() as home:
        program = Program(bin_dir, desktop, home, trace=True)
        try:
            wait(program.mapped, 20)
            wait(program.on_screen, 30, 0.2)
            for _ in range(cycles):
                program.activate()  # hide
                wait(lambda: not program.mapped(), 10)
                if not wait(lambda: not webkit_children(program.proc.pid), 30, 0.05):
                    sys.exit("the page was not released")
                time.sleep(0.5)
                seen = len(program.read_err())
                started = time.monotonic()
                program.activate()  # show
                window_id = wait(program.mapped, 10, 0.002)
                shown = time.monotonic()
                answered = wait(lambda: ANSWERED.search(program.read_err()[seen:]), 10)
                answered_seen = time.monotonic()
                drawn = wait(lambda: program.on_screen(seen), 10, DRAWN_STEP)
                if not (window_id and answered and drawn):
                    sys.exit("the page did not come back")
                # The page puts itself on screen once its status is drawn, so after get_status.
                stamp = answered.group(1)
                done = max(drawn, int(stamp) / 1e6 if stamp else answered_seen)
                visible.append((shown - started) * 1000)
                answering.append((done - started) * 1000)
                time.sleep(0.2)  # the last steps' lines
                err = program.read_err()[seen:]
                cycle_steps = {name.decode(): int(at) / 1e6 for at, name in STEP.findall(err)}
                cycle_steps["window visible (seen)"] = shown
                cycle_steps["get_status answered"] = int(stamp) / 1e6 if stamp else answered_seen
                cycle_steps["drawn and answering (seen)"] = done
                for name, at in cycle_steps.items():
                    steps.setdefault(name, []).append((at - started) * 1000)
        finally:
            program.close()
            desktop.close()

    p = percentile_rounded

    print(f"show after release, {len(visible)} cycles, from the tray's click:")
    print(f"  window visible:            p50 {p(visible, 0.5):.0f} ms, p95 {p(visible, 0.95):.0f} ms, "
          f"max {max(visible):.0f} ms (target p95 <= 150 ms)")
    print(f"  page drawn and answering:  p50 {p(answering, 0.5):.0f} ms, p95 {p(answering, 0.95):.0f} ms, "
          f"max {max(answering):.0f} ms (target p95 <= 600 ms)")
    print("  steps (ms after the click, p50 / p95):")
    for name, values in sorted(steps.items(), key=lambda item: p(item[1], 0.5)):
        print(f"    {name:<28} {p(values, 0.5):6.0f} {p(values, 0.95):6.0f}")


COMPOSITING_ARMS = [
    ("default", {"GLIMMERLY_WEBKIT_COMPOSITING": "default"}),
    ("never", {"GLIMMERLY_WEBKIT_COMPOSITING": "never"}),
    # The window backend keeps GTK's GL off unless told otherwise; WebKit then composites with GL.
    ("default, GL allowed", {"GLIMMERLY_WEBKIT_COMPOSITING": "default", "GDK_GL": ""}),
]


def compositing(bin_dir, rounds):
    """Each arm from a fresh start, the arms taking turns, so that the machine's drift
    falls on all of them alike."""
    desktop = Desktop()
    figures = {name: {"load finished to page on screen": [], "show to page on screen": [], "pss shown": [],
                      "processes": []} for name, _ in COMPOSITING_ARMS}
    try:
        for _ in range(rounds):
            for name, env in COMPOSITING_ARMS:
                with tempfile.TemporaryDirectory() as home:
                    program = Program(bin_dir, desktop, home, trace=True, env=env)
                    try:
                        if not wait(program.on_screen, 30, 0.05):
                            sys.exit(f"{name}: the page was never on screen")
                        steps = {n.decode(): int(at) / 1e6 for at, n in STEP.findall(program.read_err())}
                        figure = figures[name]
                        figure["load finished to page on screen"].append(
                            (steps["page on screen"] - steps["load finished"]) * 1000)
                        figure["show to page on screen"].append((steps["page on screen"] - steps["show"]) * 1000)
                        time.sleep(3)  # the page settled: its first scans and timers done
                        shown = footprint(program.proc, 0.1)
                        figure["pss shown"].append(shown["pss"])
                        figure["processes"].append(shown["processes"])
                    finally:
                        program.close()
    finally:
        desktop.close()

    p = percentile_rounded
    print(f"compositing, {rounds} fresh starts per arm, taking turns:")
    for name, figure in figures.items():
        load, show_ms, pss = (figure["load finished to page on screen"], figure["show to page on screen"],
                              figure["pss shown"])
        print(f"  {name:<22} load finished -> on screen p50 {p(load, 0.5):5.0f} ms (max {max(load):5.0f}); "
              f"show -> on screen p50 {p(show_ms, 0.5):5.0f} ms (max {max(show_ms):5.0f}); "
              f"PSS shown p50 {p(pss, 0.5):6.1f} MiB (max {max(pss):6.1f}) in {max(figure['processes'])} processes")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", nargs="?", default="all", choices=["memory", "show", "compositing", "all"])
    parser.add_argument("--bin", default=BIN)
    parser.add_argument("--window", type=float, default=60)
    parser.add_argument("--cycles", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--returning", action="store_true",
                        help="show: a user past the first run (the guide skipped), not a fresh one")
    args = parser.parse_args()
    require_tools("Xvfb", "dbus-daemon")
    if args.what in ("memory", "all"):
        memory(args.bin, args.window)
    if args.what in ("show", "all"):
        show(args.bin, args.cycles, args.returning)
    if args.what == "compositing":
        compositing(args.bin, args.rounds)


if __name__ == "__main__":
    main()
