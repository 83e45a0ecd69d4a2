#!/usr/bin/env python3
"""A scripted MongoDB-wire peer for the loader's failure tests.

It stands in for a MongoDB 5.0 standalone where a real test database cannot
be made to fail on cue: it answers the handshake whichever way it comes
(libmongoc opens each connection with the legacy isMaster over OP_QUERY;
later requests come as OP_MSG), pings and upserts, and fails exactly what
the options ask for.

    wire_peer.py [--fail-pings-from N] [--user NAME --password TEXT]
                 [--update-reply JSON] [--router]
                 [--fail-update N] [--error-text TEXT]
                 [--fail-code CODE] [--fail-how HOW]
                 [--read-fault MODE [--count-answer N]]
                 [--wire-versions MIN,MAX]

--fail-pings-from N   the N-th ping and every later one fail with
                      code 13, "command ping requires authentication"
--fail-update N       the N-th update fails with code 2 (BadValue)
--error-text TEXT     the message of every failure that --fail-pings-from
                      and --fail-update ask for, instead of their own
--fail-code CODE      the code of every refusal that --fail-pings-from,
                      --fail-update and --read-fault refuse ask for,
                      instead of their own (13, 2, 96)
--fail-how HOW        how the pings and updates that --fail-pings-from and
                      --fail-update pick fail: refuse (the default: an
                      error reply), cut (the connection closes instead of
                      the reply) or stall (no reply at all, until the
                      client gives up and closes the connection)
--user, --password    the one account, checked by a SCRAM-SHA-1 exchange
                      against any database; until a connection has
                      authenticated, its pings and writes fail with code 13
--router              answer hello as a sharded cluster's router (msg
                      "isdbgrid", with sessions) instead of a standalone
--wire-versions MIN,MAX  the minWireVersion and maxWireVersion its hello
                      gives (0,13 by default), to stage a server too old
                      or too new for the driver
--update-reply JSON   the reply to every update, as it is (a JSON object;
                      "ok" is 1 unless the object says otherwise), in place
                      of one that reports each document upserted
--read-fault MODE     every read (find, aggregate, distinct) fails; without
                      it a read is answered a bare ok:
                      refuse   the command fails with code 96, "read refused"
                      cut      the connection closes in the middle of the
                               answer: at the first getMore, or at once for
                               a distinct, which has no batches
                      getmore  the first getMore fails with code 43,
                               "cursor 42 not found"; a distinct answers
                               an empty list
                      stall    no reply at all, until the client gives
                               up and closes the connection
                      A find or aggregate that can answer one row at most
                      (a find with a limit, a $group on a constant) gets an
                      empty first batch; any other gets two rows first, so
                      that what fails is a list already begun.
--count-answer N      a count (an aggregate ending in {"$group": {"_id": 1,
                      "n": {"$sum": 1}}}) answers N in one batch, outside
                      --read-fault, so that what fails is the read after it

Standard output: "port N" once it listens on 127.0.0.1:N, then one JSON
object per line for each request worth checking:
    {"event": "hello", "op": "OpMsg", "command": "hello", "saslSupportedMechs": ...}
    {"event": "ping", "n": 1, "ok": true}
    {"event": "auth", "db": ..., "user": ..., "mechanism": ..., "ok": true}
    {"event": "update", "db": ..., "collection": ..., "authenticated": true,
     "txnNumber": n or null}
    {"event": "read", "command": "find", "collection": ...}
It runs until it is killed.
"""
import argparse
import base64
import datetime
import hashlib
import hmac
import json
import os
import sys
import threading
import time

from bson.binary import Binary
from bson.int64 import Int64
from mockupdb import MockupDB

from wire import HELLO

BAD_VALUE = 2
UNAUTHORIZED = 13
AUTHENTICATION_FAILED = 18

ROUTER = {"msg": "isdbgrid", "logicalSessionTimeoutMinutes": 30}


