// The viewer page end to end in headless Chromium (Debian's /usr/bin/chromium, driven by
// playwright-core), on the fixtures of make_fixtures. Screenshots go to the artifacts directory
// (build/web-artifacts, or ONDRELMOOR_WEB_ARTIFACTS). The speed of opening the 100k-record archive
// is measured and printed beside the native open from the same make_fixtures run; it never fails
// the test, the machine being shared.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchChromium } from './chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');
const www = path.resolve(here, '../www');
const fixtures = process.env.ONDRELMOOR_WEB_FIXTURES ?? path.join(root, 'build/web-fixtures');
const artifacts = process.env.ONDRELMOOR_WEB_ARTIFACTS ?? path.join(root, 'build/web-artifacts');
const manifest = JSON.parse(fs.readFileSync(path.join(fixtures, 'manifest.json'), 'utf8'));
fs.mkdirSync(artifacts, { recursive: true });

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

// Any static file server will do; this one lives as long as the test, on a port of its own.
function serve(directory) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    const file = path.join(directory, name.endsWith('/') ? `${name}index.html` : name);
    if (!file.startsWith(directory + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let server;
let browser;
let origin;

before(async () => {
  server = await serve(www);
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function newPage() {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 }, acceptDownloads: true });
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(`${origin}/index.html`);
  // Opening is timed from a page whose modules have loaded, as they have by the time anyone
  // has chosen a file.
  await page.waitForSelector('body[data-ready="yes"]');
  return { page, problems };
}

async function openFixture(page, name) {
  await page.setInputFiles('#file', []); // choosing the file already chosen would change nothing
  await page.setInputFiles('#file', path.join(fixtures, name));
  await page.waitForSelector('body[data-state="open"], body[data-state="failed"]');
  return page.evaluate(() => document.body.dataset.state);
}

async function showRecord(page, id) {
  await page.click(`#table-viewport .row[data-id="${id}"]`);
  await page.waitForSelector(`body[data-record="${id}"], body[data-record="failed"]`);
}

const shownIds = (page) => page.$$eval('#table-viewport .row', (rows) => rows.map((row) => Number(row.dataset.id)));
const hex8 = (value) => `0x${value.toString(16).toUpperCase().padStart(8, '0')}`;

function fnv1a(bytes) {
  let hash = 0x811c9dc5;
  for (const byte of bytes) hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
  return hash;
}

test('a small archive: its summary, the filters, a record, and a sound table resolved by the binding as by the library', async () => {
  const { page, problems } = await newPage();
  const expected = manifest.archives['small.dat'];
  assert.equal(await openFixture(page, 'small.dat'), 'open');

  assert.equal(await page.textContent('#record-count'), `${expected.records.length} records`);
  const info = (await page.textContent('#info')).split('\n');
  for (const line of ['path:             small.dat', `file length:      ${expected.length} bytes`,
    'version string:   "web fixture"', `records:          ${expected.records.length}`, 'type 0x20:        3 records']) {
    assert.ok(info.includes(line), `info shows ${JSON.stringify(line)}:\n${info.join('\n')}`);
  }

  await page.selectOption('#type-filter', String(0x20));
  assert.equal(await page.textContent('#record-count'), `3 of ${expected.records.length} records`);
  assert.deepEqual(await shownIds(page), [0x20000001, 0x20000002, 0x20000003]);
  await page.fill('#id-filter', '0x2000000');
  assert.deepEqual(await shownIds(page), [0x20000001, 0x20000002, 0x20000003]);
  await page.fill('#id-filter', '20000002');
  assert.deepEqual(await shownIds(page), [0x20000002]);
  await page.fill('#id-filter', 'not hex');
  assert.deepEqual(await shownIds(page), []);
  await page.fill('#id-filter', '');
  await page.selectOption('#type-filter', '');
  assert.equal((await shownIds(page)).length, expected.records.length);

  // The plain and the compressed table: every event's wave through the web binding and the
  // library, equal to the native answers, and none marked as differing.
  for (const table of expected.sound_tables.filter((t) => !t.error)) {
    await showRecord(page, table.id);
    const rows = await page.$$eval('#sound-table tbody tr', (trs) => trs.map((tr) => ({
      event: Number(tr.dataset.event), binding: tr.querySelector('.binding').textContent,
      library: tr.querySelector('.library').textContent, differs: tr.classList.contains('differs') })));
    const wave = (value) => (value === null ? 'none' : hex8(value));
    assert.deepEqual(rows, table.events.map((e) => ({ event: e.event, binding: wave(e.resolved), library: wave(e.resolved),
      differs: false })));
    if (table.id === 0x20000001) await page.screenshot({ path: path.join(artifacts, 'viewer-sound-table.png') });
  }

  // A table that does not parse says so, with the library's message.
  const cut = expected.sound_tables.find((t) => t.error);
  await showRecord(page, cut.id);
  assert.match(await page.textContent('#sound-note'), new RegExp(cut.error));

  // The download holds the record's bytes.
  const [id, , , , length, hash] = expected.records.find(([recordId]) => recordId === 0x0e000001);
  await showRecord(page, id);
  assert.match(await page.textContent('#hexdump'), /^00000000 {2}/);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  assert.equal(download.suggestedFilename(), '0x0E000001.bin');
  const bytes = fs.readFileSync(await download.path());
  assert.deepEqual([bytes.length, fnv1a(bytes)], [length, hash]);

  assert.deepEqual(problems, []);
  await page.close();
});

test('bad input: the library\'s message on the page, and the page still usable', async () => {
  const { page, problems } = await newPage();
  for (const name of ['not_archive.dat', 'truncated.dat', 'empty.dat']) {
    assert.equal(await openFixture(page, name), 'failed', name);
    assert.equal(await page.textContent('#message'), `${name}: ${manifest.archives[name].open_error}`);
    assert.equal(await page.isVisible('#archive'), false);
    if (name === 'not_archive.dat') await page.screenshot({ path: path.join(artifacts, 'viewer-not-an-archive.png') });
  }

  // A record whose chain is broken: its message in the record view, every other record readable.
  const expected = manifest.archives['broken_chain.dat'];
  assert.equal(await openFixture(page, 'broken_chain.dat'), 'open');
  assert.equal(await page.isVisible('#message'), false, 'the earlier message is gone');
  const [brokenId, , , , , , error] = expected.records.find((record) => record[6] !== null);
  await showRecord(page, brokenId);
  assert.equal(await page.textContent('#record-error'), error);
  assert.equal(await page.isDisabled('#download'), true);
  await page.screenshot({ path: path.join(artifacts, 'viewer-broken-chain.png') });
  const [goodId, , , , goodLength] = expected.records.find((record) => record[6] === null && record[4] > 0);
  await showRecord(page, goodId);
  assert.equal(await page.isVisible('#record-error'), false);
  assert.equal(await page.textContent('#record-size'), `${goodLength} bytes`);

  assert.deepEqual(problems, []);
  await page.close();
});

test('100 000 records: the table renders only what is in view, and the time to open is printed', async () => {
  const { page, problems } = await newPage();
  const figures = [];
  for (const run of ['first open', 'second open']) {
    await page.evaluate(() => { document.body.dataset.state = ''; });
    assert.equal(await openFixture(page, 'big100k.dat'), 'open');
    figures.push({ run, ...await page.evaluate(() => window.viewerTimings) });
  }
  assert.equal(await page.textContent('#record-count'), '100000 records');
  const rendered = (await shownIds(page)).length;
  assert.ok(rendered > 10 && rendered < 200, `${rendered} rows in the document`);
  await page.screenshot({ path: path.join(artifacts, 'viewer-100k.png') });

  // The end of the table, and a filter over all of it.
  const last = manifest.archives['big100k.dat'].records.at(-1)[0];
  await page.$eval('#table-viewport', (viewport) => { viewport.scrollTop = viewport.scrollHeight; });
  await page.waitForSelector(`#table-viewport .row[data-id="${last}"]`);
  await page.selectOption('#type-filter', String(0x0a));
  assert.equal(await page.textContent('#record-count'), '10000 of 100000 records');

  const native = manifest.native_open_ms;
  for (const f of figures) {
    console.log(`${f.run} of the 100k archive in the page: ${f.openMs.toFixed(1)} ms until the Worker answered ` +
      `(library open ${f.workerOpenMs.toFixed(1)} ms, of which ${f.workerReadingMs.toFixed(1)} ms in FileReaderSync), ` +
      `native open ${native.toFixed(1)} ms: ${(f.workerOpenMs / native).toFixed(1)}x for the library open, ` +
      `${(f.openMs / native).toFixed(1)}x for the page (target 3x); ` +
      `first screen of the table ${f.firstScreenMs.toFixed(1)} ms after (target 200 ms)`);
  }
  assert.deepEqual(problems, []);
  await page.close();
});
