#!/usr/bin/env python3
"""End-to-end checks of qarvo-pcap.

captures: every tests/captures/*.pcap with a .expected is classified and each
          flow's compared keys must match (flows matched by transport, client
          and server; a flow missing or extra fails), and no library call may
          fail (the tool exits 5 and names the call and the flow).
jobs:     the flow lines and the summary are the same for -j 1 and -j 4.
errors:   bad inputs, and output that cannot be written, give a clear message and the
          documented exit status.
formats:  the table lists the flows of the JSON lines; --stats counts every
          packet of the capture and every flow.
containers: every capture rewritten as pcapng, as raw IP and as Linux cooked
          frames classifies as the original does.
input:    a capture read from standard input ("-") gives what the file gives;
          --stats counts the frames skipped, by reason, alike at every -j.
reordered: every capture with TCP flows, with neighbouring packets swapped and every packet
          sent twice classifies as the original does.
"""
import argparse
import json
import os
import struct
import subprocess
import sys

COMPARED_KEYS = ("protocols", "services", "client_app")
EXIT_USAGE, EXIT_CAPTURE, EXIT_SERVICES, EXIT_TRUNCATED, EXIT_LIBRARY, EXIT_OUTPUT = 1, 2, 3, 4, 5, 6
PCAP_GLOBAL_HEADER = 24
PCAP_RECORD_HEADER = 16


def run_tool(args, tool_args):
    return subprocess.run([args.tool] + tool_args, capture_output=True, text=True, timeout=240)


def flow_lines(stdout):
    """The flows of a --json run keyed by (transport, client, server)."""
    flows = {}
    for line in stdout.splitlines():
        obj = json.loads(line)
        if "transport" in obj:
            key = (obj["transport"], obj["client"], obj["server"])
            if key in flows:
                raise AssertionError(f"flow {key} printed twice")
            flows[key] = obj
    return flows


