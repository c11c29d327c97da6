#!/usr/bin/env python3
"""Writes a larger capture made of copies of every flow of the input captures.

    scripts/replicate_capture.py IN [IN...] OUT [--copies N | --min-packets N [--at-most-max-copies]]
                                 [--interval SECONDS] [--sequential]

Every copy gives each flow's client a distinct IP address (its ports are
kept), so copies are distinct flows. Copy k starts k * interval seconds after
copy 0 (default 0.001 s: copies overlap and their packets interleave, as on a
busy link). With --sequential, copy k starts interval seconds after the last
packet of copy k - 1 instead. All inputs are moved to start at the same time,
so their flows mix.

IPv4 header checksums and TCP/UDP checksums are written afresh, in copy 0 too
(captures taken on the sending host carry unfinished ones); a TCP/UDP checksum
is only adjusted for the new address where the segment was cut by the snap
length. Packets that are not IPv4/IPv6 TCP/UDP are copied unchanged, once.

Reads classic pcap files (either byte order, microsecond or nanosecond
timestamps) with Ethernet (VLAN tags allowed) or raw IP link types; all inputs
must share one link type.
"""

import argparse
import heapq
import math
import struct
import sys

LINK_ETHERNET = 1
LINK_RAW = (101, 228, 229)  # raw IP, raw IPv4, raw IPv6
MAGICS = {
    b"\xd4\xc3\xb2\xa1": ("<", 1000),  # microseconds
    b"\xa1\xb2\xc3\xd4": (">", 1000),
    b"\x4d\x3c\xb2\xa1": ("<", 1),  # nanoseconds
    b"\xa1\xb2\x3c\x4d": (">", 1),
}
TCP, UDP = 6, 17
MAX_COPIES = 1 << 16


class CaptureError(Exception):
    pass


class Packet:
    __slots__ = ("ts_ns", "data", "orig_len", "ip_offset", "key", "client")

    def __init__(self, ts_ns, data, orig_len):
        self.ts_ns, self.data, self.orig_len = ts_ns, data, orig_len
        self.ip_offset = None  # set for IPv4/IPv6 TCP/UDP packets
        self.key = None  # the flow's unordered tuple
        self.client = None  # (address, port) of this packet's sender


def read_capture(path):
    with open(path, "rb") as f:
        blob = f.read()
    if len(blob) < 24 or blob[:4] not in MAGICS:
        raise CaptureError(f"{path}: not a classic pcap file (pcapng is not read)")
    order, ns_per_unit = MAGICS[blob[:4]]
    snaplen, link = struct.unpack_from(order + "II", blob, 16)
    packets, pos = [], 24
    record = struct.Struct(order + "IIII")
    while pos + 16 <= len(blob):
        sec, frac, incl, orig = record.unpack_from(blob, pos)
        pos += 16
        if pos + incl > len(blob):
            raise CaptureError(f"{path}: truncated packet at byte {pos - 16}")
        packets.append(Packet(sec * 1_000_000_000 + frac * ns_per_unit, bytes(blob[pos:pos + incl]), orig))
        pos += incl
    if pos != len(blob):
        raise CaptureError(f"{path}: trailing bytes after the last packet")
    return link & 0xFFFF, snaplen, packets


def ip_offset_of(data, link):
    if link in LINK_RAW:
        return 0
    if link != LINK_ETHERNET:
        raise CaptureError(f"link type {link} is not supported (Ethernet or raw IP)")
    offset, ethertype = 14, struct.unpack_from("!H", data, 12)[0] if len(data) >= 14 else 0
    while ethertype in (0x8100, 0x88A8) and len(data) >= offset + 4:
        ethertype = struct.unpack_from("!H", data, offset + 2)[0]
        offset += 4
    return offset if ethertype in (0x0800, 0x86DD) else None


