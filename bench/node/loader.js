// The loader's job with the official Node.js driver: connect, ping, upsert
// the same five checks and two alerts by _id, one line each.
// Usage: node loader.js HOST:PORT DATABASE
'use strict';
const crypto = require('node:crypto');
const { MongoClient, Binary, Int32 } = require('mongodb');

const checks = [
  ['Test OK', 1, 'healthy', { command: 'testcheck --code 0' }],
  ['Test Warning', 1, 'unhealthy', { command: 'testcheck --code 1' }],
  ['Test Critical', 1, 'dying', { command: 'testcheck --code 2' }],
  ['Coordinator Up', 2, 'coordinator', { url: 'http://localhost:13100/up' }],
  ['Agent Checked In', 4, 'default', { critical: '65s', warning: '35s' }],
];
const alerts = [
  ['Test', 1, 'default', { command: "testcheck -alert '{{.Check.Name}} status {{.Status}}'" }],
  ['Basic Email', 2, '_disabled', {
    body: 'Check: {{.Check.Name}}\r\nSubject: {{.Subject.Name}}\r\nResult: {{.Status}}\r\nTime: {{.Time}}',
    subject: '{{.Status}}: {{.Subject.Name}} - {{.Check.Name}}',
    to: 'alerts@example.com',
  }],
];

// Time-ordered: nanoseconds since 1970, then eight random bytes.
function newID() {
  const id = Buffer.alloc(16);
  const nanos = BigInt(Date.now()) * 1000000n + process.hrtime.bigint() % 1000000n;
  id.writeBigUInt64BE(nanos, 0);
  crypto.randomFillSync(id, 8, 8);
  id[8] &= 0x3f;
  return new Binary(id, 0);
}

async function main() {
  const [host, database] = process.argv.slice(2);
  if (!host || !database) {
    console.error('usage: node loader.js HOST:PORT DATABASE');
    process.exit(2);
  }
  const client = new MongoClient(`mongodb://${host}/`);
  try {
    await client.connect();
    await client.db('admin').command({ ping: 1 });
    const db = client.db(database);
    const store = async (collection, kind, [name, type, role, parameters], intervalKey, interval, tag) => {
      const _id = newID();
      const doc = {
        _id, name, type: new Int32(type), parameters,
        [intervalKey]: new Int32(interval), roles: [role], tags: [tag ?? role],
        modified: new Date(),
      };
      await db.collection(collection).replaceOne({ _id }, doc, { upsert: true });
      const h = _id.buffer.toString('hex');
      const text = `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
      console.error(`Created ${kind} ${name} with ID ${text}`);
    };
    for (const c of checks) await store('Checks', 'check', c, 'interval', 30, 'default');
    for (const a of alerts) await store('Alerts', 'alert', a, 'reminderinterval', 0);
  } finally {
    await client.close();
  }
}

main().catch((err) => {
  console.error(err.message);
  process.exit(1);
});
