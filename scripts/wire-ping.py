#!/usr/bin/env python3
"""Asks HOST:PORT for {ping: 1} over the MongoDB wire protocol (OP_MSG).

Exits 0 when the answer has ok: 1, else 1. Needs only the standard library,
so the scripts can check a database before anything is built.

    python3 scripts/wire-ping.py [HOST:PORT] [--timeout SECONDS]
"""
import socket
import struct
import sys


def bson_doc(fields):
    body = b""
    for name, value in fields:
        key = name.encode() + b"\x00"
        if isinstance(value, int):
            body += b"\x10" + key + struct.pack("<i", value)
        else:
            text = value.encode() + b"\x00"
            body += b"\x02" + key + struct.pack("<i", len(text)) + text
    return struct.pack("<i", len(body) + 5) + body + b"\x00"


# Byte sizes of the fixed-size BSON types a hello/ping reply may hold.
FIXED = {0x01: 8, 0x07: 12, 0x08: 1, 0x09: 8, 0x0A: 0, 0x10: 4, 0x11: 8, 0x12: 8, 0x13: 16}


def top_level_ok(doc):
    pos = 4
    while pos < len(doc) - 1:
        kind = doc[pos]
        end = doc.index(b"\x00", pos + 1)
        name = doc[pos + 1:end]
        pos = end + 1
        if name == b"ok":
            if kind == 0x01:
                return struct.unpack_from("<d", doc, pos)[0] == 1.0
            if kind in (0x10, 0x12):
                return struct.unpack_from("<i" if kind == 0x10 else "<q", doc, pos)[0] == 1
            return False
        if kind in FIXED:
            pos += FIXED[kind]
        elif kind in (0x02, 0x0D, 0x0E):
            pos += 4 + struct.unpack_from("<i", doc, pos)[0]
        elif kind in (0x03, 0x04):
            pos += struct.unpack_from("<i", doc, pos)[0]
        elif kind == 0x05:
            pos += 5 + struct.unpack_from("<i", doc, pos)[0]
        else:
            return False
    return False


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("connection closed")
        data += chunk
    return data


def ping(host, port, timeout):
    doc = bson_doc([("ping", 1), ("$db", "admin")])
    body = struct.pack("<I", 0) + b"\x00" + doc
    header = struct.pack("<iiii", 16 + len(body), 1, 0, 2013)
    with socket.create_connection((host, port), timeout=timeout) as sock:
        sock.sendall(header + body)
        length, _, _, opcode = struct.unpack("<iiii", recv_exact(sock, 16))
        reply = recv_exact(sock, length - 16)
    if opcode != 2013 or reply[4] != 0:
        return False
    return top_level_ok(reply[5:])


def main(argv):
    address, timeout = "127.0.0.1:27017", 2.0
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == "--timeout" and args:
            timeout = float(args.pop(0))
        else:
            address = arg
    host, _, port = address.rpartition(":")
    try:
        return 0 if ping(host or "127.0.0.1", int(port), timeout) else 1
    except (OSError, ValueError, struct.error, IndexError):
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
