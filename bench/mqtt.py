#!/usr/bin/env python3
"""The MQTT link through the real programs and Debian's mosquitto on loopback.

  publish  a hook on machine "alpha" -> its retained state seen by a subscriber
           (mosquitto_sub): p50/p99 over N hooks (target p99 <= 20 ms)
  follow   a hook on "alpha" -> the light state of "beta", which follows alpha, as its
           GET /state tells it (read every millisecond): p50/p99 (target p99 <= 50 ms)
  idle     CPU of a connected program and of one without MQTT over the same window
           (default 30 s), side by side (target: within noise)
  memory   proportional set size (Pss) of a headless program connected, following one
           machine, against one without MQTT (target: <= 2 MiB more)

Usage: bench/mqtt.py [publish|follow|idle|memory|all] [--bin build/bin] [--hooks 300] [--window 30]
"""

import argparse
import http.client
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

from support.loopback import free_port, http as call
from support.procfs import cpu_seconds, pss_mib
from support.programs import BIN, require_tools, start_light, stop
from support.stats import percentile


class Broker:
    def __init__(self, folder):
        self.port = free_port()
        config = os.path.join(folder, "mosquitto.conf")
        with open(config, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
            if os.geteuid() == 0:
                f.write("user root\n")
        self.proc = subprocess.Popen(["mosquitto", "-c", config], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        time.sleep(0.3)

    def url(self):
        return f"mqtt://127.0.0.1:{self.port}"


class Light:
    def __init__(self, bin_dir, folder, name, broker=None, follow=()):
        self.home = os.path.join(folder, name)
        os.makedirs(self.home)
        self.port = free_port()
        self.proc = start_light(bin_dir, self.home, self.port)
        if broker is not None:
            call("POST", self.port, "/config", {"mqtt": {"broker": broker.url(), "machineName": name,
                                                         "follow": list(follow)}})
            deadline = time.monotonic() + 10
            while (call("GET", self.port, "/state").get("mqtt") or {}).get("link") != "connected":
                if time.monotonic() > deadline:
                    sys.exit(f"{name} did not connect")
                time.sleep(0.05)
        self.conn = http.client.HTTPConnection("127.0.0.1", self.port)

    def hook(self, event, session="bench"):
        body = json.dumps({"hook_event_name": event, "session_id": session, "cwd": "/home/me/api"})
        self.conn.request("POST", "/hooks/claude-code", body, {"content-type": "application/json"})
        self.conn.getresponse().read()

    def light_state(self, conn):
        conn.request("GET", "/state")
        return json.loads(conn.getresponse().read())["state"]

    def close(self):
        stop(self.proc)


# Each hook turns the light: the question, then work again.
EVENTS = [("PermissionRequest", "waiting"), ("PreToolUse", "working")]


def report(name, samples, target):
    ms = [s * 1000 for s in samples]
    print(f"{name}: n={len(ms)} p50={percentile(ms, 50):.2f} ms p99={percentile(ms, 99):.2f} ms "
          f"max={max(ms):.2f} ms (target p99 <= {target} ms)")


def publish(bin_dir, hooks):
    with tempfile.TemporaryDirectory() as folder:
        broker = Broker(folder)
        alpha = Light(bin_dir, folder, "alpha", broker)
        sub = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t",
                                "glimmerly/alpha/state"], stdout=subprocess.PIPE, text=True, bufsize=1)
        lines = []
        seen = threading.Condition()

        def read():
            for line in sub.stdout:
                with seen:
                    lines.append((time.perf_counter(), json.loads(line)["state"]))
                    seen.notify_all()

        threading.Thread(target=read, daemon=True).start()
        time.sleep(0.5)
        samples = []
        for i in range(hooks):
            event, state = EVENTS[i % 2]
            with seen:
                start_index = len(lines)
            start = time.perf_counter()
            alpha.hook(event)
            with seen:
                ok = seen.wait_for(lambda: any(s == state for _, s in lines[start_index:]), timeout=5)
                if not ok:
                    sys.exit("the state did not arrive")
                arrived = next(t for t, s in lines[start_index:] if s == state)
            samples.append(arrived - start)
        sub.kill()
        alpha.close()
        broker.proc.kill()
        report("hook -> retained state at a subscriber", samples, 20)


def follow(bin_dir, hooks):
    with tempfile.TemporaryDirectory() as folder:
        broker = Broker(folder)
        alpha = Light(bin_dir, folder, "alpha", broker)
        beta = Light(bin_dir, folder, "beta", broker, follow=["alpha"])
        reader = http.client.HTTPConnection("127.0.0.1", beta.port)
        samples = []
        for i in range(hooks):
            event, state = EVENTS[i % 2]
            start = time.perf_counter()
            alpha.hook(event)
            deadline = start + 5
            while beta.light_state(reader) != state:
                if time.perf_counter() > deadline:
                    sys.exit("beta's light did not follow")
                time.sleep(0.001)
            samples.append(time.perf_counter() - start)
        alpha.close()
        beta.close()
        broker.proc.kill()
        report("followed machine's hook -> this machine's light state", samples, 50)


def idle(bin_dir, window):
    with tempfile.TemporaryDirectory() as folder:
        broker = Broker(folder)
        connected = Light(bin_dir, folder, "connected", broker, follow=["+"])
        plain = Light(bin_dir, folder, "plain")
        time.sleep(2)
        before = (cpu_seconds(connected.proc.pid), cpu_seconds(plain.proc.pid))
        time.sleep(window)
        after = (cpu_seconds(connected.proc.pid), cpu_seconds(plain.proc.pid))
        for name, a, b in (("connected", before[0], after[0]), ("without MQTT", before[1], after[1])):
            print(f"idle CPU {name}: {100 * (b - a) / window:.3f} % of one core over {window} s")
        connected.close()
        plain.close()
        broker.proc.kill()


def memory(bin_dir):
    with tempfile.TemporaryDirectory() as folder:
        broker = Broker(folder)
        plain = Light(bin_dir, folder, "plain")
        connected = Light(bin_dir, folder, "connected", broker, follow=["alpha"])
        time.sleep(2)
        a, b = pss_mib(connected.proc.pid), pss_mib(plain.proc.pid)
        print(f"Pss connected {a:.2f} MiB, without MQTT {b:.2f} MiB: {a - b:+.2f} MiB (target <= +2 MiB)")
        connected.close()
        plain.close()
        broker.proc.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", nargs="?", default="all", choices=["publish", "follow", "idle", "memory", "all"])
    parser.add_argument("--bin", default=BIN)
    parser.add_argument("--hooks", type=int, default=300)
    parser.add_argument("--window", type=int, default=30)
    args = parser.parse_args()
    require_tools("mosquitto", "mosquitto_sub")
    if args.what in ("publish", "all"):
        publish(args.bin, args.hooks)
    if args.what in ("follow", "all"):
        follow(args.bin, args.hooks)
    if args.what in ("idle", "all"):
        idle(args.bin, args.window)
    if args.what in ("memory", "all"):
        memory(args.bin)


if __name__ == "__main__":
    main()
