#!/usr/bin/env python3
"""Replies from a hostile or broken server that crash libmongoc 1.23.1.

Not part of the test suite: with the driver that Debian 12 ships these runs
end in a crash inside the driver, which no code of ours can prevent (see
docs/reliability.md: the server is trusted). They are kept to show the
faults, and to check a newer driver against them.

    hostile_reply.py [--loader PATH] [CASE ...]

For each case (all when none is named) it listens on a free 127.0.0.1
port as a plain MongoDB 5.0 standalone that answers the handshake and pings
as usual and every "update" with the case's reply, runs the sample-loader
against it with a configuration of its own, and prints how the loader
ended. Exit status 0 when every loader ended normally, 1 when any crashed.

--loader PATH   the sample-loader to run (default: build/.../sample-loader
                of the source tree); with the sanitizer build's loader
                (build-asan/...) a crash comes with AddressSanitizer's
                report and stack

Cases:
"""
import argparse
import datetime
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading

import bson

from wire import (HELLO, OP_MSG, OP_QUERY, op_msg, op_msg_command, op_query_command, op_reply,
                  read_message)

# name -> (what it is, the reply body to an update as bytes)
CASES = {}


def case(name, what):
    def register(make):
        CASES[name] = (what, make)
        return make
    return register


@case("oversized-document",
      "a reply document whose length field claims 4096 bytes more than the message holds")
def oversized_document():
    doc = bytearray(bson.encode({"ok": 1.0, "n": 1, "nModified": 1}))
    struct.pack_into("<i", doc, 0, len(doc) + 4096)
    return bytes(doc)


@case("code-zero", "an error reply with code 0")
def code_zero():
    return bson.encode({"ok": 0.0, "code": 0, "errmsg": "failed"})


@case("error-labels-not-array", "errorLabels holding a string instead of an array")
def error_labels_not_array():
    return bson.encode({"ok": 0.0, "code": 8, "errmsg": "failed", "errorLabels": "x"})


@case("write-concern-error-not-document", "writeConcernError holding a number")
def write_concern_error_not_document():
    return bson.encode({"ok": 1.0, "n": 1, "nModified": 1, "writeConcernError": 5})


@case("write-error-errmsg-not-string", "a write error whose errmsg is a number")
def write_error_errmsg_not_string():
    return bson.encode({"ok": 1.0, "n": 0, "nModified": 0,
                        "writeErrors": [{"index": 0, "code": 11000, "errmsg": 5}]})


@case("write-concern-errmsg-not-string", "a writeConcernError whose errmsg is a number")
def write_concern_errmsg_not_string():
    return bson.encode({"ok": 1.0, "n": 1, "nModified": 1,
                        "writeConcernError": {"code": 64, "errmsg": 5}})


def serve_connection(conn, update_reply):
    with conn:
        while True:
            received = read_message(conn)
            if received is None:
                return
            request_id, opcode, body = received
            if opcode == OP_QUERY:
                doc = op_query_command(body)
                reply = dict(HELLO, ok=1.0, localTime=datetime.datetime.now(datetime.timezone.utc))
                if next(iter(doc), "").lower() not in ("ismaster", "hello"):
                    reply = {"ok": 1.0}
                conn.sendall(op_reply(request_id, bson.encode(reply)))
                continue
            if opcode != OP_MSG:
                return
            command = next(iter(op_msg_command(body)), "")
            if command.lower() in ("ismaster", "hello"):
                doc = bson.encode(dict(HELLO, ok=1.0,
                                       localTime=datetime.datetime.now(datetime.timezone.utc)))
            elif command == "update":
                doc = update_reply
            else:
                doc = bson.encode({"ok": 1.0})
            conn.sendall(op_msg(request_id, doc))


def listen(update_reply):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)

    def accept():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            threading.Thread(target=serve_connection, args=(conn, update_reply),
                             daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return server


def run_case(name, loader):
    what, make = CASES[name]
    server = listen(make())
    port = server.getsockname()[1]
    with tempfile.TemporaryDirectory(prefix="hostile_reply") as folder:
        config = os.path.join(folder, "conf.json")
        with open(config, "w") as f:
            json.dump({"MongoHost": "127.0.0.1:%d" % port, "MongoDatabase": "hostile"}, f)
        try:
            run = subprocess.run([loader, "-c", config], capture_output=True, timeout=60,
                                 cwd=folder)
            status = run.returncode
            err = run.stderr.decode(errors="replace")
        except subprocess.TimeoutExpired:
            status, err = None, "(still running after 60 s; stopped)"
    server.close()
    sanitizer = "ERROR: AddressSanitizer" in err or "runtime error:" in err
    if status is not None and status < 0:
        ended = "CRASHED (signal %s)" % signal.Signals(-status).name
    elif sanitizer:
        ended = "CRASHED (sanitizer report, status %d)" % status
    elif status is None:
        ended = "hung"
    else:
        ended = "ended with status %d" % status
    print("%-34s %s: %s" % (name, what, ended))
    lines = [line for line in err.splitlines() if line.strip()]
    if sanitizer:
        lines = [line for line in lines if "ERROR: AddressSanitizer" in line or
                 "runtime error:" in line or line.lstrip().startswith("#")][:8]
    else:
        lines = lines[-3:]
    for line in lines:
        print("    " + line)
    return status is not None and status >= 0 and not sanitizer


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_loader = os.path.join(here, "..", "..", "build", "coordinator", "cmd",
                                  "sample-loader", "sample-loader")
    parser = argparse.ArgumentParser(
        description=__doc__ + "".join("  %-34s %s\n" % (n, w) for n, (w, _) in CASES.items()),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--loader", default=default_loader)
    parser.add_argument("cases", nargs="*", choices=[[]] + list(CASES), metavar="CASE")
    args = parser.parse_args()
    survived = [run_case(name, os.path.abspath(args.loader)) for name in args.cases or CASES]
    sys.exit(0 if all(survived) else 1)


if __name__ == "__main__":
    main()
