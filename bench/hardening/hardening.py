#!/usr/bin/env python3
"""What the server's guards against hostile clients cost and save, printed as
figures: one or two server builds in one run, the second (--baseline) an
older build to compare with, each started on a free loopback port and
stopped at the end. See bench/README.md, "Hostile clients".

  bench/hardening/hardening.py [--server BIN] [--baseline BIN] [--photo JPG]

Each server runs with the real engine beside its binary, the region template
"br" and a queue of 200 jobs. Rows:
  burst      non-blocking connects at once (64, 256, 256): how many were not
             connected within 0.9 s (a full listen backlog costs a 1 s SYN
             retransmit)
  gzip       a 200 MB run of zeros gzipped to ~200 KB, posted with
             Content-Encoding: gzip: the reply, and what it added to the
             server's peak memory
  hung up    150 uploads of the photo whose clients close at once after
             sending: the engine CPU the server spent on them, and how long
             a /CheckRun right after waited
  uploads    15 concurrent 31 MiB uploads: the server's peak memory
"""
import argparse
import gzip
import json
import os
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK_RUN = b"POST /CheckRun HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_of(pid, key):
    """A /proc/PID/status figure in MB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) >> 10
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Server:
    def __init__(self, binary, folder):
        self.port = free_port()
        config = os.path.join(folder, "server-%d.json" % self.port)
        with open(config, "w") as f:
            json.dump({"versionKVS": 1, "plateTemplates": ["br"], "port": self.port,
                       "maxImagesInQueue": 200}, f)
        self.process = subprocess.Popen([binary, config], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not self.answers():
            time.sleep(0.1)

    def answers(self, timeout=2):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
                s.sendall(CHECK_RUN)
                return s.recv(100).startswith(b"HTTP/1.1 200")
        except OSError:
            return False

    def stop(self):
        self.process.kill()
        self.process.wait()


def burst(port, n):
    socks = []
    start = time.monotonic()
    for _ in range(n):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        socks.append(s)
    pending = set(socks)
    while pending and time.monotonic() - start < 0.9:
        _, writable, _ = select.select([], list(pending), [], 0.05)
        pending.difference_update(writable)
    for s in socks:
        s.close()
    return len(pending)


def gzip_bomb(server):
    body = gzip.compress(b"\0" * (200 << 20), 9)
    before = status_of(server.process.pid, "VmRSS")
    with socket.create_connection(("127.0.0.1", server.port)) as s:
        s.sendall(b"POST /CheckRun HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Encoding: gzip\r\n"
                  b"Content-Length: %d\r\n\r\n" % len(body) + body)
        reply = s.recv(200).split(b"\r\n")[0].decode()
    time.sleep(0.5)
    return len(body) >> 10, status_of(server.process.pid, "VmHWM") - before, reply


def form(content):
    body = (b"--B\r\nContent-Disposition: form-data; name=\"image\"; filename=\"f\"\r\n\r\n" + content +
            b"\r\n--B--\r\n")
    return (b"POST /ImageInference HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
            b"Content-Type: multipart/form-data; boundary=B\r\nContent-Length: %d\r\n\r\n" % len(body) + body)


def hung_up(server, photo, n=150):
    pid = server.process.pid
    before = cpu_seconds(pid)
    request = form(photo)
    socks = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", server.port))
        s.sendall(request)
        socks.append(s)
    for s in socks:
        s.close()
    start = time.monotonic()
    server.answers(timeout=600)
    waited = time.monotonic() - start
    last = cpu_seconds(pid)
    while True:  # until the server is idle again
        time.sleep(1)
        now = cpu_seconds(pid)
        if now - last < 0.05:
            break
        last = now
    return cpu_seconds(pid) - before, waited


def concurrent_uploads(server, n=15, size=31 << 20):
    request = form(b"x" * size)

    def one():
        with socket.create_connection(("127.0.0.1", server.port)) as s:
            s.sendall(request)
            while s.recv(65536):
                pass

    threads = [threading.Thread(target=one) for _ in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return status_of(server.process.pid, "VmHWM")


def measure(name, binary, photo, folder):
    server = Server(binary, folder)
    if not server.answers():
        server.stop()
        sys.exit("hardening: %s did not start" % binary)
    try:
        bursts = [burst(server.port, n) for n in (64, 256, 256)]
        print("%-9s burst      not connected within 0.9 s (64, 256, 256): %s" % (name, bursts), flush=True)
        kb, grown, reply = gzip_bomb(server)
        print("%-9s gzip       %d KB body: %s, peak memory +%d MB" % (name, kb, reply, grown), flush=True)
        cpu, waited = hung_up(server, photo)
        print("%-9s hung up    150 uploads: %.1f s engine CPU, /CheckRun waited %.2f s" % (name, cpu, waited),
              flush=True)
        print("%-9s uploads    15 x 31 MiB at once: peak memory %d MB" % (name, concurrent_uploads(server)),
              flush=True)
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", default=os.path.join(REPO, "build", "bin", "KavrixServer"))
    parser.add_argument("--baseline", help="an older KavrixServer to measure in the same run")
    parser.add_argument("--photo", default=os.path.join(REPO, "..", "shared", "data", "plates", "br",
                                                        "AYO9034.jpg"))
    args = parser.parse_args()
    with open(args.photo, "rb") as f:
        photo = f.read()
    with tempfile.TemporaryDirectory() as folder:
        if args.baseline:
            measure("baseline", args.baseline, photo, folder)
        measure("server", args.server, photo, folder)


if __name__ == "__main__":
    main()
