#!/usr/bin/env python3
"""Hostile clients against quillomat-service on loopback.

Starts the service (and a fake engine of its own) on 127.0.0.1 with ports
chosen by the system, runs each attack bounded in count and time, and prints
for each the service's peak resident memory while it ran, how it answered,
and whether a well-formed probe (sent from 127.0.0.2, another client address)
kept being answered within one second. Exits non-zero when a probe went
unanswered, the service died, or an attack was not answered as it must be.
The service also listens on a Unix socket, as behind a proxy on the same
machine ("trusted-proxy = unix"), for the attacks that come through a proxy.

    python3 scripts/hostile_client.py --service build/service/quillomat-service [--short]
"""
import argparse
import json
import os
import re
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SCRIPT = "/cgi-bin/quillo/quillomat.cgi"
PROBE_LIMIT_S = 1.0


class Engine(BaseHTTPRequestHandler):
    """A fake engine: every GET answers 200 after 50 ms; a WebSub publish (POST) 202."""

    def do_GET(self):  # noqa: N802
        time.sleep(0.05)
        body = b"ok"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):  # noqa: N802
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(202)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


# Sites the service reads for its WebSub hub (Hub_0): names fixed on
# 127.0.0.1 by site-host lines, so that nothing is looked up. flood-N.example
# lead to a closed port (each a fresh site origin whose read fails);
# stall-N.example to a server that takes connections and never answers, as
# many as the service reads sites at once (max-site-reads, 64 by default).
FLOOD_SITES = 2000
STALLED_SITES = 64


def site_lines(closed_port, stall_port):
    lines = ["allow-private-sites = yes", "site-ports = 80 443 %d %d" % (closed_port, stall_port)]
    lines += ["site-host = flood-%d.example 127.0.0.1" % i for i in range(FLOOD_SITES)]
    lines += ["site-host = stall-%d.example 127.0.0.1" % i for i in range(STALLED_SITES)]
    return lines


def config_text(engine_port, site_config=()):
    lines = [
        "trusted-proxy = unix",
        "sponsor-title = Hostile test",
        "sponsor-link = https://sponsor.example/",
        "sponsor-message = Only loopback",
        "sponsor-adtype = banner",
        "max-timeout-ms = 2000",
        "submissions-per-minute = 30",
        "max-outbound-requests = 40",
        "engine-requests-per-second = 0",
    ]
    lines += list(site_config)
    for i in range(5):
        lines.append("engine = Fake_%d get http://127.0.0.1:%d/submit?u={url}&e={email}" % (i, engine_port))
    lines.append("engine = Hub_0 websub http://127.0.0.1:%d/hub" % engine_port)
    for i in range(6, 39):
        lines.append("engine = Quiet_%02d none" % i)
    # The IndexNow engine reads the submitted site's sitemaps (the hostile sites below).
    lines.append("indexnow-endpoint = http://127.0.0.1:%d/indexnow" % engine_port)
    lines.append("engine = Idx_0 indexnow")
    return "\n".join(lines) + "\n"


