#!/usr/bin/env python3
"""A loopback HTTPS server for the artwork tests.

Usage: tls_image_server.py CERT KEY

Prints "port N" once it listens on 127.0.0.1, then one line "request HOST PATH" for every
request as it arrives (before any stall). Reads JSON commands from standard input, one per line,
and answers each with "ok":
  {"op": "route", "path": P, "status": S, "file": F, "location": L, "stall": B}
      answers GET P with status S, the bytes of file F (optional) and a Location header L
      (optional); with stall true the answer waits until a "release" for P
  {"op": "release", "path": P}
  {"op": "sync"}
      does nothing; its "ok" follows every request line of the requests answered so far
The server ends when its standard input closes.
"""

import http.server
import json
import os
import ssl
import sys
import threading

output_lock = threading.Lock()
routes_lock = threading.Lock()
routes = {}
stalls = {}


def say(line):
    with output_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    def setup(self):
        self.request.do_handshake()
        super().setup()

    def log_message(self, *args):
        pass

    def do_GET(self):
        say("request %s %s" % (self.headers.get("Host", ""), self.path))
        with routes_lock:
            route = routes.get(self.path)
            stall = stalls.get(self.path)
        if route is None:
            self.send_error(404)
            return
        if stall is not None:
            stall.wait()
        body = b""
        if route.get("file"):
            with open(route["file"], "rb") as f:
                body = f.read()
        self.send_response(route.get("status", 200))
        if route.get("location"):
            self.send_header("Location", route["location"])
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and aborted transfers are part of the tests


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server = Server(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    say("port %d" % server.server_address[1])
    for line in sys.stdin:
        command = json.loads(line)
        with routes_lock:
            if command["op"] == "route":
                routes[command["path"]] = command
                if command.get("stall"):
                    stalls[command["path"]] = threading.Event()
                else:
                    stalls.pop(command["path"], None)
            elif command["op"] == "release":
                event = stalls.get(command["path"])
                if event is not None:
                    event.set()
        say("ok")
    with routes_lock:
        for event in stalls.values():
            event.set()
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
