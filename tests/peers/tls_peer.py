#!/usr/bin/env python3
"""A raw TCP peer that stages what a TLS client can meet at a server's port.

It speaks no MongoDB beyond one reply: every connection is read until it
shows what it is, then treated as the mode says.

    tls_peer.py --mode MODE [--plain-reply SHAPE] [--cert PEM --key PEM]

Modes, for a connection that opens with a TLS ClientHello:
  silent   the connection is held open and never answered
  close    closed as soon as the ClientHello is read
  reset    reset (RST) as soon as the ClientHello is read
  tls      the handshake is made with --cert and --key (a certificate the
           client may refuse), then the connection is held open
A connection that opens with plain MongoDB wire bytes gets --plain-reply's
shape when one is given (the mode decides otherwise):
  ok              a well-formed OP_MSG reply {ok: 1, isWritablePrimary: true}
  code-zero       {ok: 0, code: 0, errmsg: "failed"}
  no-code         {ok: 0, errmsg: "failed"}
  wrong-types     {ok: "yes", code: "x", errmsg: 5, maxWireVersion: "13"}
  huge            a header that claims 2 GiB, then 64 KiB of zeros and held
  cut             the first half of the ok reply, then closed
  garbage         4 KiB of random bytes, then closed
  bad-document    an OP_MSG whose document's length runs past the message
  wrong-opcode    the ok reply's body sent as an OP_REPLY
  not-answering   held open and never answered

Standard output: "port N" once it listens on 127.0.0.1:N. It runs until it
is killed.
"""
import argparse
import os
import socket
import ssl
import struct
import threading
import time

import bson

from wire import OP_MSG, OP_REPLY, op_msg, read_message


def reply(shape, request_id):
    """The bytes to send and whether to close after them (None: hold)."""
    ok = bson.encode({"ok": 1.0, "isWritablePrimary": True, "maxWireVersion": 13})
    if shape == "ok":
        return op_msg(request_id, ok), False
    if shape == "code-zero":
        return op_msg(request_id, bson.encode({"ok": 0.0, "code": 0, "errmsg": "failed"})), False
    if shape == "no-code":
        return op_msg(request_id, bson.encode({"ok": 0.0, "errmsg": "failed"})), False
    if shape == "wrong-types":
        doc = bson.encode({"ok": "yes", "code": "x", "errmsg": 5, "maxWireVersion": "13"})
        return op_msg(request_id, doc), False
    if shape == "huge":
        return struct.pack("<iiii", 0x7FFFFFFF, 1, request_id, OP_MSG) + bytes(65536), None
    if shape == "cut":
        whole = op_msg(request_id, ok)
        return whole[:len(whole) // 2], True
    if shape == "garbage":
        return os.urandom(4096), True
    if shape == "bad-document":
        doc = bytearray(ok)
        struct.pack_into("<i", doc, 0, len(doc) + 4096)
        return op_msg(request_id, bytes(doc)), False
    if shape == "wrong-opcode":
        return op_msg(request_id, ok, OP_REPLY), False
    return b"", None  # not-answering


def hold(conn):
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def serve(conn, args):
    with conn:
        first = conn.recv(1, socket.MSG_PEEK)
        if not first:
            return
        if first[0] == 0x16:  # a TLS record: the ClientHello
            if args.mode == "silent":
                return hold(conn)
            if args.mode in ("close", "reset"):
                conn.recv(65536)
                if args.mode == "reset":
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.cert, args.key)
            try:
                with context.wrap_socket(conn, server_side=True) as tls:
                    hold(tls)
            except (ssl.SSLError, OSError):
                pass
            return
        received = read_message(conn)
        if received is None:
            return
        request_id = received[0]
        if args.plain_reply is None:
            return hold(conn)
        data, close = reply(args.plain_reply, request_id)
        if data:
            conn.sendall(data)
        if not close:
            hold(conn)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["silent", "close", "reset", "tls"], required=True)
    parser.add_argument("--plain-reply")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    print("port %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args), daemon=True).start()


if __name__ == "__main__":
    main()