def read_expected(path):
    expected = {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            if line.strip():
                obj = json.loads(line)
                expected[(obj["transport"], obj["client"], obj["server"])] = obj
    return expected


def compare_capture(args, name, jobs):
    pcap = os.path.join(args.captures, name + ".pcap")
    result = run_tool(args, ["--json", "--services", args.services, "-j", str(jobs), pcap])
    problems = []
    if result.returncode == EXIT_LIBRARY:
        return [f"a library call failed: {relative(args, result.stderr.strip())}"]
    if result.returncode != 0:
        return [f"exit status {result.returncode}: {relative(args, result.stderr.strip())}"]
    got = flow_lines(result.stdout)
    expected = read_expected(os.path.join(args.captures, name + ".expected"))
    for key, want in expected.items():
        have = got.get(key)
        if have is None:
            problems.append(f"missing flow {' '.join(key)}")
            continue
        for field in COMPARED_KEYS:
            if have.get(field) != want.get(field, [] if field != "client_app" else ""):
                problems.append(f"flow {' '.join(key)}: {field} is {have.get(field)!r}, expected {want.get(field)!r}")
    for key in got.keys() - expected.keys():
        problems.append(f"unexpected flow {' '.join(key)}: {json.dumps({k: got[key][k] for k in COMPARED_KEYS})}")
    return problems


def scenarios(args):
    names = sorted(f[:-len(".pcap")] for f in os.listdir(args.captures) if f.endswith(".pcap"))
    return [n for n in names if os.path.exists(os.path.join(args.captures, n + ".expected"))]


def report(label, problems):
    """Prints one check's outcome and its problems; true when it failed."""
    print(f"{label}: {'ok' if not problems else 'FAILED'}")
    for p in problems:
        print(f"  {p}")
    return bool(problems)


def check_captures(args):
    names = scenarios(args)
    if not names:
        print("no capture has an .expected file")
        return 1
    failed = 0
    for name in names:
        failed += report(f"{name} (-j {args.jobs})", compare_capture(args, name, args.jobs))
    return 1 if failed else 0


def deterministic_part(stdout):
    return [line for line in stdout.splitlines() if not line.startswith('{"stats"')]


def check_jobs(args):
    failed = 0
    for name in scenarios(args):
        pcap = os.path.join(args.captures, name + ".pcap")
        outputs = {}
        for jobs in (1, 4):
            result = run_tool(args, ["--json", "--services", args.services, "-j", str(jobs), pcap])
            outputs[jobs] = (result.returncode, deterministic_part(result.stdout))
        same = outputs[1] == outputs[4]
        print(f"{name}: -j 1 and -j 4 {'agree' if same else 'DIFFER'}")
        failed += not same
    return 1 if failed else 0


# --- error cases ---

def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def record_offsets(pcap_bytes):
    """Offsets of the packet records of a classic pcap file."""
    magic = pcap_bytes[:4]
    endian = "<" if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">"
    offsets, pos = [], PCAP_GLOBAL_HEADER
    while pos + PCAP_RECORD_HEADER <= len(pcap_bytes):
        caplen = struct.unpack(endian + "I", pcap_bytes[pos + 8:pos + 12])[0]
        offsets.append((pos, caplen))
        pos += PCAP_RECORD_HEADER + caplen
    return offsets, endian


def error_inputs(args):
    """(name, tool arguments, expected exit status, text stderr must hold, check stdout flows)."""
    work = os.path.join(args.work, "error-inputs")
    os.makedirs(work, exist_ok=True)
    ssh = os.path.join(args.captures, "ssh.pcap")
    with open(ssh, "rb") as f:
        ssh_bytes = f.read()
    offsets, endian = record_offsets(ssh_bytes)
    middle_record, middle_caplen = offsets[len(offsets) // 2]
    cut = write(os.path.join(work, "cut.pcap"),
                ssh_bytes[:middle_record + PCAP_RECORD_HEADER + middle_caplen // 2])
    text = write(os.path.join(work, "notes.txt"), b"this is a text file, not a capture\n" * 20)
    empty = write(os.path.join(work, "empty.pcap"), b"")
    header_only = write(os.path.join(work, "header-only.pcap"), ssh_bytes[:PCAP_GLOBAL_HEADER])
    usb = bytearray(ssh_bytes[:PCAP_GLOBAL_HEADER])
    usb[20:24] = struct.pack(endian + "I", 189)  # LINKTYPE_USB_LINUX
    other_link = write(os.path.join(work, "usb.pcap"), bytes(usb))
    bad_services = write(os.path.join(work, "services-bad.txt"),
                         b"# fine so far\nhost example.test 7 example\nhost broken.test seven broken\n")
    bad_kind = write(os.path.join(work, "services-kind.txt"), b"domain example.test 7 example\n")
    missing = os.path.join(work, "no-such-file.pcap")
    services = ["--services", args.services]
    return [
        ("no such capture", ["--json", missing], EXIT_CAPTURE, "cannot read capture", False),
        ("a text file", ["--json", text], EXIT_CAPTURE, "cannot read capture", False),
        ("an empty file", ["--json", empty], EXIT_CAPTURE, "cannot read capture", False),
        ("unsupported link type", ["--json", other_link], EXIT_CAPTURE, "not supported", False),
        ("capture cut in a packet", ["--json"] + services + [cut], EXIT_TRUNCATED,
         f"stopped after packet {len(offsets) // 2}", True),
        ("capture of its header only", ["--json", header_only], 0, "", True),
        ("services file with a bad id", ["--json", "--services", bad_services, ssh], EXIT_SERVICES,
         "services-bad.txt:3: service id 'seven'", False),
        ("services file with a bad kind", ["--json", "--services", bad_kind, ssh], EXIT_SERVICES,
         "services-kind.txt:1: unknown rule kind 'domain'", False),
        ("services file missing", ["--json", "--services", missing, ssh], EXIT_SERVICES, "cannot be read", False),
        ("services file a directory", ["--json", "--services", work, ssh], EXIT_SERVICES, "is a directory", False),
        ("no capture given", ["--json"], EXIT_USAGE, "no capture given", False),
        ("unknown option", ["--frobnicate", ssh], EXIT_USAGE, "unknown option --frobnicate", False),
        ("bad job count", ["-j", "0", ssh], EXIT_USAGE, "-j must be a number", False),
    ]


def relative(args, text):
    """Messages without the machine's directories in them."""
    return text.replace(args.work, "<work>").replace(args.captures, "<captures>")


def check_errors(args):
    failed = 0
    for name, tool_args, status, message, flows_expected in error_inputs(args):
        result = run_tool(args, tool_args)
        problems = []
        if result.returncode != status:
            problems.append(f"exit status {result.returncode}, expected {status}")
        if message not in result.stderr:
            problems.append(f"stderr lacks {message!r}: {relative(args, result.stderr.strip())!r}")
        if flows_expected:
            try:
                flow_lines(result.stdout)
                if '{"summary"' not in result.stdout:
                    problems.append("no summary printed")
            except (ValueError, AssertionError) as e:
                problems.append(f"stdout is not JSON lines: {e}")
        failed += report(name, problems)
    failed += check_full_output(args)
    return 1 if failed else 0


def check_full_output(args):
    """Output that cannot be written is an error, whether one worker writes it or several merge."""
    failed = 0
    ssh = os.path.join(args.captures, "ssh.pcap")
    for jobs in (1, 4):
        with open("/dev/full", "w") as full:
            result = subprocess.run([args.tool, "--json", "-j", str(jobs), ssh], stdout=full,
                                    stderr=subprocess.PIPE, text=True, timeout=240)
        problems = []
        if result.returncode != EXIT_OUTPUT:
            problems.append(f"exit status {result.returncode}, expected {EXIT_OUTPUT}")
        if "cannot write the output" not in result.stderr:
            problems.append(f"stderr lacks the message: {result.stderr.strip()!r}")
        failed += report(f"output to a full device, -j {jobs}", problems)
    return failed


def records_of(pcap_bytes):
    offsets, _ = record_offsets(pcap_bytes)
    return [pcap_bytes[pos:pos + PCAP_RECORD_HEADER + caplen] for pos, caplen in offsets]


def is_tcp(record):
    """Whether an Ethernet record carries TCP over IPv4 or IPv6."""
    frame = record[PCAP_RECORD_HEADER:]
    ethertype = frame[12:14]
    if ethertype == b"\x08\x00":
        return len(frame) > 23 and frame[23] == 6
    return ethertype == b"\x86\xdd" and len(frame) > 20 and frame[20] == 6


def reordered(pcap_bytes):
    """Neighbours swapped (a SYN-ACK may come before its SYN) and each packet twice (retransmissions).

    Only TCP neighbours are swapped: a UDP flow's client is whoever sends first, so a swapped pair
    would turn a flow around rather than reorder it."""
    records = records_of(pcap_bytes)
    out = bytearray(pcap_bytes[:PCAP_GLOBAL_HEADER])
    for i in range(0, len(records), 2):
        pair = records[i:i + 2]
        if all(is_tcp(record) for record in pair):
            pair.reverse()
        for record in pair:
            out += record + record
    return bytes(out)


LINKTYPE_ETHERNET, LINKTYPE_RAW, LINKTYPE_LINUX_SLL = 1, 101, 113


def frames_of(pcap_bytes):
    """(seconds, microseconds, original length, frame) of each record."""
    offsets, endian = record_offsets(pcap_bytes)
    out = []
    for pos, caplen in offsets:
        sec, usec, _, orig = struct.unpack(endian + "IIII", pcap_bytes[pos:pos + PCAP_RECORD_HEADER])
        out.append((sec, usec, orig, pcap_bytes[pos + PCAP_RECORD_HEADER:pos + PCAP_RECORD_HEADER + caplen]))
    return out


def classic_pcap(linktype, frames):
    out = bytearray(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, linktype))
    for sec, usec, orig, frame in frames:
        out += struct.pack("<IIII", sec, usec, len(frame), orig) + frame
    return bytes(out)


def pcapng(linktype, frames):
    def block(kind, body):
        body += b"\0" * (-len(body) % 4)
        length = 12 + len(body)
        return struct.pack("<II", kind, length) + body + struct.pack("<I", length)
    out = bytearray(block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1)))
    out += block(1, struct.pack("<HHI", linktype, 0, 262144))
    for sec, usec, orig, frame in frames:
        stamp = sec * 1000000 + usec  # microseconds: the default resolution
        out += block(6, struct.pack("<IIIII", 0, stamp >> 32, stamp & 0xFFFFFFFF, len(frame), orig) + frame)
    return bytes(out)


def as_raw_ip(frames):
    return [(s, u, o - 14, f[14:]) for s, u, o, f in frames]


def as_linux_cooked(frames):
    # packet type, ARPHRD_ETHER, address length, address (8), then the EtherType
    return [(s, u, o + 2, struct.pack(">HHH", 0, 1, 6) + f[6:12] + b"\0\0" + f[12:]) for s, u, o, f in frames]


def scenario_captures(args):
    """(name, bytes) of every capture with an .expected file."""
    for name in scenarios(args):
        with open(os.path.join(args.captures, name + ".pcap"), "rb") as f:
            yield name, f.read()


def little_endian_ethernet(pcap_bytes):
    """Whether a capture is a little-endian classic pcap of Ethernet frames: those are rewritten here."""
    return pcap_bytes[:4] == b"\xd4\xc3\xb2\xa1" and struct.unpack("<I", pcap_bytes[20:24])[0] == LINKTYPE_ETHERNET


def check_containers(args):
    work = os.path.join(args.work, "containers")
    os.makedirs(work, exist_ok=True)
    failed = 0
    for name, original in scenario_captures(args):
        if not little_endian_ethernet(original):
            continue
        frames = frames_of(original)
        with open(os.path.join(args.captures, name + ".expected")) as src:
            expected = src.read().encode()
        variants = {
            "pcapng": pcapng(LINKTYPE_ETHERNET, frames),
            "raw-ip": classic_pcap(LINKTYPE_RAW, as_raw_ip(frames)),
            "linux-cooked": classic_pcap(LINKTYPE_LINUX_SLL, as_linux_cooked(frames)),
        }
        for variant, data in variants.items():
            variant_name = f"{name}-{variant}"
            write(os.path.join(work, variant_name + ".pcap"), data)
            write(os.path.join(work, variant_name + ".expected"), expected)
            failed += check_rewritten(args, work, variant_name, variant_name)
    return 1 if failed else 0


def check_rewritten(args, work, name, label):
    """Compares a rewritten capture in work/ with its expected flows and prints the outcome."""
    return report(label, compare_capture(argparse.Namespace(**{**vars(args), "captures": work}), name, args.jobs))


def udp_only(args, name):
    """True when every expected flow of the capture is a UDP flow."""
    expected = read_expected(os.path.join(args.captures, name + ".expected"))
    return bool(expected) and all(key[0] == "udp" for key in expected)


def check_reordered(args):
    work = os.path.join(args.work, "reordered")
    os.makedirs(work, exist_ok=True)
    failed = 0
    for name in scenarios(args):
        # The rewrite stands for TCP's retransmissions and a SYN-ACK seen before its SYN. UDP has
        # neither: a swapped pair changes which peer speaks first, so the datagram flows are skipped.
        if udp_only(args, name):
            print(f"{name} reordered: skipped (UDP only)")
            continue
        with open(os.path.join(args.captures, name + ".pcap"), "rb") as f:
            original = f.read()
        if original[:4] not in (b"\xd4\xc3\xb2\xa1", b"\xa1\xb2\xc3\xd4", b"\x4d\x3c\xb2\xa1", b"\xa1\xb2\x3c\x4d"):
            continue  # pcapng: not rewritten here
        write(os.path.join(work, name + ".pcap"), reordered(original))
        with open(os.path.join(args.captures, name + ".expected")) as src:
            write(os.path.join(work, name + ".expected"), src.read().encode())
        failed += check_rewritten(args, work, name, f"{name} reordered")
    return 1 if failed else 0


# Result flags: what changed in a call (ORed over the flow's calls), and the sticky states.
CHANGED_FLAGS = (("protocols", 0x1), ("services", 0x2), ("client_app", 0x4), ("server_app", 0x8))


def result_field_problems(key, flow):
    """The server application and the result flags of one --json flow object."""
    problems = []
    if not isinstance(flow.get("server_app"), str):
        problems.append(f"{' '.join(key)} has no server_app text")
    flags = flow.get("flags")
    if not isinstance(flags, int) or flags < 0:
        return problems + [f"{' '.join(key)} has no flags number"]
    for field, bit in CHANGED_FLAGS:
        if flow.get(field) and not flags & bit:
            problems.append(f"{' '.join(key)} has {field} {flow[field]!r} but not its flag 0x{bit:x}")
    return problems


def check_formats(args):
    failed = 0
    for name in scenarios(args):
        pcap = os.path.join(args.captures, name + ".pcap")
        with open(pcap, "rb") as f:
            packets = len(records_of(f.read()))
        problems = []
        as_json = run_tool(args, ["--json", "--stats", "--services", args.services, pcap])
        table = run_tool(args, ["--stats", "--services", args.services, pcap])
        flows = flow_lines(as_json.stdout)
        stats = [json.loads(l)["stats"] for l in as_json.stdout.splitlines() if l.startswith('{"stats"')]
        if len(stats) != 1:
            problems.append("no stats line")
        elif stats[0]["packets"] != packets or stats[0]["flows"] != len(flows):
            problems.append(f"stats count {stats[0]['packets']} packets and {stats[0]['flows']} flows, "
                            f"the capture has {packets} and the output {len(flows)}")
        elif stats[0]["tcp_udp_packets"] + sum(stats[0]["skipped"].values()) != packets:
            problems.append(f"stats count {stats[0]['tcp_udp_packets']} TCP/UDP packets and skip "
                            f"{stats[0]['skipped']} of {packets}")
        rows = [line.split() for line in table.stdout.splitlines()]
        table_flows = {(r[0], r[1], r[2]): r[3] for r in rows if len(r) >= 8 and r[0] in ("tcp", "udp")}
        for key, flow in flows.items():
            if table_flows.get(key) != (".".join(flow["protocols"]) or "-"):
                problems.append(f"table row of {' '.join(key)} is {table_flows.get(key)!r}")
            problems += result_field_problems(key, flow)
        if "(unclassified)" not in table.stdout or "time in library" not in table.stdout:
            problems.append("table output lacks its summary or statistics")
        failed += report(f"{name} formats", problems)
    return 1 if failed else 0


# --- standard input and skipped frames ---

def run_from_stdin(args, tool_args, data):
    return subprocess.run([args.tool] + tool_args + ["-"], input=data, capture_output=True, timeout=240)


def check_standard_input(args):
    """Every capture, and its pcapng form, piped in gives the flows and summary the file gives."""
    work = os.path.join(args.work, "stdin")
    os.makedirs(work, exist_ok=True)
    failed = 0
    for name, original in scenario_captures(args):
        forms = {"pcap": original}
        if little_endian_ethernet(original):
            forms["pcapng"] = pcapng(LINKTYPE_ETHERNET, frames_of(original))
        for form, data in forms.items():
            path = write(os.path.join(work, f"{name}.{form}"), data)
            for jobs in (1, 4):
                options = ["--json", "--services", args.services, "-j", str(jobs)]
                from_file = run_tool(args, options + [path])
                piped = run_from_stdin(args, options, data)
                same = (piped.returncode, deterministic_part(piped.stdout.decode())) == \
                    (from_file.returncode, deterministic_part(from_file.stdout))
                failed += report(f"{name} {form} from standard input, -j {jobs}",
                                 [] if same else [f"differs from the file: {piped.stderr.decode().strip()!r}"])
    return failed


def ipv4(protocol, body, flags_offset=0, source=b"\x0a\x4d\x00\x01"):
    header = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(body), 1, flags_offset, 64, protocol, 0, source,
                         b"\x0a\x4d\x00\x02")
    return header + body