def transport_of(data, ip):
    """(version, protocol, src, dst, transport offset) or None."""
    if len(data) < ip + 1:
        return None
    version = data[ip] >> 4
    if version == 4 and len(data) >= ip + 20:
        ihl = (data[ip] & 15) * 4
        fragment = struct.unpack_from("!H", data, ip + 6)[0] & 0x3FFF
        if ihl < 20 or fragment or len(data) < ip + ihl + 8:
            return None
        return 4, data[ip + 9], data[ip + 12:ip + 16], data[ip + 16:ip + 20], ip + ihl
    if version == 6 and len(data) >= ip + 48:  # no extension headers
        return 6, data[ip + 6], data[ip + 8:ip + 24], data[ip + 24:ip + 40], ip + 40
    return None


def classify(packets, link):
    """Marks the TCP/UDP packets with their flow and the flow's client side."""
    clients = {}
    for p in packets:
        ip = ip_offset_of(p.data, link)
        parsed = transport_of(p.data, ip) if ip is not None else None
        if not parsed or parsed[1] not in (TCP, UDP):
            continue
        version, proto, src, dst, l4 = parsed
        sport, dport = struct.unpack_from("!HH", p.data, l4)
        if proto == TCP and len(p.data) < l4 + 14:
            continue
        source, destination = (src, sport), (dst, dport)
        p.ip_offset, p.key = ip, (proto, min(source, destination), max(source, destination))
        if p.key not in clients:
            flags = p.data[l4 + 13] if proto == TCP else 0
            syn_ack = flags & 0x12 == 0x12
            clients[p.key] = destination if syn_ack else source
        p.client = clients[p.key]
    return clients


def ones_sum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return total


def checksum(data):
    return ~ones_sum(data) & 0xFFFF


def adjusted(old_checksum, old_bytes, new_bytes):
    """A checksum covering old_bytes, changed to cover new_bytes instead."""
    total = (~old_checksum & 0xFFFF) + (~ones_sum(old_bytes) & 0xFFFF) + ones_sum(new_bytes)
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def copy_address(address, copy):
    """Copy 0 keeps the address; copy k flips bits of its second and third bytes (IPv4) or bytes 12-13 (IPv6)."""
    if copy == 0:
        return address
    b = bytearray(address)
    at = 1 if len(b) == 4 else 12
    b[at] ^= copy >> 8
    b[at + 1] ^= copy & 0xFF
    return bytes(b)


def rewrite(p, copy):
    """The packet's bytes for copy `copy`, with the client's address replaced."""
    if p.ip_offset is None:
        return p.data
    data, ip = bytearray(p.data), p.ip_offset
    version, proto, src, dst, l4 = transport_of(p.data, ip)
    sport = struct.unpack_from("!H", data, l4)[0]
    from_client = (src, sport) == p.client
    old = src if from_client else dst
    new = copy_address(old, copy)
    at = (ip + 12 if version == 4 else ip + 8) if from_client else (ip + 16 if version == 4 else ip + 24)
    data[at:at + len(new)] = new
    if version == 4:
        struct.pack_into("!H", data, ip + 10, 0)
        struct.pack_into("!H", data, ip + 10, checksum(bytes(data[ip:l4])))
        segment_end = ip + struct.unpack_from("!H", data, ip + 2)[0]
    else:
        segment_end = l4 + struct.unpack_from("!H", data, ip + 4)[0]
    at_checksum = l4 + (16 if proto == TCP else 6)
    if len(data) < at_checksum + 2:
        return bytes(data)
    old_checksum = struct.unpack_from("!H", data, at_checksum)[0]
    if proto == UDP and old_checksum == 0 and version == 4:
        return bytes(data)  # no UDP checksum in use
    if segment_end <= len(data) and segment_end > l4:
        new_src, new_dst = (new, dst) if from_client else (src, new)
        length = segment_end - l4
        pseudo = new_src + new_dst + (struct.pack("!BBH", 0, proto, length) if version == 4
                                      else struct.pack("!IxxxB", length, proto))
        struct.pack_into("!H", data, at_checksum, 0)
        value = checksum(pseudo + bytes(data[l4:segment_end]))
        if proto == UDP and value == 0:
            value = 0xFFFF
    else:
        value = adjusted(old_checksum, old, new)
    struct.pack_into("!H", data, at_checksum, value)
    return bytes(data)