class Peer:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.pings = 0
        self.updates = 0
        self.authenticated = set()  # client ports
        self.conversations = {}  # client port -> SCRAM state

    def emit(self, **event):
        with self.lock:
            sys.stdout.write(json.dumps(event, sort_keys=True) + "\n")
            sys.stdout.flush()

    def handle(self, request):
        name = (request.command_name or "").lower()
        if name in ("ismaster", "hello"):
            self.emit(event="hello", op=type(request).__name__, command=request.command_name,
                      saslSupportedMechs=request.doc.get("saslSupportedMechs"))
            hello = dict(HELLO, **ROUTER) if self.args.router else dict(HELLO)
            if self.args.wire_versions:
                low, high = (int(v) for v in self.args.wire_versions.split(","))
                hello.update(minWireVersion=low, maxWireVersion=high)
            return request.ok(localTime=datetime.datetime.now(datetime.timezone.utc), **hello)
        if name == "ping":
            return self.ping(request)
        if name == "saslstart":
            return self.sasl_start(request)
        if name == "saslcontinue":
            return self.sasl_continue(request)
        if name == "update":
            return self.update(request)
        if name in READS:
            return self.read(request, name)
        return request.ok()

    def error_text(self, own):
        return own if self.args.error_text is None else self.args.error_text

    # A picked ping or update fails as --fail-how says.
    def fail(self, request, own_code, own_text):
        if self.args.fail_how == "cut":
            return request.hangup()
        if self.args.fail_how == "stall":
            return True
        return request.command_err(self.fail_code(own_code), self.error_text(own_text))

    def fail_code(self, own):
        return own if self.args.fail_code is None else self.args.fail_code

    def needs_auth(self, request):
        return self.args.user is not None and request.client_port not in self.authenticated

    def ping(self, request):
        with self.lock:
            self.pings += 1
            n = self.pings
        fails = self.needs_auth(request) or (
            self.args.fail_pings_from is not None and n >= self.args.fail_pings_from)
        self.emit(event="ping", n=n, ok=not fails)
        if self.needs_auth(request):
            return request.command_err(
                UNAUTHORIZED, self.error_text("command ping requires authentication"))
        if fails:
            return self.fail(request, UNAUTHORIZED, "command ping requires authentication")
        return request.ok()

    def update(self, request):
        self.emit(event="update", db=request.doc.get("$db"), collection=request.doc["update"],
                  authenticated=not self.needs_auth(request),
                  txnNumber=request.doc.get("txnNumber"))
        if self.needs_auth(request):
            return request.command_err(UNAUTHORIZED, "command update requires authentication")
        with self.lock:
            self.updates += 1
            n = self.updates
        if n == self.args.fail_update:
            return self.fail(request, BAD_VALUE, "update refused")
        if self.args.update_reply is not None:
            return request.replies(json.loads(self.args.update_reply))
        upserted = [{"index": i, "_id": u["q"].get("_id")}
                    for i, u in enumerate(request.doc.get("updates", []))]
        return request.ok(n=len(upserted), nModified=0, upserted=upserted)

    # SCRAM-SHA-1 as MongoDB runs it (RFC 5802, the password digested as
    # MD5("user:mongo:password") first).
    def sasl_start(self, request):
        doc = request.doc
        mechanism = doc.get("mechanism")
        message = bytes(doc.get("payload", b"")).decode()
        bare = message.split(",", 2)[2] if message.count(",") >= 2 else ""
        fields = dict(part.split("=", 1) for part in bare.split(",") if "=" in part)
        user = fields.get("n", "").replace("=2C", ",").replace("=3D", "=")
        if mechanism != "SCRAM-SHA-1" or self.args.user is None:
            self.emit(event="auth", db=doc.get("$db"), user=user, mechanism=mechanism, ok=False)
            return request.command_err(AUTHENTICATION_FAILED, "Authentication failed.")
        salt = os.urandom(16)
        server_first = "r=%s%s,s=%s,i=4096" % (
            fields.get("r", ""), base64.b64encode(os.urandom(18)).decode(),
            base64.b64encode(salt).decode())
        self.conversations[request.client_port] = {
            "db": doc.get("$db"), "user": user, "bare": bare, "server_first": server_first,
            "salt": salt, "done": False}
        return request.ok(conversationId=1, done=False, payload=Binary(server_first.encode()))

    def sasl_continue(self, request):
        state = self.conversations.get(request.client_port)
        if state is None:
            return request.command_err(AUTHENTICATION_FAILED, "Authentication failed.")
        if state["done"]:
            return request.ok(conversationId=1, done=True, payload=Binary(b""))
        client_final = bytes(request.doc.get("payload", b"")).decode()
        without_proof, _, proof = client_final.rpartition(",p=")
        auth_message = ",".join([state["bare"], state["server_first"], without_proof]).encode()
        digest = hashlib.md5(("%s:mongo:%s" % (self.args.user, self.args.password)).encode())
        salted = hashlib.pbkdf2_hmac("sha1", digest.hexdigest().encode(), state["salt"], 4096)
        client_key = hmac.new(salted, b"Client Key", hashlib.sha1).digest()
        stored_key = hashlib.sha1(client_key).digest()
        signature = hmac.new(stored_key, auth_message, hashlib.sha1).digest()
        expected = bytes(a ^ b for a, b in zip(client_key, signature))
        ok = state["user"] == self.args.user and hmac.compare_digest(
            expected, base64.b64decode(proof or ""))
        self.emit(event="auth", db=state["db"], user=state["user"], mechanism="SCRAM-SHA-1", ok=ok)
        if not ok:
            del self.conversations[request.client_port]
            return request.command_err(AUTHENTICATION_FAILED, "Authentication failed.")
        server_key = hmac.new(salted, b"Server Key", hashlib.sha1).digest()
        verifier = base64.b64encode(hmac.new(server_key, auth_message, hashlib.sha1).digest())
        state["done"] = True
        self.authenticated.add(request.client_port)
        skip_empty = (request.doc.get("options") or {}).get("skipEmptyExchange", False)
        return request.ok(conversationId=1, done=bool(skip_empty), payload=Binary(b"v=" + verifier))

    # Read faults.
    def read(self, request, name):
        doc = request.doc
        self.emit(event="read", command=request.command_name,
                  collection=doc.get(request.command_name))
        mode = self.args.read_fault
        if mode is None:
            return request.ok()
        if name == "aggregate" and self.args.count_answer is not None and is_count(doc):
            rows = [{"_id": 1, "n": self.args.count_answer}]
            return request.ok(cursor={"id": Int64(0), "ns": namespace(doc, "aggregate"),
                                      "firstBatch": rows})
        if mode == "stall":
            return True
        if mode == "refuse":
            return request.command_err(self.fail_code(OPERATION_FAILED), "read refused")
        if name == "getmore":
            if mode == "cut":
                return request.hangup()
            return request.command_err(CURSOR_NOT_FOUND, "cursor 42 not found")
        if name == "distinct":
            if mode == "cut":
                return request.hangup()
            return request.ok(values=[])
        rows = [] if at_most_one_row(doc, name) else [
            {"_id": Binary(os.urandom(16)), "name": "begun %d" % i} for i in range(2)]
        return request.ok(cursor={"id": Int64(42), "ns": namespace(doc, request.command_name),
                                  "firstBatch": rows})


