#!/usr/bin/env python3
"""A scripted three-member replica set "rs0" for the deployment tests.

Each member is a MongoDB-wire peer on 127.0.0.1 that answers hello as a
MongoDB 6.0 member would (setName, hosts, me, primary, the writable and
secondary flags, an electionId per term), pings, upserts by _id, finds by
_id and ends sessions. The members share one store, as a set replicates.
Only the primary applies writes; every other member, and a primary that
steps down, answers them with NotWritablePrimary (10107), labelled
RetryableWriteError when the write carries a txnNumber, as a 4.4+ server
does. Like a real set, the members share the record of the retryable
writes applied: one sent again under the same lsid and txnNumber gets the
first answer and is not applied twice.

    replica_set.py [--ports P0,P1,P2] [--primary N] [--step-down-after N]
                   [--election-ms MS] [--lose-reply] [--no-sessions]

--ports            listen on these ports (default: free ones)
--primary N        member N is primary from the start (default 0)
--step-down-after N
                   once the primary has applied N upserts, it refuses the
                   next one and steps down; after --election-ms (default
                   1000) with no primary, the next member becomes primary
--lose-reply       the primary that steps down applies that upsert, then
                   closes the connection instead of answering
--no-sessions      leave logicalSessionTimeoutMinutes out of hello, as a
                   server without sessions (then no write is retryable)

Standard output: "ports P0 P1 P2" once all three listen, then one JSON
object per line for each request worth checking:
    {"event": "update", "member": 1, "result": "applied", "answered": true,
     "ids": [hex...], "lsid": hex or null, "txnNumber": n or null}
      (result: "applied" by the primary, "refused" with 10107, or
      "replayed": a retry of a write already applied, answered as before;
      answered: false when the connection was closed instead)
    {"event": "find", "member": 0, "primary": true}
    {"event": "ping", "member": 0}
    {"event": "elected", "member": 1}
It runs until it is killed.
"""
import argparse
import datetime
import json
import sys
import threading
import time
import uuid

from bson.binary import Binary
from bson.objectid import ObjectId
from mockupdb import MockupDB

NOT_WRITABLE_PRIMARY = 10107
MEMBERS = 3


def hex_of(value):
    if isinstance(value, uuid.UUID):
        return value.hex
    if isinstance(value, (bytes, Binary)):
        return bytes(value).hex()
    return repr(value)