def check_distinct(clients, copies):
    """Fails when two flows of the output would share one tuple."""
    seen = set()
    for key, client in clients.items():
        proto, server = key[0], key[2] if key[1] == client else key[1]
        for copy in range(copies):
            flow = (proto, copy_address(client[0], copy), client[1], server)
            if flow in seen:
                raise CaptureError(f"copy {copy} of a flow would reuse another flow's tuple; use fewer copies")
            seen.add(flow)


def write_capture(path, link, snaplen, records):
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B23C4D, 2, 4, 0, 0, snaplen, link))  # nanoseconds
        header = struct.Struct("<IIII")
        count = 0
        for ts_ns, data, orig_len in records:
            out.write(header.pack(ts_ns // 1_000_000_000, ts_ns % 1_000_000_000, len(data), orig_len))
            out.write(data)
            count += 1
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("inputs", nargs="+", metavar="IN")
    parser.add_argument("output", metavar="OUT")
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--copies", type=int, help="copies of every flow (default 1)")
    group.add_argument("--min-packets", type=int, help="as many copies as needed for at least N packets")
    parser.add_argument("--at-most-max-copies", action="store_true",
                        help=f"with --min-packets, stop at {MAX_COPIES} copies when more would be needed")
    parser.add_argument("--interval", type=float, default=0.001, help="seconds between the starts of copies")
    parser.add_argument("--sequential", action="store_true", help="each copy starts after the previous one ends")
    args = parser.parse_args()

    inputs, link, snaplen = [], None, 0
    for path in args.inputs:
        this_link, this_snaplen, packets = read_capture(path)
        if link is not None and this_link != link:
            raise CaptureError(f"{path}: link type {this_link} differs from {link} of {args.inputs[0]}")
        link, snaplen = this_link, max(snaplen, this_snaplen)
        inputs.append(packets)
    clients = {}
    for packets in inputs:
        clients.update(classify(packets, link))

    flow_packets = sum(1 for packets in inputs for p in packets if p.ip_offset is not None)
    if args.min_packets is not None:
        copies = max(1, math.ceil(args.min_packets / max(1, flow_packets)))
        if args.at_most_max_copies:
            copies = min(copies, MAX_COPIES)
    else:
        copies = args.copies if args.copies is not None else 1
    if not 1 <= copies <= MAX_COPIES:
        raise CaptureError(f"copies must be from 1 to {MAX_COPIES}, not {copies}")
    check_distinct(clients, copies)

    start = min((packets[0].ts_ns for packets in inputs if packets), default=0)
    if args.interval < 0:
        raise CaptureError("--interval must not be negative")
    step = round(args.interval * 1e9)
    if args.sequential:
        step += max((packets[-1].ts_ns - packets[0].ts_ns for packets in inputs if packets), default=0)

    def stream(packets, copy):
        shift = start - packets[0].ts_ns + copy * step
        for p in packets:
            if copy and p.ip_offset is None:
                continue  # not part of a flow: once is enough
            yield p.ts_ns + shift, rewrite(p, copy), p.orig_len

    streams = [stream(packets, copy) for copy in range(copies) for packets in inputs if packets]
    # merge() keeps each stream's own order, so every flow keeps its packet order.
    written = write_capture(args.output, link, snaplen, heapq.merge(*streams, key=lambda r: r[0]))
    print(f"{args.output}: {written} packets, {copies} copies of {len(clients)} flows from {len(inputs)} captures")


if __name__ == "__main__":
    try:
        main()
    except (CaptureError, OSError) as error:
        sys.exit(f"replicate_capture.py: {error}")