def ethernet(ether_type, body):
    return b"\x02\x00\x00\x00\x00\x02\x02\x00\x00\x00\x00\x01" + struct.pack(">H", ether_type) + body


def udp(payload, source_port=40000):
    return struct.pack(">HHHH", source_port, 53, 8 + len(payload), 0) + payload


# Frames with no TCP or UDP packet to hand on, each with why it is skipped.
SKIPPED_FRAMES = [
    ("not_ip", ethernet(0x0806, bytes(28))),                                          # ARP
    ("other_protocol", ethernet(0x0800, ipv4(1, b"\x08\x00" + bytes(6)))),            # ICMP echo
    ("fragment", ethernet(0x0800, ipv4(17, udp(b"first part"), flags_offset=0x2000))),  # more fragments
    ("fragment", ethernet(0x0800, ipv4(17, b"the rest of it", flags_offset=0x0002))),   # an offset
    ("fragment", ethernet(0x86DD, struct.pack(">IHBB16s16s", 0x60000000, 8 + 6, 44, 64, bytes(16), bytes(16)) +
                          struct.pack(">BBHI", 17, 0, 0x0008, 7) + b"middle")),         # IPv6, an offset
    ("malformed", ethernet(0x0800, ipv4(17, udp(b"x"))[:12])),                          # cut in the IP header
    ("malformed", ethernet(0x0800, ipv4(6, struct.pack(">HHIIBBHHH", 40000, 80, 0, 0, 0x40, 2, 0, 0, 0)))),
]


