#!/usr/bin/env python3
"""A release server on 127.0.0.1 for the Windows updater tests.

    release_server.py <folder> <port file>

Serves the files under <folder> by path. <folder>/routes.json, read on every
request, changes what a path answers: {"/path": {"file": "other/file"},
"/p2": {"status": 500}, "/p3": {"stall": true}} ("stall": send the headers
with the file's length, then nothing). Every request is appended to
<folder>/hits.log. The chosen port is written to <port file>.
"""

import http.server
import json
import pathlib
import sys
import threading
import time

root = pathlib.Path(sys.argv[1]).resolve()
stop = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?")[0]
        with open(root / "hits.log", "a") as log:
            log.write(path + "\n")
        try:
            routes = json.loads((root / "routes.json").read_text())
        except (OSError, ValueError):
            routes = {}
        route = routes.get(path, {})
        file = (root / route.get("file", path.lstrip("/"))).resolve()
        status = route.get("status", 200)
        if status == 200 and (root not in file.parents or not file.is_file()):
            status = 404
        body = file.read_bytes() if status == 200 else b"not here"
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if route.get("stall"):
            # Long enough for any stall limit under test; ends with the server.
            stop.wait(120)
            self.close_connection = True
            return
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
pathlib.Path(sys.argv[2]).write_text(str(server.server_address[1]))
try:
    server.serve_forever()
finally:
    stop.set()
