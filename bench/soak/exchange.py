"""One HTTP exchange with the server over a raw socket, one connection per
request (Connection: close), as KavrixClient talks to it.

A raw socket rather than http.client because the soak must also misbehave:
stop part-way through a body, or close without reading the reply. Every
exchange ends in an Outcome whose label is what the tables count:

  "status N"        HTTP 200 with the inference JSON, "status" N
  "OK"              HTTP 200 "OK" from /CheckRun
  "HTTP N"          any other reply (N is the HTTP status)
  "bad reply"       HTTP 200 whose body is not what the route answers
  "connect failed"  no connection
  "reset sending"   the connection broke before the request was complete and
                    no reply came
  "lost"            the request was complete but no complete reply came
                    (closed, reset, cut short or timed out)
  "gave up"         the client closed on purpose, as asked
"""
import json
import select
import socket
from dataclasses import dataclass
from typing import Optional

BOUNDARY = "kavrixsoak7f3a9c"
SEND_CHUNK = 1024 * 1024


@dataclass
class Outcome:
    label: str
    status: Optional[int] = None  # the inference JSON's "status"
    plate: Optional[str] = None   # the first plate's text ("" when none)
    detail: str = ""              # why a request was lost or broke


def inference_request(port, payload):
    """The request as a list of buffers: the image part is payload, itself a
    list of buffers, sent as they are."""
    part_head = (f"--{BOUNDARY}\r\n"
                 'Content-Disposition: form-data; name="image"; filename="image"\r\n'
                 "Content-Type: application/octet-stream\r\n\r\n").encode()
    tail = f"\r\n--{BOUNDARY}--\r\n".encode()
    length = len(part_head) + sum(len(p) for p in payload) + len(tail)
    head = (f"POST /ImageInference HTTP/1.1\r\nHost: localhost:{port}\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
            f"Content-Length: {length}\r\nConnection: close\r\n\r\n").encode()
    return [head + part_head, *payload, tail]


def empty_post(port, path):
    return [f"POST {path} HTTP/1.1\r\nHost: localhost:{port}\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n".encode()]


def exchange(port, request, timeout, mode="read", cut_at=None):
    """Sends request (a list of buffers) on a new connection.

    mode "read": send everything and read the reply. "close": send everything
    and close without reading. "cut": send the first cut_at bytes and close.
    """
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    except OSError as e:
        return Outcome("connect failed", detail=str(e))
    with sock:
        limit = cut_at if mode == "cut" else None
        try:
            complete = send(sock, request, limit)
        except OSError as e:
            # A server that refuses a body it will not take may answer and
            # close before reading it all; its reply can still be waiting.
            if mode != "read":
                return Outcome("gave up")
            return read_reply(sock, early=True) or Outcome("reset sending", detail=str(e))
        if mode != "read":
            return Outcome("gave up")
        if not complete:
            # The server answered before the body was all sent.
            return read_reply(sock, early=True) or Outcome("reset sending", detail="closed early")
        return read_reply(sock) or Outcome("lost", detail="no reply")


def send(sock, request, limit):
    """Sends the buffers, at most limit bytes when given. Returns False when
    the server answered (or closed) before everything was sent."""
    left = limit
    for buf in request:
        view = memoryview(buf)
        for i in range(0, len(view), SEND_CHUNK):
            piece = view[i:i + SEND_CHUNK]
            if left is not None:
                piece = piece[:left]
                left -= len(piece)
            if readable(sock):
                return False
            sock.sendall(piece)
            if left == 0:
                return True
    return True


def readable(sock):
    r, _, _ = select.select([sock], [], [], 0)
    return bool(r)


def read_reply(sock, early=False):
    """Reads and classifies one reply. None when no reply at all came and
    early is set (the caller decides what that means); a lost Outcome when
    a reply was cut short or did not come in time."""
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
            if reply_complete(data):
                break
    except socket.timeout:
        return Outcome("lost", detail=f"timed out after {len(data)} bytes of reply")
    except OSError as e:
        if not data and early:
            return None
        if not reply_complete(data):
            return Outcome("lost", detail=f"{e} after {len(data)} bytes of reply")
    if not data:
        return None if early else Outcome("lost", detail="closed without a reply")
    if not reply_complete(data):
        return Outcome("lost", detail=f"reply cut short at {len(data)} bytes")
    return classify(data)


def split_reply(data):
    """(http status, headers dict, body) or None while the head is incomplete."""
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return None
    lines = data[:end].decode("latin-1").split("\r\n")
    try:
        code = int(lines[0].split()[1])
    except (IndexError, ValueError):
        code = 0
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return code, headers, data[end + 4:]


def reply_complete(data):
    parts = split_reply(data)
    if parts is None:
        return False
    _, headers, body = parts
    try:
        return len(body) >= int(headers.get("content-length", "0"))
    except ValueError:
        return False


def classify(data):
    code, headers, body = split_reply(data)
    body = body[:int(headers.get("content-length", "0") or 0)]
    if code != 200:
        return Outcome(f"HTTP {code}")
    if body == b"OK":
        return Outcome("OK")
    try:
        reply = json.loads(body)
        status = int(reply["status"])
    except (ValueError, KeyError, TypeError):
        return Outcome("bad reply", detail=body[:80].decode("latin-1"))
    plates = (reply.get("result") or {}).get("plates") or []
    plate = plates[0].get("text", "") if plates else ""
    return Outcome(f"status {status}", status=status, plate=plate)
