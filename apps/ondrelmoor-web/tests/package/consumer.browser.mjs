// The installed npm package in headless Chromium (Debian's /usr/bin/chromium, driven by
// playwright-core), as a page without a build step uses it: an import map names 'ondrelmoor-dat',
// and a File is opened on the page and in a module Worker (which reads it in slices through
// FileReaderSync). ONDRELMOOR_PACKAGE_CONSUMER is the folder the tarball was installed into
// (scripts/packages.sh), ONDRELMOOR_WEB_FIXTURES the fixtures with the native library's answers.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { launchChromium } from '../chromium.mjs';

const consumer = process.env.ONDRELMOOR_PACKAGE_CONSUMER;
const fixtures = process.env.ONDRELMOOR_WEB_FIXTURES;
assert.ok(consumer && fixtures, 'ONDRELMOOR_PACKAGE_CONSUMER and ONDRELMOOR_WEB_FIXTURES must be set');
const expected = JSON.parse(fs.readFileSync(path.join(fixtures, 'manifest.json'), 'utf8')).archives['small.dat'];
const packageRoot = path.join(consumer, 'node_modules/ondrelmoor-dat');

// What the page and the worker both run: the archive read through the package, as plain data.
const READ = `
import { openArchive, parseSoundTable } from '/node_modules/ondrelmoor-dat/index.js';
export async function readAll(file) {
  const fnv1a = (bytes) => bytes.reduce((hash, byte) => Math.imul(hash ^ byte, 0x01000193) >>> 0, 0x811c9dc5);
  const archive = await openArchive(file);
  const ids = [...archive.entries().ids];
  const hashes = ids.map((id) => { try { return fnv1a(archive.read(id)); } catch { return null; } });
  const resolved = {};
  for (const id of ids.filter((id) => id >>> 24 === 0x20)) {
    try {
      const table = await parseSoundTable(archive.read(id));
      resolved[id] = table.events.map(({ event }) => [event, table.resolve(event)]);
      table.free();
    } catch (error) {
      resolved[id] = error.name;
    }
  }
  archive.close();
  return { ids, hashes, resolved, reader: typeof FileReaderSync };
}`;
const WORKER = `import { readAll } from '/read.js';
onmessage = async ({ data }) => postMessage(await readAll(data));`;
const PAGE = `<!doctype html><script type="importmap">{ "imports": { "ondrelmoor-dat": "/node_modules/ondrelmoor-dat/index.js" } }</script>
<script type="module">
import { openArchive } from 'ondrelmoor-dat';
import { readAll } from '/read.js';
const bytes = await (await fetch('/small.dat')).arrayBuffer();
const file = new File([bytes], 'small.dat');
const worker = new Worker('/worker.js', { type: 'module' });
const inWorker = new Promise((resolve) => { worker.onmessage = ({ data }) => resolve(data); });
worker.postMessage(file);
window.results = { page: await readAll(file), worker: await inWorker, named: typeof openArchive };
</script>`;

const TYPES = { '.js': 'text/javascript', '.wasm': 'application/wasm', '.json': 'application/json' };
let server;
let browser;
let origin;

before(async () => {
  server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    const fixed = { '/': [PAGE, 'text/html'], '/read.js': [READ, TYPES['.js']], '/worker.js': [WORKER, TYPES['.js']] };
    if (fixed[name]) {
      response.writeHead(200, { 'content-type': fixed[name][1] }).end(fixed[name][0]);
      return;
    }
    const file = name === '/small.dat' ? path.join(fixtures, 'small.dat') : path.join(consumer, name);
    if (!file.startsWith(fixtures) && !file.startsWith(packageRoot + path.sep) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.close();
});

test('a page and a Worker open a File through the installed package and read it as natively', async () => {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => window.results !== undefined || undefined, null, { timeout: 30000 });
  const results = await page.evaluate(() => window.results);
  assert.deepEqual(problems, []);
  assert.equal(results.named, 'function');
  assert.equal(results.page.reader, 'undefined');
  assert.equal(results.worker.reader, 'function'); // read in slices, not whole
  const ids = expected.records.map((record) => record[0]);
  const hashes = expected.records.map((record) => record[5]);
  const resolved = Object.fromEntries(expected.sound_tables.map((table) => [table.id,
    table.error ? 'DatError' : table.events.map(({ event, resolved: wave }) => [event, wave])]));
  for (const where of ['page', 'worker']) {
    assert.deepEqual(results[where].ids, ids, where);
    assert.deepEqual(results[where].hashes, hashes, where);
    assert.deepEqual(results[where].resolved, resolved, where);
  }
  await page.close();
});
