"""What the soak uploads: a fixed sample of labelled photos, broken images and
large junk.

Everything is made once, before the traffic starts. Large bodies are views of
one shared junk buffer, so a 60 MB upload costs the client no copy and the
client's own memory stays flat. Shared read-only by all worker threads.
"""
import os
import struct
import zlib
from pathlib import Path

MiB = 1024 * 1024

# Random bytes carry no image signature, so no decoder can take them; one
# buffer this large serves every large upload as a view. Its first byte is
# set to 0, which no image format starts with: about one run in 20,000 would
# otherwise start "BM" or "P1"-"P6", whose random header then claims an image
# over the pixel limit (status 12, where the run expects 11).
JUNK_BYTES = 64 * MiB


class Payloads:
    def __init__(self, data_dir, per_region):
        self.photos = sample_photos(Path(data_dir), per_region)
        if not self.photos:
            raise SystemExit(f"soak: no photos under {data_dir}")
        junk = bytearray(os.urandom(JUNK_BYTES))
        junk[0] = 0
        self.junk = memoryview(junk)
        self.png_huge = png_claiming(100_000, 100_000)


def sample_photos(data_dir, per_region):
    """[(name, bytes)]: per_region photos of each region, spread evenly over
    the region's photos in file-name order, so every run sends the same ones."""
    photos = []
    for region in sorted(p for p in data_dir.iterdir() if p.is_dir()):
        files = sorted(region.glob("*.jpg"))
        if not files:
            continue
        step = max(1, len(files) // per_region)
        for f in files[::step][:per_region]:
            photos.append((f"{region.name}/{f.name}", f.read_bytes()))
    return photos


def png_claiming(width, height):
    """A PNG whose header claims width x height pixels but whose data is one
    empty row: a decoder that trusts the header allocates width*height*3."""
    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(b"\x00")) + chunk(b"IEND", b""))


def junk_pieces(junk, size):
    """size bytes of junk as a list of views (repeating the buffer if needed)."""
    pieces = []
    while size > 0:
        n = min(size, len(junk))
        pieces.append(junk[:n])
        size -= n
    return pieces
