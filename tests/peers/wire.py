"""MongoDB wire bytes shared by the scripted peers: the opcodes, the hello a
plain 5.0 standalone gives, and the framing of OP_MSG and OP_REPLY.

Imported by the peer scripts beside it (their folder is first on sys.path
when they run as scripts).
"""
import struct

import bson

OP_REPLY = 1
OP_QUERY = 2004
OP_MSG = 2013

# What a MongoDB 5.0 standalone says of itself; "ok" and "localTime" are
# added by each peer where its reply is built.
HELLO = {
    "ismaster": True,
    "isWritablePrimary": True,
    "helloOk": True,
    "minWireVersion": 0,
    "maxWireVersion": 13,
    "maxBsonObjectSize": 16 * 1024 * 1024,
    "maxMessageSizeBytes": 48000000,
    "maxWriteBatchSize": 100000,
}


def read_exact(conn, n):
    """n bytes from conn, or None when it closes first."""
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            return None
        data += part
    return data


def read_message(conn):
    """The next message: (request id, opcode, body after the header), or
    None when the connection closes first."""
    header = read_exact(conn, 16)
    if header is None:
        return None
    length, request_id, _, opcode = struct.unpack("<iiii", header)
    body = read_exact(conn, max(0, length - 16))
    if body is None:
        return None
    return request_id, opcode, body


def message(request_id, opcode, payload):
    """A reply to request_id; its length counts the bytes really sent."""
    return struct.pack("<iiii", 16 + len(payload), 1, request_id, opcode) + payload


def op_msg(request_id, doc_bytes, opcode=OP_MSG):
    """An OP_MSG reply (no flags, one body section) holding doc_bytes as
    they are, under opcode."""
    return message(request_id, opcode, struct.pack("<I", 0) + b"\x00" + doc_bytes)


def op_reply(request_id, doc_bytes):
    """An OP_REPLY holding the one document doc_bytes."""
    return message(request_id, OP_REPLY, struct.pack("<iqii", 0, 0, 0, 1) + doc_bytes)


def op_msg_command(body):
    """The body section's document of an OP_MSG body, decoded."""
    size = struct.unpack_from("<i", body, 5)[0]
    return bson.decode(body[5:5 + size])


def op_query_command(body):
    """The query document of an OP_QUERY body, decoded."""
    at = body.index(b"\0", 4) + 9
    return bson.decode(body[at:at + struct.unpack_from("<i", body, at)[0]])