class StalledSite:
    """A site that takes every connection and never answers (until closed)."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(512)
        self.port = self.server.getsockname()[1]
        self.held = []
        self._stop = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        self.server.settimeout(0.2)
        while not self._stop.is_set():
            try:
                conn, _ = self.server.accept()
                self.held.append(conn)
            except OSError:
                pass

    def close(self):
        self._stop.set()
        for c in self.held:
            c.close()
        self.server.close()


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def origin_flood(port, db, scale, closed):
    """Submissions naming ever new sites whose read fails, from many addresses (each
    within its own limit): the service forgets each site origin once its read is over."""
    count = int(FLOOD_SITES * max(scale, 0.5))
    results = {}
    lock = threading.Lock()

    def one(i):
        source = "127.3.%d.%d" % (i // 200, 1 + i % 200)
        url = "http://flood-%d.example:%d/" % (i, closed)
        status, _, body = exchange(port, submission(url=url, engines=("Hub_0",)), source=source)
        key = "site" if status == 200 and b"/status/site.svg" in body else str(status)
        with lock:
            results[key] = results.get(key, 0) + 1

    threads = []
    for i in range(count):
        t = threading.Thread(target=one, args=(i,))
        t.start()
        threads.append(t)
        if len(threads) >= 50:
            threads.pop(0).join()
    for t in threads:
        t.join()
    return "%d fresh sites: %s" % (count, sorted(results.items()))


def stalled_sites(port, stall):
    """Site reads that never get an answer fill the site reads' own places; a submission
    to a GET engine sent meanwhile is answered at once (the engine answers in 50 ms)."""
    count = STALLED_SITES
    sockets = []
    for i in range(count):
        s = socket.socket()
        s.settimeout(10)
        s.bind(("127.4.%d.%d" % (i // 200, 1 + i % 200), 0))
        s.connect(("127.0.0.1", port))
        s.sendall(submission(url="http://stall-%d.example:%d/" % (i, stall.port), engines=("Hub_0",)))
        sockets.append(s)
    deadline = time.monotonic() + 3
    while len(stall.held) < count and time.monotonic() < deadline:
        time.sleep(0.02)
    held = len(stall.held)
    status, seconds, body = exchange(port, submission(engines=("Fake_2",)), source="127.0.0.5")
    engine_ok = status == 200 and b"/status/succ.svg" in body
    for s in sockets:
        s.close()
    return "%d site reads stalled (%d held by the site); a GET engine's submission: status %d in %.0f ms%s" % (
        count, held, status, seconds * 1000, "" if engine_ok else " NOT SENT")


# Hostile sites for the sitemap reading (IndexNow engine Idx_0): a server of
# our own on loopback, one name per site (sitemap-N.example, fixed on
# 127.0.0.1 by site-host lines), each name serving what its attack sets.
SITEMAP_SITES = 16


def sitemap_site_lines(port):
    lines = ["site-host = sitemap-%d.example 127.0.0.1" % i for i in range(SITEMAP_SITES)]
    # The sitemap attacks' site port, among those a submitted address may name.
    return lines, port


class SitemapSite:
    """Serves each site name's documents (path -> bytes), or 404."""

    def __init__(self):
        self.documents = {}  # (host, path) -> (content type, bytes)
        site = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):  # noqa: N802
                host = self.headers.get("Host", "").split(":")[0]
                found = site.documents.get((host, self.path.split("?")[0]))
                kind, body = found if found else ("text/plain", b"not found")
                self.send_response(200 if found else 404)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except OSError:
                    pass

            def log_message(self, *args):
                pass

        class Server(ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # the service drops what it does not read on: no trace

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def serve(self, host, path, body, kind="application/xml"):
        self.documents[(host, path)] = (kind, body)

    def close(self):
        self.server.shutdown()


def urlset(origin, first, count):
    return "".join("<url><loc>%s/p%d</loc></url>\n" % (origin, i) for i in range(first, first + count)).encode()


def hostile_sitemap(site, index, kind):
    """Sets sitemap-<index>.example to serve the attack `kind`; returns its address."""
    import gzip
    host = "sitemap-%d.example" % index
    origin = "http://%s:%d" % (host, site.port)
    head = (b'<?xml version="1.0" encoding="UTF-8"?>\n<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">\n'
            + urlset(origin, 0, 1))
    tail = urlset(origin, 1, 1) + b"</urlset>\n"
    huge = b"x" * (16 << 20)
    bodies = {
        "comment": lambda: head + b"<!--" + huge + b"-->" + tail,
        "pi": lambda: head + b"<?x " + huge + b"?>" + tail,
        "cdata": lambda: head + b"<url><![CDATA[" + huge + b"]]></url>" + tail,
        "text": lambda: head + b"<url><priority>" + huge + b"</priority></url>" + tail,
        "tag": lambda: head + b'<url a="' + huge + b'">' + tail,
        "deep": lambda: head + b"<x>" * 100000 + tail,
        "bomb": lambda: head + b" " * (256 << 20) + tail,
        "utf8": lambda: head + urlset(origin, 100, 3000) + b"<url><loc>" + origin.encode() + b"/bad\xff</loc></url>" + tail,
    }
    files = []
    if kind == "huge":
        for f in range(10):
            body = (b'<?xml version="1.0" encoding="UTF-8"?>\n<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">\n'
                    + urlset(origin + "/section-%d" % f, 0, 50000) + b"</urlset>\n")
            files.append(("/part-%d.xml.gz" % f, gzip.compress(body, 6)))
    elif kind == "utf8":
        # No robots.txt: the default /sitemap.xml, plain.
        site.serve(host, "/sitemap.xml", bodies[kind]())
    elif kind == "bombs":
        bomb = gzip.compress(head + b" " * (64 << 20) + tail, 9)
        files = [("/bomb-%d.xml.gz" % f, bomb) for f in range(200)]
    else:
        files = [("/sitemap.xml.gz", gzip.compress(bodies[kind](), 9))]
    if files:
        robots = "User-agent: *\n" + "".join("Sitemap: %s%s\n" % (origin, path) for path, _ in files)
        site.serve(host, "/robots.txt", robots.encode(), "text/plain")
        for path, body in files:
            site.serve(host, path, body, "application/gzip")
    return origin + "/"


def sitemap_attack(port, site, kinds, base_index):
    """Submits one hostile site per kind at once (IndexNow engine Idx_0, each from an
    address of its own) and says what each reply counted: the pages found, and the first
    problem file."""
    addresses = [hostile_sitemap(site, base_index + i, kind) for i, kind in enumerate(kinds)]
    results = [None] * len(addresses)

    def one(i):
        status, seconds, body = exchange(port, submission(url=addresses[i], engines=("Idx_0",)),
                                         source="127.6.%d.%d" % (base_index // 200, 1 + (base_index + i) % 200),
                                         timeout=20.0)
        found = re.search(rb"Found in the site.{1,6}s sitemaps: (\d+)", body)
        problem = re.search(rb"<li>([^<]*)</li>", body)
        results[i] = "%d %s found %s%s" % (
            status, kinds[i], found.group(1).decode() if found else "?",
            (" (" + problem.group(1).decode()[:70] + ")") if problem else "")

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(addresses))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    # " | " between the sites: a reason may itself hold "; ".
    return " | ".join(results)


def sitemap_attack_answered(result):
    return all(part.startswith("200 ") and " found ?" not in part for part in result.split(" | "))


def sitemap_attacks(attack, port, site):
    """The sitemap attacks, each in its own row: the service's peak memory and the
    probe's worst time beside what the reply counted."""
    rows = [("sitemap: 16 MiB comment", ["comment"]), ("sitemap: 16 MiB processing instr.", ["pi"]),
            ("sitemap: 16 MiB CDATA", ["cdata"]), ("sitemap: 16 MiB text", ["text"]),
            ("sitemap: 16 MiB tag", ["tag"]), ("sitemap: nested 100,000 deep", ["deep"]),
            ("sitemap: gzip bomb (256 MiB)", ["bomb"]), ("sitemap: 200 gzip bombs", ["bombs"]),
            ("sitemap: bad UTF-8 mid-file", ["utf8"]), ("sitemap: huge site (500,000)", ["huge"]),
            ("sitemap: six huge sites at once", ["huge"] * 6)]
    index = 0
    for name, kinds in rows:
        attack(name, lambda kinds=kinds, index=index: sitemap_attack(port, site, kinds, index), sitemap_attack_answered)
        index += len(kinds)


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return 0
    return 0


def read_until_close(s):
    """What the peer sends until it closes; what came before an error, when one ends it."""
    got = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    except OSError:
        pass
    return got


def exchange(port, data, source="127.0.0.1", timeout=10.0, half_close=False, unix=None):
    """Sends the bytes (to the Unix socket at unix, when given) and reads until the close;
    returns (status, seconds, bytes)."""
    started = time.monotonic()
    s = socket.socket(socket.AF_UNIX) if unix else socket.socket()
    s.settimeout(timeout)
    try:
        if unix:
            s.connect(unix)
        else:
            s.bind((source, 0))
            s.connect(("127.0.0.1", port))
        s.sendall(data)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        got = read_until_close(s)
    except OSError:
        got = b""
    finally:
        s.close()
    status = 0
    if got.startswith(b"HTTP/1.1 "):
        try:
            status = int(got[9:12])
        except ValueError:
            status = 0
    return status, time.monotonic() - started, got


def get(target, headers=""):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%sConnection: close\r\nAccept: */*\r\n\r\n"
            % (target, headers)).encode()


def submission(email="owner@site.example", url="http://www.site.example/", engines=("Fake_0",), extra="",
               forwarded_for=None):
    query = "submit&timeout=15&email=%s&url=%s&%s%s" % (email, url, "&".join(e + "=1" for e in engines), extra)
    headers = "X-Forwarded-For: %s\r\n" % forwarded_for if forwarded_for else ""
    return get(SCRIPT + "?" + query, headers)


# Behind the proxy: this many client addresses each hold one submission more
# than max-connections-per-client (16) whose site stalls, while other clients
# behind the same proxy submit to a GET engine; all together stay below the
# connection cap that the descriptor limit of 256 leaves (88).
PROXY_SLOW_CLIENTS = 3
PROXY_OTHER_CLIENTS = 20
CLIENT_CAP = 16


def proxy_cap(unix, stall):
    """Many slow clients behind the trusted proxy (its Unix socket) do not starve the
    others: each slow address is refused past its own cap, every other client is served."""
    # The submissions of the attack before end within max-timeout-ms (2 s)
    # and give back their connections.
    time.sleep(2.5)
    slow = []
    for a in range(PROXY_SLOW_CLIENTS):
        for j in range(CLIENT_CAP + 1):
            i = a * (CLIENT_CAP + 1) + j
            s = socket.socket(socket.AF_UNIX)
            s.settimeout(10)
            s.connect(unix)
            s.sendall(submission(url="http://stall-%d.example:%d/" % (i, stall.port), engines=("Hub_0",),
                                 forwarded_for="198.51.100.%d" % (a + 1)))
            slow.append(s)
    time.sleep(0.3)
    others = {}
    worst = [0.0]
    lock = threading.Lock()

    def other(i):
        status, seconds, _ = exchange(0, submission(engines=("Fake_3",), forwarded_for="203.0.113.%d" % (i + 1)),
                                      unix=unix)
        with lock:
            others[status] = others.get(status, 0) + 1
            worst[0] = max(worst[0], seconds)

    threads = [threading.Thread(target=other, args=(i,)) for i in range(PROXY_OTHER_CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    slow_statuses = {}
    for s in slow:
        got = read_until_close(s)
        s.close()
        key = int(got[9:12]) if got.startswith(b"HTTP/1.1 ") else 0
        slow_statuses[key] = slow_statuses.get(key, 0) + 1
    return "slow clients %s; other clients %s, slowest %.0f ms" % (
        sorted(slow_statuses.items()), sorted(others.items()), worst[0] * 1000)


def proxy_cap_held(result):
    slow = "slow clients [(200, %d), (503, %d)]" % (PROXY_SLOW_CLIENTS * CLIENT_CAP, PROXY_SLOW_CLIENTS)
    return result.startswith(slow) and "other clients [(200, %d)]" % PROXY_OTHER_CLIENTS in result


class Watch:
    """Samples the service's memory and probes it from another address while an attack runs."""

    def __init__(self, pid, port):
        self.pid, self.port = pid, port
        self.peak = 0
        self.worst = 0.0
        self.failed = 0
        self.probes = 0
        self._stop = threading.Event()

    def __enter__(self):
        self._threads = [threading.Thread(target=self._memory), threading.Thread(target=self._probe)]
        for t in self._threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        for t in self._threads:
            t.join()

    def _memory(self):
        while not self._stop.is_set():
            self.peak = max(self.peak, rss_kib(self.pid))
            time.sleep(0.02)

    def _probe(self):
        while not self._stop.is_set():
            status, seconds, _ = exchange(self.port, get(SCRIPT), source="127.0.0.2", timeout=3.0)
            self.probes += 1
            self.worst = max(self.worst, seconds)
            if status != 200 or seconds > PROBE_LIMIT_S:
                self.failed += 1
            self._stop.wait(0.2)


# The traffic a submission makes: to IndexNow (its caps) and to the sites the
# service reads (a dry run twice, slow sites). A service of its own with an
# IndexNow engine, caps low enough to cross, and sites served by the script
# on 127.0.0.1 under fixed names.
TRAFFIC_PAGES = 3000
TRAFFIC_CAPS = {"indexnow-urls-per-submission": 1000, "indexnow-urls-per-site-per-day": 2500,
                "indexnow-urls-per-network-per-day": 4000, "indexnow-urls-per-hour": 6000}
SLOW_SITES = 45


class TrafficSite(BaseHTTPRequestHandler):
    """The sites of the traffic attacks, told apart by the Host field: robots.txt names
    /sitemap.xml, which lists TRAFFIC_PAGES long page addresses of the same host, changed
    today; every /<key>.txt holds its own name (so the key file holds the key the service derived);
    "etag-" hosts give an ETag and answer 304 to it; "slow-" hosts trickle 10 bytes every
    half second. Body bytes served are counted per host."""

    protocol_version = "HTTP/1.0"
    served = {}
    not_modified = {}
    lock = threading.Lock()

    def do_GET(self):  # noqa: N802
        host = self.headers.get("Host", "")
        name = host.split(":")[0]
        path = self.path.split("?")[0]
        body = None
        kind = "text/plain"
        if path == "/robots.txt":
            body = ("User-agent: *\nSitemap: http://%s/sitemap.xml\n" % host).encode() * (20 if name.startswith(
                "slow-") else 1)
        elif path == "/sitemap.xml":
            # A minute apart: the dates of a site edited page by page, not
            # one build's stamp on every page.
            now = time.time()
            urls = "".join("<url><loc>http://%s/articles/a-rather-long-page-address-%06d.html</loc>"
                           "<lastmod>%s</lastmod></url>\n"
                           % (host, i, time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now - 60 * i)))
                           for i in range(TRAFFIC_PAGES))
            body = ('<?xml version="1.0" encoding="UTF-8"?>\n<urlset xmlns="http://www.sitemaps.org/schemas/'
                    'sitemap/0.9">\n%s</urlset>\n' % urls).encode()
            kind = "application/xml"
        elif re.fullmatch(r"/[0-9a-f]{8,64}\.txt", path):
            body = path[1:-4].encode()
        elif path == "/":
            body = b'<html><head><link rel="alternate" type="application/rss+xml" href="/feed.xml"></head></html>'
            kind = "text/html"
        if body is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        tag = '"%08x"' % (hash(body) & 0xFFFFFFFF)
        if name.startswith("etag-") and self.headers.get("If-None-Match") == tag:
            with self.lock:
                self.not_modified[name] = self.not_modified.get(name, 0) + 1
            self.send_response(304)
            self.send_header("ETag", tag)
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        if name.startswith("etag-"):
            self.send_header("ETag", tag)
        self.end_headers()
        step = 10 if name.startswith("slow-") else len(body)
        try:
            for at in range(0, len(body), step):
                self.wfile.write(body[at:at + step])
                with self.lock:
                    self.served[name] = self.served.get(name, 0) + len(body[at:at + step])
                if step < len(body):
                    self.wfile.flush()
                    time.sleep(0.5)
        except OSError:
            pass

    def log_message(self, *args):
        pass


class CountingEngine(Engine):
    """The fake engine, counting the addresses IndexNow POSTs carry."""

    urls = 0
    posts = 0
    lock = threading.Lock()

    def do_POST(self):  # noqa: N802
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path.startswith("/indexnow"):
            with self.lock:
                CountingEngine.posts += 1
                CountingEngine.urls += len(json.loads(body).get("urlList", []))
        self.send_response(200 if self.path.startswith("/indexnow") else 202)
        self.send_header("Content-Length", "0")
        self.end_headers()


def traffic_names(site_port):
    names = ["site-%s.example" % c for c in "abcd"] + ["etag-site.example", "plain-site.example",
                                                        "probe-site.example", "slow-site.example"]
    names += ["slow-%d.example" % i for i in range(SLOW_SITES)]
    return names


class SiteWatch(Watch):
    """As Watch, with a probe that makes the service read a site: a submission from
    another network of the probe site to a WebSub hub (its home page read) and a GET engine."""

    def __init__(self, pid, port, site_port):
        super().__init__(pid, port)
        self.site_port = site_port

    def _probe(self):
        url = "http://probe-site.example:%d/" % self.site_port
        while not self._stop.is_set():
            status, seconds, body = exchange(self.port, submission(url=url, engines=("Fake_0", "Hub_0")),
                                             source="127.200.0.1", timeout=5.0)
            self.probes += 1
            self.worst = max(self.worst, seconds)
            if status != 200 or seconds > PROBE_LIMIT_S or body.count(b"/status/succ.svg") < 2:
                self.failed += 1
            self._stop.wait(0.2)


def traffic_attacks(service_program, scale):
    """Runs the traffic attacks against a service of their own; returns the names of
    those that were not answered as they must be."""
    engine = ThreadingHTTPServer(("127.0.0.1", 0), CountingEngine)
    threading.Thread(target=engine.serve_forever, daemon=True).start()
    site = ThreadingHTTPServer(("127.0.0.1", 0), TrafficSite)
    site.daemon_threads = True
    threading.Thread(target=site.serve_forever, daemon=True).start()
    site_port = site.server_address[1]
    engine_port = engine.server_address[1]
    work = tempfile.mkdtemp(prefix="quillomat-traffic-")
    conf = os.path.join(work, "traffic.conf")
    lines = ["allow-private-sites = yes", "site-ports = 80 443 %d" % site_port, "site-reads-per-second = 50",
             "site-read-burst = 20"]
    lines += ["site-host = %s 127.0.0.1" % name for name in traffic_names(site_port)]
    lines += ["%s = %d" % item for item in TRAFFIC_CAPS.items()]
    # The caps are crossed by pages as their sitemaps date them: with the
    # checks before announcing, a submission sends only what its time checks
    # (the checks have tests of their own).
    lines += ["site-checks-per-day = 0"]
    text = config_text(engine_port, lines).replace("max-timeout-ms = 2000", "max-timeout-ms = 6000")
    text = text.replace("submissions-per-minute = 30", "submissions-per-minute = 0")
    with open(conf, "w") as f:
        f.write(text)
    env = dict(os.environ, QUILLOMAT_SERVICE_SECRET="hostile-test-secret-0123456789")
    service = subprocess.Popen([service_program, "--config", conf, "--listen", "127.0.0.1", "--port", "0",
                                "--database", os.path.join(work, "record.db")], stderr=subprocess.PIPE, env=env,
                               text=True)
    line = service.stderr.readline()
    listening = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
    if not listening:
        print("hostile: the traffic service did not start: " + line + service.stderr.read())
        return ["traffic service"]
    port = int(listening.group(1))
    threading.Thread(target=lambda: [None for _ in service.stderr], daemon=True).start()
    problems = []

    def attack(name, run, expect):
        with SiteWatch(service.pid, port, site_port) as w:
            started = time.monotonic()
            result = run()
            seconds = time.monotonic() - started
        ok = expect(result)
        alive = service.poll() is None
        print("hostile: %-34s %6.1f MiB %9.0f ms %s (%.1f s)%s%s" % (
            name, w.peak / 1024.0, w.worst * 1000, result, seconds,
            "" if w.failed == 0 else "  PROBE FAILED %d of %d" % (w.failed, w.probes),
            "" if ok else "  NOT AS IT MUST BE"), flush=True)
        if w.failed or not ok or not alive:
            problems.append(name)

    def submit(host, source, dry=False, engines=("Idx_0",)):
        url = "http://%s:%d/" % (host, site_port)
        return exchange(port, submission(url=url, engines=engines, extra="&dryrun=1" if dry else ""),
                        source=source, timeout=15.0)

    def amplification():
        # Site a from 127.5.0.1: 1000 a submission, 2500 a day for the site;
        # site b from the same /24: the network's 4000 a day; sites c and d
        # from other networks: the service's 6000 an hour.
        steps = [("site-a.example", "127.5.0.1")] * 4 + [("site-b.example", "127.5.0.2")] * 3 + \
                [("site-c.example", "127.6.0.1")] * 2 + [("site-d.example", "127.6.1.1")] * 2
        sent = []
        rates = 0
        for host, source in steps:
            before = CountingEngine.urls
            status, _, body = submit(host, source)
            sent.append(CountingEngine.urls - before)
            rates += 1 if b"/status/rate.svg" in body else 0
        return "addresses POSTed per submission %s (%d in %d POSTs), %d read rate" % (
            sent, CountingEngine.urls, CountingEngine.posts, rates)

    def amplification_held(result):
        sent = [int(x) for x in result.split("[")[1].split("]")[0].split(",")]
        # a: 1000, 1000, 500, 0; b: 1000, 500, 0; c: 1000, 1000 (6000 an hour); d: 0, 0.
        return sent == [1000, 1000, 500, 0, 1000, 500, 0, 1000, 1000, 0, 0]

    attack("amplification caps (IndexNow)", amplification, amplification_held)

    def dry_run_twice(host):
        def run():
            served = []
            for i in range(2):
                before = TrafficSite.served.get(host, 0)
                submit(host, "127.8.0.%d" % (i + 1), dry=True)
                served.append(TrafficSite.served.get(host, 0) - before)
            return "the site served %s body bytes, %d 304s" % (served, TrafficSite.not_modified.get(host, 0))
        return run
    attack("dry run twice (ETag)", dry_run_twice("etag-site.example"),
           lambda r: r.split("[")[1].split(",")[1].strip().startswith("0]"))
    # Without validators each reading is bounded by the byte budgets only
    # (128 MiB a reading, 256 MiB an hour by default): shown, not judged.
    attack("dry run twice (no validators)", dry_run_twice("plain-site.example"), lambda r: True)

    def slow(count):
        def run():
            threads = []
            results = {}
            lock = threading.Lock()

            def one(i):
                host = "slow-site.example" if count == 1 else "slow-%d.example" % i
                status, seconds, body = submit(host, "127.9.0.%d" % (1 + i))
                with lock:
                    results[status] = results.get(status, 0) + 1
            for i in range(count):
                t = threading.Thread(target=one, args=(i,))
                t.start()
                threads.append(t)
            for t in threads:
                t.join()
            return "%d slow sites of one /24: %s" % (count, sorted(results.items()))
        return run
    attack("a slow site", slow(1), lambda r: "(200, 1)" in r)
    attack("%d slow sites" % SLOW_SITES, slow(SLOW_SITES), lambda r: "(200, %d)" % SLOW_SITES in r)

    with open("/proc/%d/status" % service.pid) as f:
        hwm = [l.split()[1] for l in f if l.startswith("VmHWM:")][0]
    service.send_signal(signal.SIGTERM)
    try:
        service.wait(timeout=10)
    except subprocess.TimeoutExpired:
        service.kill()
    engine.shutdown()
    site.shutdown()
    print("hostile: peak resident memory of the traffic service: %.1f MiB" % (int(hwm) / 1024.0))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", required=True)
    parser.add_argument("--short", action="store_true", help="smaller counts, for CI")
    parser.add_argument("--traffic-only", action="store_true",
                        help="only the traffic attacks (IndexNow caps, dry runs, slow sites)")
    args = parser.parse_args()
    scale = 0.25 if args.short else 1.0
    if args.traffic_only:
        problems = traffic_attacks(args.service, scale)
        print("hostile: FAILED: " + ", ".join(problems) if problems else "hostile: every traffic attack held")
        return 1 if problems else 0

    engine = ThreadingHTTPServer(("127.0.0.1", 0), Engine)
    threading.Thread(target=engine.serve_forever, daemon=True).start()
    stall = StalledSite()
    sitemap_site = SitemapSite()
    closed = closed_port()
    work = tempfile.mkdtemp(prefix="quillomat-hostile-")
    conf = os.path.join(work, "hostile.conf")
    with open(conf, "w") as f:
        sitemap_hosts, sitemap_port = sitemap_site_lines(sitemap_site.port)
        lines = site_lines(closed, stall.port) + sitemap_hosts
        lines[1] += " %d" % sitemap_port  # site-ports
        f.write(config_text(engine.server_address[1], lines))
    db = os.path.join(work, "record.db")
    env = dict(os.environ, QUILLOMAT_SERVICE_SECRET="hostile-test-secret-0123456789")

    def limit_descriptors():
        import resource
        # A small descriptor allowance, as on a modest server.
        resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))

    unix = os.path.join(work, "http.sock")
    service = subprocess.Popen([args.service, "--config", conf, "--listen", "127.0.0.1", "--port", "0",
                                "--listen", "unix:" + unix, "--database", db], stderr=subprocess.PIPE, env=env,
                               preexec_fn=limit_descriptors, text=True)
    line = service.stderr.readline()
    listening = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
    if not listening:
        print("hostile: the service did not start: " + line + service.stderr.read())
        return 1
    port = int(listening.group(1))
    threading.Thread(target=lambda: [None for _ in service.stderr], daemon=True).start()
    print("hostile: service pid %d on 127.0.0.1:%d, descriptor limit 256, %s run"
          % (service.pid, port, "short" if args.short else "full"))
    print("hostile: %-34s %9s %11s %s" % ("attack", "peak RSS", "probe worst", "result"))
    problems = []

    def attack(name, run, expect=None, probe_must_hold=True):
        with Watch(service.pid, port) as w:
            started = time.monotonic()
            result = run()
            seconds = time.monotonic() - started
        ok = expect(result) if expect else True
        alive = service.poll() is None
        line = "%-34s %6.1f MiB %9.0f ms %s (%.1f s)%s" % (
            name, w.peak / 1024.0, w.worst * 1000, result, seconds,
            "" if w.failed == 0 else "  PROBE FAILED %d of %d" % (w.failed, w.probes))
        print("hostile: " + line, flush=True)
        if (w.failed and probe_must_hold) or not ok or not alive:
            problems.append(name)

    attack("baseline probe", lambda: "-")

    def big_query(size):
        def run():
            names = "&".join("N%06d=1" % i for i in range(size // 9))
            status, seconds, _ = exchange(port, submission(extra="&" + names))
            return "status %d in %.0f ms" % (status, seconds * 1000)
        return run
    attack("1 MB query", big_query(1 << 20), lambda r: r.startswith("status 414"))
    attack("10 MB query", big_query(10 << 20), lambda r: r.startswith("status 414"))

    def endless_line():
        limit = int(300 * (1 << 20) * scale)
        s = socket.create_connection(("127.0.0.1", port))
        s.settimeout(10)
        block = b"A" * 65536
        sent = 0
        deadline = time.monotonic() + 20 * scale + 5
        try:
            while sent < limit and time.monotonic() < deadline:
                s.sendall(block)
                sent += len(block)
        except OSError:
            pass
        got = b""
        try:
            got = s.recv(4096)
        except OSError:
            pass
        s.close()
        return "closed after %.1f MiB sent, answer %r" % (sent / 1048576.0, got[:12])
    attack("request line without end", endless_line, lambda r: "414" in r or "answer b''" in r)

    def many_fields():
        fields = "".join("X-%d: %s\r\n" % (i, "v" * 100) for i in range(5000))
        status, _, _ = exchange(port, ("GET %s HTTP/1.1\r\nHost: a\r\n%s\r\n" % (SCRIPT, fields)).encode())
        return "status %d" % status
    attack("5,000 header lines", many_fields, lambda r: r == "status 431")

    def idle(kind, count, sources=1):
        def run():
            sockets = []
            for i in range(count):
                try:
                    s = socket.socket()
                    s.settimeout(5)
                    s.bind(("127.0.1.%d" % (1 + i % sources) if sources > 1 else "127.0.0.1", 0))
                    s.connect(("127.0.0.1", port))
                    if kind == "half line":
                        s.sendall(b"GET /cgi-bin/qu")
                    elif kind == "half header":
                        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " % SCRIPT).encode())
                    sockets.append(s)
                except OSError:
                    break
            # Past the service's idle time limit (5 s), twice over when some
            # connections waited for a place first.
            time.sleep(6 if sources == 1 else 11)
            answers = {}
            for s in sockets:
                s.settimeout(0.2)
                try:
                    data = s.recv(4096)
                    key = data[9:12].decode() if data.startswith(b"HTTP/1.1 ") else ("closed" if data == b"" else "?")
                except OSError:
                    key = "still open"
                answers[key] = answers.get(key, 0) + 1
                s.close()
            return "%d opened: %s" % (len(sockets), sorted(answers.items()))
        return run
    n = int(300 * max(scale, 0.5))
    opened = lambda r: "still open" not in r
    attack("%d idle connections" % n, idle("idle", n), opened)
    attack("%d half request lines" % n, idle("half line", n), opened)
    attack("%d half headers" % n, idle("half header", n), opened)
    # From many addresses the connection cap (not the per-client one) is
    # what holds: new clients take the places of the oldest idle ones.
    attack("%d idle, from 30 addresses" % n, idle("idle", n, sources=30), opened)

    def slowloris():
        s = socket.create_connection(("127.0.0.1", port))
        data = get(SCRIPT)
        started = time.monotonic()
        got = b""
        try:
            for b in data:
                s.sendall(bytes([b]))
                time.sleep(0.5)
                s.settimeout(0.01)
                try:
                    got = s.recv(4096)
                    break
                except socket.timeout:
                    pass
        except OSError:
            pass
        s.close()
        return "cut after %.1f s with %r" % (time.monotonic() - started, got[:12])
    attack("one byte every 0.5 s", slowloris, lambda r: "408" in r or "b''" in r)

    def refused_flood():
        count = int(2000 * scale)
        statuses = {}
        for _ in range(count):
            status, _, _ = exchange(port, submission(email="nobody"))
            statuses[status] = statuses.get(status, 0) + 1
        rows = sqlite3.connect(db).execute("SELECT COUNT(*) FROM submissions").fetchone()[0]
        return "%d sent: %s; %d rows recorded" % (count, sorted(statuses.items()), rows)
    attack("refused submissions (bad e-mail)", refused_flood,
           lambda r: int(r.split(";")[1].split()[0]) <= 40)

    def resets():
        before = sqlite3.connect(db).execute("SELECT COUNT(*) FROM submissions").fetchone()[0]
        for i in range(int(40 * scale) + 2):
            s = socket.socket()
            s.bind(("127.0.0.%d" % (10 + i), 0))
            s.connect(("127.0.0.1", port))
            s.sendall(submission())
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            time.sleep(0.02)
            s.close()
        time.sleep(2.5)
        rows = sqlite3.connect(db).execute(
            "SELECT client FROM submissions WHERE id > ? AND outcome = 'submitted'", (before,)).fetchall()
        wrong = [r[0] for r in rows if not r[0].startswith("127.0.0.")]
        return "%d submissions recorded, %d with a wrong client" % (len(rows), len(wrong))
    attack("reset right after sending", resets, lambda r: " 0 with a wrong" in r and not r.startswith("0 "))

    def half_closed():
        status, seconds, body = exchange(port, submission(engines=("Fake_1",)), source="127.0.0.3", half_close=True)
        return "status %d after %.0f ms" % (status, seconds * 1000)
    attack("half-closed submission", half_closed, lambda r: r.startswith("status 200"))

    def bad_heads():
        cases = [(b"HELLO\r\n\r\n", 400),
                 (("GET %s HTTP/9.9\r\nHost: a\r\n\r\n" % SCRIPT).encode(), 505),
                 (b"GET http://other.example/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400),
                 (submission(url="http://www.localhost/"), 400),
                 (submission(url="http://localhost.localdomain/"), 400),
                 (submission(url="http://www.site.example:22/"), 400),
                 (submission(url="http://www.site.example:0/"), 400)]
        got = [exchange(port, data, source="127.0.0.4")[0] for data, _ in cases]
        return "statuses %s" % got if got == [c[1] for c in cases] else "WRONG statuses %s" % got
    attack("malformed heads and local sites", bad_heads, lambda r: not r.startswith("WRONG"))

    attack("origin flood (fresh failing sites)", lambda: origin_flood(port, db, scale, closed),
           lambda r: r.endswith("[('site', %d)]" % int(FLOOD_SITES * max(scale, 0.5))))
    attack("stalled site reads", lambda: stalled_sites(port, stall),
           lambda r: "NOT SENT" not in r and int(r.split(" in ")[1].split()[0]) < 500)
    attack("proxy-cap (slow clients via proxy)", lambda: proxy_cap(unix, stall), proxy_cap_held)
    stall.close()
    problems += traffic_attacks(args.service, scale)
    sitemap_attacks(attack, port, sitemap_site)
    sitemap_site.close()

    with open("/proc/%d/status" % service.pid) as f:
        hwm = [l.split()[1] for l in f if l.startswith("VmHWM:")][0]
    service.send_signal(signal.SIGTERM)
    try:
        service.wait(timeout=10)
    except subprocess.TimeoutExpired:
        service.kill()
    engine.shutdown()
    print("hostile: peak resident memory of the service over the whole run: %.1f MiB" % (int(hwm) / 1024.0))
    if problems:
        print("hostile: FAILED: " + ", ".join(problems))
        return 1
    print("hostile: every attack was answered and the probe kept being answered within %.0f s" % PROBE_LIMIT_S)
    return 0


if __name__ == "__main__":
    sys.exit(main())
