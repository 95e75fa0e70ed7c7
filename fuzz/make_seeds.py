#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpora from the wire formats (corpus/<target>/seed_*).
The spreadsheet seeds are copies of the test fixtures; inputs the fuzzers found stay beside them."""
import pathlib
import shutil
import struct

HERE = pathlib.Path(__file__).resolve().parent
FIXTURES = HERE.parent / "tests" / "core" / "spreadsheet" / "fixtures"


def put(target, name, data):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"seed_{name}").write_bytes(bytes(data))


def frame(payload):
    """A QM reply frame: STX, the payload with bytes below 0x20 escaped, ETX."""
    out = bytearray([0x02])
    for byte in payload:
        out += bytes([0x01, byte + 0x30]) if byte < 0x20 else bytes([byte])
    return out + b"\x03"


def qm_says(data):
    """The fuzzed QM's tokens: 0xFF doubled."""
    return data.replace(b"\xff", b"\xff\xff")


def reply(body, raw=False):
    """One reply of the fuzzed device: 16-bit length (bit 15: header left as it is), body."""
    return struct.pack("<H", len(body) | (0x8000 if raw else 0)) + body


def datagram(data):
    """A read's reply: the 8-byte header (fixed up by the fuzzer), the identity, the data."""
    return reply(bytes(8) + bytes(12) + data)


def session(status, payload=b""):
    return reply(bytes([0, status, 0, 0]) + payload)


def link_reply():
    put("link_reply_fuzzer", "read_reply", frame(b"1" + bytes(range(20))))
    put("link_reply_fuzzer", "write_reply", frame(b"1"))
    put("link_reply_fuzzer", "escape_twice", b"\x02\x01\x01\x41\x03")
    put("link_reply_fuzzer", "too_long", frame(b"1" + b"x" * 25))


def transfer_job():
    identification = b"QM128 1.34" + bytes([0, 0, 0x40, 0, 0, 0, 0x20, 0, 0])
    for mode in range(6):
        for transport in (0, 1):
            job = transport | mode << 1 | 0x10 | 0x20
            says = b"\xcc" + frame(b"1" + identification)
            says += frame(b"1" + bytes([1, 0, 1, 1])) + frame(b"1")
            for _ in range(4):
                says += frame(b"1" + b"Name            \x00\x00\x00\x00")
                says += frame(b"1" + b"0711 4711           ")
            put("transfer_job_fuzzer", f"mode{mode}_{'udp' if transport else 'serial'}",
                bytes([job]) + qm_says(says))
    put("transfer_job_fuzzer", "udp_lost_echoes", bytes([0x19]) + b"\xff\x00\xcc\xff\x02\xff\x00")
    put("transfer_job_fuzzer", "serial_break", bytes([0x10]) + b"\xcc\xff\x01")


def datagram_path():
    put("datagram_path_fuzzer", "two_workers",
        b"\x02" + b"\x0910.0.0.1" + b"\x0910.0.0.2" + b"\x01\x02\x1e\x41" + b"\xc8" * 3)


def device_reads():
    # The last byte picks the member (its index in the fuzzer's table), the bytes before it its
    # arguments, read from the end: 0x01 asks for port 0 or maximum 1, interface 0.
    data = struct.pack("<HH", 2, 0) + bytes(range(256)) * 2
    for member in range(48):
        args = bytes([0x01] * 7 + [member])
        put("device_reads_fuzzer", f"member{member}", datagram(data) * 2 + args)
    search = reply(bytes(8) + b"DSRV" + b"\x01\x41" + b"\x00\x11\x22\x33\x44\x55" +
                   bytes([10, 0, 0, 7]))
    put("device_reads_fuzzer", "search", search * 2 + bytes([0x01] * 7 + [48]))
    announcement = b"KELV" + bytes([1, 5]) + b"Hallo" + bytes([2, 2, 1, 2, 9, 4, 1, 2, 3, 4])
    put("device_reads_fuzzer", "ip_location",
        reply(announcement, raw=True) + bytes([0x01] * 7 + [49]))
    put("device_reads_fuzzer", "netstat_pages",
        datagram(struct.pack("<HH", 2, 1) + bytes(32)) + datagram(struct.pack("<HH", 1, 0) +
                                                                   bytes(16)) +
        bytes([0x01] * 6 + [0x03, 5]))


def device_session():
    login = session(1, b"\x11\x22\x33\x44") + session(1)
    for member in range(24):
        body = session(1, bytes(200)) + session(1) + reply(bytes(range(256)), raw=True)
        put("device_session_fuzzer", f"member{member}", login + body * 2 +
            bytes([0x01] * 8 + [0x01, member]))
    stream = session(0, struct.pack(">I", 300)) + reply(bytes(300), raw=True) + session(0)
    put("device_session_fuzzer", "receive_stream", login + stream + bytes([0x00] * 8 + [1, 18]))


def ip_location():
    put("ip_location_fuzzer", "all_types",
        b"KELV" + bytes([1, 40]) + b"T" * 40 + bytes([9, 4, 1, 2, 3, 4, 2, 2, 5, 6]) +
        bytes([3, 6, 1, 2, 3, 4, 5, 6, 4, 4, 1, 1, 1, 1, 5, 4, 2, 2, 2, 2, 6, 2, 7, 7]))
    put("ip_location_fuzzer", "cut_record", b"KELV" + bytes([1, 90]) + b"cut")


def files():
    put("settings_file_fuzzer", "english_com3", bytes([1, 4]) + b"COM3" + bytes(251))
    put("settings_file_fuzzer", "cp1252_name", bytes([3, 7]) + b"IP_K\xf6ln" + bytes(248))
    put("settings_file_fuzzer", "short", bytes([0, 3]) + b"COM")
    put("options_file_fuzzer", "all_on", b"\x01\x01\x01")
    put("options_file_fuzzer", "short", b"\x01")
    put("port_map_fuzzer", "lines",
        b"# adapters\r\nCOM5=/dev/ttyUSB0\r\n com256 = /dev/ttyACM1 \nCOM0=/dev/null\nCOM9\n")
    for fixture in sorted(FIXTURES.iterdir()):
        suffix = fixture.suffix.lstrip(".")
        if suffix in ("xlsx", "xls", "ods", "csv"):
            folder = HERE / "corpus" / f"{suffix}_fuzzer"
            folder.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(fixture, folder / f"seed_{fixture.name}")


link_reply()
transfer_job()
datagram_path()
device_reads()
device_session()
ip_location()
files()