class ReplicaSet:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.hosts = []
        self.primary = args.primary
        self.term = 1
        self.applied = 0  # upserts applied by the current primary
        self.stepped_down = False
        self.store = {}  # (db, collection) -> {_id bytes: document}
        self.txns = {}  # (lsid, txnNumber) -> upserted, of the writes applied

    def emit(self, **event):
        with self.lock:
            self.write(event)

    def write(self, event):
        sys.stdout.write(json.dumps(event, sort_keys=True) + "\n")
        sys.stdout.flush()

    def hello(self, member):
        with self.lock:
            primary = self.primary
            term = self.term
        reply = {
            "helloOk": True,
            "ismaster": primary == member,
            "isWritablePrimary": primary == member,
            "secondary": primary != member,
            "setName": "rs0",
            "setVersion": 1,
            "hosts": list(self.hosts),
            "me": self.hosts[member],
            "minWireVersion": 0,
            "maxWireVersion": 17,
            "maxBsonObjectSize": 16 * 1024 * 1024,
            "maxMessageSizeBytes": 48000000,
            "maxWriteBatchSize": 100000,
            "localTime": datetime.datetime.now(datetime.timezone.utc),
        }
        if not self.args.no_sessions:
            reply["logicalSessionTimeoutMinutes"] = 30
        if primary is not None:
            reply["primary"] = self.hosts[primary]
        if primary == member:
            reply["electionId"] = ObjectId("7fffffff%016x" % term)
        return reply

    def handler(self, member):
        def handle(request):
            name = (request.command_name or "").lower()
            if name in ("ismaster", "hello"):
                return request.ok(**self.hello(member))
            if name == "ping":
                self.emit(event="ping", member=member)
                return request.ok()
            if name == "update":
                return self.update(member, request)
            if name == "find":
                return self.find(member, request)
            return request.ok()
        return handle

    def elect(self, member):
        with self.lock:
            self.primary = member
            self.term += 1
            self.applied = 0
            self.write({"event": "elected", "member": member})

    def update(self, member, request):
        doc = request.doc
        lsid = doc.get("lsid")
        txn = doc.get("txnNumber")
        updates = doc.get("updates", [])
        event = {"event": "update", "member": member,
                 "ids": [hex_of(u["q"].get("_id")) for u in updates],
                 "lsid": hex_of(lsid["id"]) if lsid else None,
                 "txnNumber": int(txn) if txn is not None else None}
        key = (event["lsid"], event["txnNumber"]) if txn is not None else None
        upserted = [{"index": i, "_id": u["q"].get("_id")} for i, u in enumerate(updates)]
        with self.lock:
            primary = self.primary == member
            step_down = (primary and self.args.step_down_after is not None
                         and not self.stepped_down
                         and self.applied >= self.args.step_down_after)
            if step_down:
                self.stepped_down = True
                self.primary = None
                timer = threading.Timer(self.args.election_ms / 1000.0, self.elect,
                                        [(member + 1) % MEMBERS])
                timer.daemon = True
                timer.start()
            if not primary or (step_down and not self.args.lose_reply):
                event["result"] = "refused"
            elif key in self.txns:
                event["result"] = "replayed"
            else:
                event["result"] = "applied"
                self.applied += 1
                docs = self.store.setdefault((doc.get("$db"), doc["update"]), {})
                for u in updates:
                    docs[bytes(u["q"].get("_id"))] = u["u"]
                if key is not None:
                    self.txns[key] = upserted
            event["answered"] = not (step_down and self.args.lose_reply)
            self.write(event)
        if event["result"] == "refused":
            labels = {"errorLabels": ["RetryableWriteError"]} if txn is not None else {}
            return request.command_err(NOT_WRITABLE_PRIMARY, "not primary", **labels)
        if step_down:
            return request.hangup()
        return request.ok(n=len(upserted), nModified=0, upserted=upserted)

    def find(self, member, request):
        doc = request.doc
        with self.lock:
            primary = self.primary == member
            self.write({"event": "find", "member": member, "primary": primary})
            docs = self.store.get((doc.get("$db"), doc["find"]), {})
            wanted = (doc.get("filter") or {}).get("_id")
            batch = [d for key, d in docs.items() if wanted is None or key == bytes(wanted)]
        if not primary:
            # Only primary reads are asked for; a secondary would serve them,
            # but stale, so the test fails on it instead.
            return request.command_err(NOT_WRITABLE_PRIMARY, "not primary")
        ns = "%s.%s" % (doc.get("$db"), doc["find"])
        return request.ok(cursor={"id": 0, "ns": ns, "firstBatch": batch})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ports")
    parser.add_argument("--primary", type=int, default=0)
    parser.add_argument("--step-down-after", type=int)
    parser.add_argument("--election-ms", type=int, default=1000)
    parser.add_argument("--lose-reply", action="store_true")
    parser.add_argument("--no-sessions", action="store_true")
    args = parser.parse_args()

    ports = [int(p) for p in args.ports.split(",")] if args.ports else [None] * MEMBERS
    rs = ReplicaSet(args)
    servers = []
    for member in range(MEMBERS):
        server = MockupDB(port=ports[member], request_timeout=int(1e6))
        server.autoresponds(rs.handler(member))
        servers.append(server)
    # Given ports are known before any member answers a hello; free ones
    # before anyone is told of them.
    if args.ports:
        rs.hosts = ["127.0.0.1:%d" % p for p in ports]
    bound = [server.run() for server in servers]
    rs.hosts = ["127.0.0.1:%d" % p for p in bound]
    print("ports %s" % " ".join(str(p) for p in bound), flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
