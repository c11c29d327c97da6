#!/usr/bin/env python3
"""Makes seeds for api_flow_fuzz from the committed captures.

Each TCP or UDP flow of tests/captures/*.pcap becomes one seed file
fuzz/corpus/api_flow_fuzz/<capture>-<n>: an options byte (bit 0 UDP), then a
2-byte header (bit 15 server-to-client, bits 0-14 length) and the payload of
each packet in capture order, retransmissions dropped, at most 4 KiB in all.

    fuzz/make_seeds.py
"""
import os
import struct
import sys

MAX_SEED_BYTES = 4096
MAX_RECORD = 0x7FFF
ETHERNET = 1
here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)


def packets(path):
    with open(path, "rb") as f:
        data = f.read()
    magic = data[:4]
    endian = "<" if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">"
    linktype = struct.unpack(endian + "I", data[20:24])[0]
    if linktype != ETHERNET:
        raise SystemExit(f"{path}: only Ethernet captures are read here")
    pos = 24
    while pos + 16 <= len(data):
        caplen = struct.unpack(endian + "I", data[pos + 8:pos + 12])[0]
        yield data[pos + 16:pos + 16 + caplen]
        pos += 16 + caplen


def decode(frame):
    """(proto, src, dst, seq, payload) of an IPv4 TCP/UDP frame, else None."""
    if len(frame) < 34 or frame[12:14] != b"\x08\x00":
        return None
    ip = frame[14:]
    ihl = (ip[0] & 0x0F) * 4
    total = struct.unpack(">H", ip[2:4])[0]
    proto = ip[9]
    src, dst = ip[12:16], ip[16:20]
    l4 = ip[ihl:total]
    if proto == 6 and len(l4) >= 20:
        offset = (l4[12] >> 4) * 4
        return proto, (src, l4[0:2]), (dst, l4[2:4]), struct.unpack(">I", l4[4:8])[0], l4[offset:]
    if proto == 17 and len(l4) >= 8:
        return proto, (src, l4[0:2]), (dst, l4[2:4]), None, l4[8:]
    return None


def flows(path):
    table = {}
    for frame in packets(path):
        d = decode(frame)
        if not d:
            continue
        proto, src, dst, seq, payload = d
        key = (proto, min(src, dst), max(src, dst))
        flow = table.setdefault(key, {"proto": proto, "client": src, "records": [], "next": {}})
        if not payload:
            continue
        direction = 0 if src == flow["client"] else 1
        if seq is not None:
            expected = flow["next"].get(direction)
            if expected is not None and seq != expected:
                continue  # retransmitted or out of order: the captures are clean enough
            flow["next"][direction] = (seq + len(payload)) & 0xFFFFFFFF
        flow["records"].append((direction, payload))
    return table.values()


def seed_of(flow):
    out = bytearray([1 if flow["proto"] == 17 else 0])
    for direction, payload in flow["records"]:
        payload = payload[:MAX_RECORD]
        if len(out) + 2 + len(payload) > MAX_SEED_BYTES:
            break
        out += struct.pack(">H", (0x8000 if direction else 0) | len(payload)) + payload
    return bytes(out)


def main():
    captures = os.path.join(root, "tests", "captures")
    corpus = os.path.join(here, "corpus", "api_flow_fuzz")
    os.makedirs(corpus, exist_ok=True)
    for name in sorted(f for f in os.listdir(captures) if f.endswith(".pcap")):
        for n, flow in enumerate(flows(os.path.join(captures, name))):
            seed = seed_of(flow)
            if len(seed) > 1:
                with open(os.path.join(corpus, f"{name[:-5]}-{n}"), "wb") as f:
                    f.write(seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