def check_skipped_frames(args):
    """The frames skipped, by reason, the same from a file and from a pipe, at -j 1 and -j 4."""
    frames = []
    for i, (_, frame) in enumerate(SKIPPED_FRAMES):
        frames.append((1000 + i, 0, len(frame), frame))
        client = struct.pack(">I", 0x0A4D0100 + i)
        frames.append((1000 + i, 500, 0, ethernet(0x0800, ipv4(17, udp(b"query"), source=client))))
    frames = [(s, u, len(f), f) for s, u, _, f in frames]
    data = classic_pcap(LINKTYPE_ETHERNET, frames)
    path = write(os.path.join(args.work, "skipped.pcap"), data)
    want = {reason: sum(r == reason for r, _ in SKIPPED_FRAMES)
            for reason in ("not_ip", "other_protocol", "fragment", "malformed")}
    failed = 0
    for jobs in (1, 4):
        options = ["--json", "--stats", "-j", str(jobs)]
        for source, result in (("a file", run_tool(args, options + [path])),
                               ("standard input", run_from_stdin(args, options, data))):
            out = result.stdout if isinstance(result.stdout, str) else result.stdout.decode()
            stats = [json.loads(l)["stats"] for l in out.splitlines() if l.startswith('{"stats"')]
            problems = []
            if result.returncode != 0 or len(stats) != 1:
                problems.append(f"exit status {result.returncode}, {len(stats)} stats lines")
            elif stats[0].get("skipped") != want or stats[0]["tcp_udp_packets"] != len(SKIPPED_FRAMES):
                problems.append(f"skipped {stats[0].get('skipped')} and {stats[0]['tcp_udp_packets']} TCP/UDP packets, "
                                f"expected {want} and {len(SKIPPED_FRAMES)}")
            failed += report(f"skipped frames from {source}, -j {jobs}", problems)
    return failed


def check_input(args):
    return 1 if check_standard_input(args) + check_skipped_frames(args) else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--captures", required=True)
    parser.add_argument("--services", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("mode", choices=("captures", "jobs", "errors", "reordered", "formats", "containers", "input"))
    args = parser.parse_args()
    modes = {"captures": check_captures, "jobs": check_jobs, "errors": check_errors, "reordered": check_reordered,
             "formats": check_formats, "containers": check_containers, "input": check_input}
    return modes[args.mode](args)


if __name__ == "__main__":
    sys.exit(main())
