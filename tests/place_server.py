#!/usr/bin/python3
# A stand-in for the place-data services, on 127.0.0.1 only: one HTTPS port
# per service (so that host rules can tell them apart), a CONNECT proxy, and
# a plain-HTTP control port through which a test scripts the answers and
# reads the request log.
#
#   place_server.py FOLDER   makes FOLDER/ca.pem (the test CA) and the server
#                            certificate with openssl, then prints one JSON
#                            line {"geonames": port, "geofabrik": port,
#                            "overpass": port, "models": port, "proxy": port,
#                            "control": port}
#
# Control (plain HTTP on the control port):
#   PUT /routes   a JSON object "service path" -> answer, replacing the script
#   GET /log      the requests so far: [{service, method, path, headers, running}]
#   POST /reset   clears the log
#   POST /release ends the stalls now under way (the connection then closes)
# An answer: {"status": 200, "file": path | "body": text | "bytes": n (zeros),
#   "location": url, "length": announced Content-Length (default the body's,
#   -1 for none), "cut": send this many bytes then close,
#   "stall": send this many bytes then stay silent, "headers": {name: value},
#   "delay": seconds to wait before answering (so that requests overlap)}.
# The "models" service (the maker's model site) answers on plain HTTP.
# A path without a route answers 404. A route for "* *" answers every path.
# A list of answers is a sequence: each request takes the next one, and the
# last one stays. A query to the overpass service's /api/interpreter is also
# looked up as "overpass count" or "overpass geom" (by its "out" statement);
# its log entry carries the decoded query as "data". A stalled answer ends
# early when its client closes the connection, and its log entry then gets
# "closed": true.
import json
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
routes = {}
log = []
running = 0
stop = threading.Event()
release = threading.Event()  # set by POST /release and at the end


def make_certificate(folder):
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, crt = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    run = lambda *a: subprocess.run(a, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Brindlex test CA",
        "-keyout", ca_key, "-out", ca)
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", csr)
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
        "-extfile", ext, "-out", crt)
    return crt, key


class Service(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    service = ""

    def log_message(self, *a):
        pass

    def answer(self):
        global running
        entry = {"service": self.service, "method": self.command, "path": self.path,
                 "headers": {k: v for k, v in self.headers.items()}}
        keys = [self.service + " " + self.path]
        url = urllib.parse.urlsplit(self.path)
        if self.service == "overpass" and url.path == "/api/interpreter":
            data = urllib.parse.parse_qs(url.query).get("data", [""])[0]
            entry["data"] = data
            keys.append("overpass " + ("count" if data.endswith("out count;") else "geom"))
        keys += [self.service + " *", "* *"]
        with lock:
            running += 1
            entry["running"] = running
            log.append(entry)
            a = None
            for k in keys:
                a = routes.get(k)
                if a is not None:
                    break
            if isinstance(a, list):
                a = a.pop(0) if len(a) > 1 else (a[0] if a else None)
        try:
            self.send(a, entry)
        finally:
            with lock:
                running -= 1

    def stall(self, entry):
        # Until released, or until the client closes (which TLS reads as the
        # end of the stream or an error).
        sock = self.connection
        while not release.is_set():
            r, _, _ = select.select([sock], [], [], 0.05)
            if not r:
                continue
            try:
                if sock.recv(1):
                    continue
            except (OSError, ssl.SSLError):
                pass
            with lock:
                entry["closed"] = True
            return

    def send(self, a, entry):
        if a is None:
            a = {"status": 404}
        if "delay" in a:
            time.sleep(a["delay"])
        status = a.get("status", 200)
        if "file" in a:
            size = os.path.getsize(a["file"])
        elif "bytes" in a:
            size = a["bytes"]
        else:
            body = a.get("body", "").encode()
            size = len(body)
        length = a.get("length", size)
        self.send_response(status)
        if "location" in a:
            self.send_header("Location", a["location"])
        for k, v in a.get("headers", {}).items():
            self.send_header(k, v)
        if length >= 0:
            self.send_header("Content-Length", str(length))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command == "HEAD":
            return
        limit = size
        if "cut" in a:
            limit = min(limit, a["cut"])
        if "stall" in a:
            limit = min(limit, a["stall"])
        if "file" in a:
            with open(a["file"], "rb") as f:
                left = limit
                while left > 0:
                    chunk = f.read(min(left, 1 << 20))
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    left -= len(chunk)
        elif "bytes" in a:
            left, zeros = limit, bytes(1 << 16)
            while left > 0:
                n = min(left, len(zeros))
                self.wfile.write(zeros[:n])
                left -= n
        else:
            self.wfile.write(body[:limit])
        self.wfile.flush()
        if "stall" in a:
            self.stall(entry)
        if "cut" in a or "stall" in a:
            self.close_connection = True

    do_GET = do_HEAD = do_POST = answer


class Control(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def reply(self, obj):
        data = json.dumps(obj).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with lock:
            self.reply(list(log))

    def do_PUT(self):
        global routes
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with lock:
            routes = json.loads(body or b"{}")
        self.reply({"ok": True})

    def do_POST(self):
        if self.path == "/release":
            release.set()
            time.sleep(0.2)  # the stalled senders wake before the next stall
            release.clear()
        else:
            with lock:
                log.clear()
        self.reply({"ok": True})


class Proxy(BaseHTTPRequestHandler):
    """CONNECT only: the tunnel is logged as service "proxy"."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_CONNECT(self):
        with lock:
            log.append({"service": "proxy", "method": "CONNECT", "path": self.path,
                        "headers": {k: v for k, v in self.headers.items()}, "running": 0})
        host, port = self.path.rsplit(":", 1)
        if host != "127.0.0.1":
            self.send_error(403)
            return
        try:
            up = socket.create_connection((host, int(port)))
        except OSError:
            self.send_error(502)
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        socks = [self.connection, up]
        while True:
            r, _, _ = select.select(socks, [], [], 60)
            if not r:
                break
            done = False
            for s in r:
                data = s.recv(1 << 16)
                if not data:
                    done = True
                    break
                (up if s is self.connection else self.connection).sendall(data)
            if done:
                break
        up.close()
        self.close_connection = True


def serve(handler, context=None, name=""):
    cls = type(handler.__name__ + name, (handler,), {"service": name})
    srv = ThreadingHTTPServer(("127.0.0.1", 0), cls)
    srv.daemon_threads = True
    if context:
        srv.socket = context.wrap_socket(srv.socket, server_side=True)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv.server_address[1]


def main():
    folder = sys.argv[1]
    crt, key = make_certificate(folder)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    ports = {name: serve(Service, ctx, name) for name in ("geonames", "geofabrik", "overpass")}
    ports["models"] = serve(Service, None, "models")
    ports["proxy"] = serve(Proxy)
    ports["control"] = serve(Control)
    print(json.dumps(ports), flush=True)
    # Ends when the test closes our standard input (or goes away).
    sys.stdin.read()
    stop.set()
    release.set()


if __name__ == "__main__":
    main()
