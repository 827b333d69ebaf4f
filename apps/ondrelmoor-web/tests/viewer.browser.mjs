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

async function newPage(viewport = { width: 1600, height: 1000 }) {
  const page = await browser.newPage({ viewport, acceptDownloads: true });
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

const focused = (page) => page.evaluate(() => {
  const element = document.activeElement;
  return { id: element.id, rowIndex: element.getAttribute('aria-rowindex'), selected: element.getAttribute('aria-selected'),
    record: element.dataset.id === undefined ? null : Number(element.dataset.id), label: element.getAttribute('aria-label') };
});
const box = (page, selector) => page.$eval(selector, (element) => element.getBoundingClientRect().toJSON());

// axe-core's rules over the page as it stands; only serious and critical findings count.
async function accessibilityProblems(page) {
  await page.addScriptTag({ path: path.resolve(here, '../node_modules/axe-core/axe.min.js') });
  const results = await page.evaluate(() => window.axe.run(document));
  return results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

test('the keyboard alone: a grid with one tab stop, records opened with Enter and Space, Escape back to the table', async () => {
  const { page, problems } = await newPage({ width: 800, height: 900 });
  const expected = manifest.archives['small.dat'];
  assert.equal(await openFixture(page, 'small.dat'), 'open');
  const ids = expected.records.map(([id]) => id);
  assert.equal(await page.getAttribute('#record-grid', 'role'), 'grid');
  assert.equal(await page.getAttribute('#record-grid', 'aria-rowcount'), String(ids.length + 1));
  assert.equal(await page.$$eval('#table-viewport [role="row"][tabindex="0"]', (rows) => rows.length), 1);

  // Tab from the last filter lands on the first row; the arrows, Home and End move the selection.
  await page.focus('#type-filter');
  await page.keyboard.press('Tab');
  assert.deepEqual(await focused(page), { id: '', rowIndex: '2', selected: 'true', record: ids[0], label: null });
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  assert.equal((await focused(page)).record, ids[1]);
  await page.keyboard.press('End');
  assert.deepEqual(await focused(page), { id: '', rowIndex: String(ids.length + 1), selected: 'true', record: ids.at(-1), label: null });
  await page.keyboard.press('Home');
  await page.keyboard.press('PageDown');
  const paged = await focused(page);
  assert.ok(paged.record !== ids[0] && paged.selected === 'true', JSON.stringify(paged));
  assert.equal(await page.$$eval('#table-viewport [aria-selected="true"]', (rows) => rows.length), 1);

  // Enter opens the record: the labelled panel has the focus and is in sight at this width.
  await page.keyboard.press('Home');
  await page.keyboard.press('Enter');
  await page.waitForSelector(`body[data-record="${ids[0]}"]`);
  assert.deepEqual(await focused(page), { id: 'record', rowIndex: null, selected: null, record: null, label: `Record ${hex8(ids[0])}` });
  const panel = await box(page, '#record');
  assert.ok(panel.top >= 0 && panel.top < 900 - 100, `the panel starts at y=${panel.top}`);
  assert.equal(await page.getAttribute('#download', 'aria-label'), `Download record ${hex8(ids[0])}`);
  await page.keyboard.press('Escape');
  assert.equal((await focused(page)).record, ids[0]);

  // Space opens a sound table: its hash key, hash records and unknown values, the long table in
  // a box of its own.
  const table = expected.sound_tables.find((t) => t.id === 0x20000002);
  await page.keyboard.press('End');
  for (let k = ids.length - 1; ids[k] !== table.id; k--) await page.keyboard.press('ArrowUp');
  await page.keyboard.press(' ');
  await page.waitForSelector(`body[data-record="${table.id}"]`);
  assert.match(await page.textContent('#sound-note'),
    new RegExp(`^${table.events.length} events, ${table.hashes.length} hash records?, hash key ${table.hash_key};`));
  assert.deepEqual(await page.$$eval('#sound-table tbody .unknown', (cells) => cells.map((c) => Number(c.textContent))),
    table.events.map((e) => e.unknown));
  assert.deepEqual(await page.$$eval('#sound-hashes tbody tr', (rows) => rows.map((r) => r.textContent)),
    table.hashes.map(([key, ...values]) => `${hex8(key)}${values.join(' ')}`));
  const scrollBox = await page.$eval('#sound-table', (t) => t.parentElement.getBoundingClientRect().height);
  assert.ok(scrollBox <= 0.4 * 900 + 2, `the sound table's box is ${scrollBox} px tall`);
  await page.screenshot({ path: path.join(artifacts, 'viewer-800x900.png') });

  assert.deepEqual(await accessibilityProblems(page), []);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the layout: the panel beside the table when there is room; a drop shows its file; the same file chosen again reloads', async () => {
  const { page, problems } = await newPage();
  assert.equal(await openFixture(page, 'small.dat'), 'open');
  await showRecord(page, 0x20000001);
  const [table, panel] = [await box(page, '#records'), await box(page, '#record')];
  assert.ok(panel.left >= table.right && panel.top < 200, `the panel at ${panel.left},${panel.top}`);

  const bytes = [...fs.readFileSync(path.join(fixtures, 'broken_chain.dat'))];
  await page.evaluate((content) => {
    const dropped = new DataTransfer();
    dropped.items.add(new File([new Uint8Array(content)], 'broken_chain.dat'));
    document.body.dataset.state = '';
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: dropped, bubbles: true, cancelable: true }));
  }, bytes);
  await page.waitForSelector('body[data-state="open"]');
  assert.equal(await page.$eval('#file', (input) => input.files[0]?.name), 'broken_chain.dat');

  const opens = async () => Number(await page.getAttribute('body', 'data-opens'));
  for (let k = 0; k < 2; k++) {
    const before = await opens();
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#file')]);
    await chooser.setFiles(path.join(fixtures, 'small.dat'));
    await page.waitForFunction((n) => Number(document.body.dataset.opens) === n && document.body.dataset.state === 'open',
      before + 1);
  }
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
  const [brokenId, , offset, size, , , error] = expected.records.find((record) => record[6] !== null);
  await showRecord(page, brokenId);
  assert.equal(await page.textContent('#record-error'),
    `cannot read its chain: ${error}; the chain starts at offset ${hex8(offset)} and holds ${size} bytes`);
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
  // The first open, then warm opens whose medians are reported: one sample of a read on this
  // shared machine can be off by a factor of two.
  const samples = [];
  for (let k = 0; k < 6; k++) {
    await page.evaluate(() => { document.body.dataset.state = ''; });
    assert.equal(await openFixture(page, 'big100k.dat'), 'open');
    // Each open's floor, read after it; the first open's as its own reads were, first in a Worker.
    const floor = await page.evaluate((fresh) => window.readingFloor({ fresh }), k === 0);
    const timings = await page.evaluate(() => window.viewerTimings);
    samples.push({ ...timings, floorMs: floor.floorMs, headMs: floor.headMs, spanBytes: floor.spanBytes });
  }
  const median = (values) => values.toSorted((a, b) => a - b)[Math.floor(values.length / 2)];
  const warm = samples.slice(1);
  const figures = [
    {
      run: 'first open',
      ...samples[0],
      readingRatio: samples[0].workerReadingMs / samples[0].floorMs,
      twoReadsRatio: samples[0].workerReadingMs / (samples[0].headMs + samples[0].floorMs),
    },
    {
      run: `warm open (median of ${warm.length})`,
      ...Object.fromEntries(Object.keys(warm[0]).map((key) => [key, median(warm.map((f) => f[key]))])),
      readingRatio: median(warm.map((f) => f.workerReadingMs / f.floorMs)),
      twoReadsRatio: median(warm.map((f) => f.workerReadingMs / (f.headMs + f.floorMs))),
    },
  ];
  assert.equal(await page.textContent('#record-count'), '100000 records');
  const rendered = (await shownIds(page)).length;
  assert.ok(rendered > 10 && rendered < 200, `${rendered} rows in the document`);
  await page.screenshot({ path: path.join(artifacts, 'viewer-100k.png') });

  // The end of the table, and a filter over all of it.
  const last = manifest.archives['big100k.dat'].records.at(-1)[0];
  await page.$eval('#table-viewport', (viewport) => { viewport.scrollTop = viewport.scrollHeight; });
  await page.waitForSelector(`#table-viewport .row[data-id="${last}"]`);
  // The keyboard's row, scrolled away, comes back when the table is tabbed into; End reaches the
  // last of the 100 000 rows, which the table then renders.
  await page.focus('#type-filter');
  await page.keyboard.press('Tab');
  assert.equal((await focused(page)).rowIndex, '2');
  await page.keyboard.press('End');
  assert.deepEqual(await focused(page), { id: '', rowIndex: '100001', selected: 'true', record: last, label: null });
  // Scrolling away with the wheel leaves the view where it was put, the table keeping the focus.
  await page.$eval('#table-viewport', (viewport) => { viewport.scrollTop = 0; });
  await page.waitForSelector(`#table-viewport .row[data-id="${manifest.archives['big100k.dat'].records[0][0]}"]`);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.equal(await page.$eval('#table-viewport', (viewport) => viewport.scrollTop), 0);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'table-viewport');
  await page.selectOption('#type-filter', String(0x0a));
  assert.equal(await page.textContent('#record-count'), '10000 of 100000 records');

  const native = manifest.native_open_ms;
  for (const f of figures) {
    const floor = f.floorMs === null ? 'no floor (the directory was read page by page)'
      : `floor: one arrayBuffer() of the ${(f.spanBytes / 2 ** 20).toFixed(2)} MiB the walk read ` +
        `${f.run === 'first open' ? '(the first reads in a new Worker) ' : ''}${f.floorMs.toFixed(1)} ms, ` +
        `the page's reading ${f.readingRatio.toFixed(1)}x it (target 1.5x); ` +
        `with the header's synchronous read first (${f.headMs.toFixed(1)} ms), the least any reader must do, ` +
        `${f.twoReadsRatio.toFixed(1)}x`;
    console.log(`${f.run} of the 100k archive in the page: ${f.openMs.toFixed(1)} ms until the Worker answered ` +
      `(library open ${f.workerOpenMs.toFixed(1)} ms in ${f.attempts} attempts, of which ${f.workerReadingMs.toFixed(1)} ms reading), ` +
      `native open ${native.toFixed(1)} ms: ${(f.workerOpenMs / native).toFixed(1)}x for the library open, ` +
      `${(f.openMs / native).toFixed(1)}x for the page (target ${f.run === 'first open' ? 5 : 3}x); ${floor}; ` +
      `first screen of the table ${f.firstScreenMs.toFixed(1)} ms after (target 200 ms)`);
  }
  assert.deepEqual(problems, []);
  await page.close();
});