READS = ("find", "aggregate", "distinct", "getmore")
OPERATION_FAILED = 96
CURSOR_NOT_FOUND = 43


def namespace(doc, command):
    return "%s.%s" % (doc.get("$db"), doc.get(command))


def last_group(doc):
    stages = doc.get("pipeline") or []
    return (stages[-1].get("$group") or {}) if stages else {}


def is_count(doc):
    group = last_group(doc)
    return group.get("_id") == 1 and "n" in group


def at_most_one_row(doc, name):
    if name == "find":
        return bool(doc.get("limit")) or bool(doc.get("singleBatch"))
    group_id = last_group(doc).get("_id")
    return group_id is not None and not (isinstance(group_id, str) and group_id.startswith("$"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fail-pings-from", type=int)
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--router", action="store_true")
    parser.add_argument("--update-reply")
    parser.add_argument("--fail-update", type=int)
    parser.add_argument("--error-text")
    parser.add_argument("--fail-code", type=int)
    parser.add_argument("--fail-how", choices=["refuse", "cut", "stall"], default="refuse")
    parser.add_argument("--read-fault", choices=["refuse", "cut", "getmore", "stall"])
    parser.add_argument("--count-answer", type=int)
    parser.add_argument("--wire-versions")
    args = parser.parse_args()

    peer = Peer(args)
    server = MockupDB(port=None, request_timeout=int(1e6))
    server.autoresponds(peer.handle)
    port = server.run()
    print("port %d" % port, flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
