// Both WebAssembly modules under Node, held to the native library's answers about the fixtures.
//
// The fixtures and manifest.json come from make_fixtures (scripts/web.sh writes them to
// build/web-fixtures; ONDRELMOOR_WEB_FIXTURES names another directory).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { DatError, loadDatModule, pagedReader } from '../www/dat_module.js';
import { loadSoundBinding } from '../www/sound_binding.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const fixtures = process.env.ONDRELMOOR_WEB_FIXTURES ?? path.join(root, 'build/web-fixtures');
const manifest = JSON.parse(fs.readFileSync(path.join(fixtures, 'manifest.json'), 'utf8'));

const dat = await loadDatModule();
const binding = await loadSoundBinding();

function fnv1a(bytes) {
  let hash = 0x811c9dc5;
  for (const byte of bytes) hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
  return hash;
}

function fileReader(name) {
  const fd = fs.openSync(path.join(fixtures, name), 'r');
  const length = fs.fstatSync(fd).size;
  const readAt = (offset, size) => {
    const bytes = new Uint8Array(size);
    return bytes.subarray(0, fs.readSync(fd, bytes, 0, size, offset));
  };
  return { readAt, length, close: () => fs.closeSync(fd) };
}

function hex(bytes) {
  return Uint8Array.from(bytes.match(/../g) ?? [], (pair) => parseInt(pair, 16));
}

// What a thrown error says, for comparing a failure with the native one.
function failure(work) {
  try {
    work();
  } catch (error) {
    return error.message;
  }
  return null;
}

test('every fixture opens, or fails to, with the native answers, and every record reads as natively', async (t) => {
  for (const [name, expected] of Object.entries(manifest.archives)) {
    await t.test(name, () => {
      const file = fileReader(name);
      try {
        // Small pages put the library's reads across page boundaries; the big archive is read
        // as the Worker reads it.
        const readAt = name === 'big100k.dat' ? pagedReader(file.readAt, file.length)
          : pagedReader(file.readAt, file.length, { pageSize: 100, pages: 3 });
        if (expected.open_error) {
          assert.throws(() => dat.open(readAt, file.length), (error) => error instanceof DatError &&
            error.message === expected.open_error && error.status === 'ODAT_CORRUPT');
          return;
        }
        const archive = dat.open(readAt, file.length);
        const header = archive.header();
        assert.deepEqual(
          [header.magic, header.blockSize, header.fileSize, header.rootOffset, header.engineVersion,
            header.gameVersion, header.versionMinor],
          [expected.header.magic, expected.header.block_size, expected.header.file_size, expected.header.root_offset,
            expected.header.engine_version, expected.header.game_version, expected.header.version_minor]);
        assert.equal(new TextDecoder().decode(header.versionBytes).replace(/\0.*$/s, ''), expected.header.version_string);

        assert.equal(archive.count, expected.records.length);
        // The info counts, as the tool makes them from the entries: the first largest in id order.
        const summary = { records: expected.records.length, compressed: 0, storedBytes: 0, largest: null, types: [] };
        const types = new Map();
        for (const [id, flags, , size] of expected.records) {
          summary.compressed += flags & 1;
          summary.storedBytes += size;
          if (summary.largest === null || size > summary.largest.size) summary.largest = { id, size };
          types.set(id >>> 24, (types.get(id >>> 24) ?? 0) + 1);
        }
        summary.types = [...types].sort((a, b) => a[0] - b[0]).map(([type, count]) => ({ type, count }));
        assert.deepEqual(archive.summary(), summary);
        const entries = archive.entries();
        const mismatches = [];
        expected.records.forEach(([id, flags, offset, size, length, hash, error, storedHash], k) => {
          const entry = [entries.ids[k], entries.flags[k], entries.offsets[k], entries.sizes[k]];
          if (entry.join() !== [id, flags, offset, size].join()) mismatches.push(`entry ${k}: ${entry} != ${[id, flags, offset, size]}`);
          let got;
          try {
            const bytes = archive.read(id);
            got = [bytes.length, fnv1a(bytes), null];
          } catch (thrown) {
            got = [null, null, thrown.message];
          }
          if (got.join() !== [length, hash, error].join()) mismatches.push(`0x${id.toString(16)}: ${got} != ${[length, hash, error]}`);
          const stored = failure(() => { got = fnv1a(archive.readStored(id)); }) ?? got;
          if (storedHash !== null && stored !== storedHash) mismatches.push(`0x${id.toString(16)} stored: ${stored} != ${storedHash}`);
        });
        assert.deepEqual(mismatches.slice(0, 10), []);

        assert.equal(failure(() => archive.read(0x7f000000)), 'record 0x7F000000 is not in the archive');
        assert.equal(archive.find(0x7f000000), null);
        archive.close();
        assert.throws(() => archive.read(expected.records[0][0]), DatError, 'a closed archive refuses reads');
      } finally {
        file.close();
      }
    });
  }
});

// The binding words its errors in its own way (the contract asks only for one line), so only
// the C ABI's message is held to the native one.
function assertOneLineFailure(work) {
  const message = failure(work);
  assert.ok(message && !message.includes('\n'), `a one-line error, not ${JSON.stringify(message)}`);
}

// One table through both modules: the C ABI's events, entries and resolutions, and the binding's
// events and both of its resolvers, all equal to the native library's.
function checkTable(bytes, expected, resolveEvents) {
  const table = dat.parseSoundTable(bytes);
  const handle = binding.parse(bytes);
  try {
    assert.equal(table.id, expected.id);
    assert.equal(handle.id, expected.id);
    assert.equal(table.hashKey, expected.hash_key);
    assert.deepEqual(table.hashes.map((h) => [h.key, ...h.values]), expected.hashes);
    const events = table.events;
    assert.deepEqual(events.map((e) => [e.event, e.unknown, e.entries.map((x) => [x.wave, x.priority, x.probability, x.volume])]),
      expected.events.map((e) => [e.event, e.unknown, e.entries.map(([wave, ...weights]) => [wave, ...weights.map(Math.fround)])]));
    assert.deepEqual([...handle.events], expected.events.map((e) => e.event));
    for (const [event, wave] of resolveEvents) {
      assert.equal(table.resolve(event), wave, `C ABI, event 0x${event.toString(16)}`);
      assert.equal(handle.resolveSound(event), wave, `binding, event 0x${event.toString(16)}`);
      assert.equal(handle.resolveSoundFirst(event), wave ?? 0, `binding first, event 0x${event.toString(16)}`);
    }
  } finally {
    table.free();
    handle.free();
  }
}

test('the sound tables of the small archive resolve as natively, through the C ABI and the binding', () => {
  const file = fileReader('small.dat');
  const archive = dat.open(file.readAt, file.length);
  try {
    const tables = manifest.archives['small.dat'].sound_tables;
    assert.equal(tables.length, 3);
    for (const expected of tables) {
      const bytes = archive.read(expected.id);
      if (expected.error) {
        assert.equal(failure(() => dat.parseSoundTable(bytes)), expected.error);
        assertOneLineFailure(() => binding.parse(bytes));
        continue;
      }
      assert.ok(expected.hashes.length > 0, 'the fixture\'s tables have hash records');
      const asked = expected.events.flatMap((e) => [[e.event, e.resolved], [e.event + 1000, null]]);
      checkTable(bytes, expected, asked);
    }
  } finally {
    archive.close();
    file.close();
  }
});

test('the shared sound table vectors resolve as natively, through the C ABI and the binding', async (t) => {
  assert.ok(manifest.vectors.length > 0);
  for (const vector of manifest.vectors) {
    await t.test(vector.name, () => {
      const bytes = hex(vector.bytes);
      if (vector.error) {
        assert.equal(failure(() => dat.parseSoundTable(bytes)), vector.error);
        assertOneLineFailure(() => binding.parse(bytes));
      } else {
        checkTable(bytes, vector.table, vector.resolve);
      }
    });
  }
});

test('pagedReader gives the bytes of the source at any offset and length', () => {
  const source = Uint8Array.from({ length: 1000 }, (_, k) => (k * 7) & 0xff);
  for (const longestRun of [1, 4]) {
    let calls = 0;
    const readAt = pagedReader((offset, size) => {
      calls++;
      return source.slice(offset, offset + size);
    }, source.length, { pageSize: 64, pages: longestRun === 1 ? 2 : 5, longestRun });
    const cases = [[0, 0], [0, 1], [0, 64], [63, 2], [10, 200], [64, 64], [990, 10], [990, 50], [1000, 5], [5, 900],
      [0, 1000], [500, 3], [600, 3], [700, 300]];
    for (const [offset, size] of cases) {
      assert.deepEqual(readAt(offset, size), source.subarray(offset, Math.min(source.length, offset + size)),
        `offset ${offset}, size ${size}, runs of up to ${longestRun} pages`);
    }
    calls = 0;
    for (let offset = 0; offset < 64; offset += 4) readAt(offset, 4);
    assert.ok(calls <= 1, 'reads within one page go to the source once');
    // A sweep through the file: 16 pages in calls of 1, 2, 4, 4, 4 and the last 1 with runs.
    calls = 0;
    const swept = [];
    for (let offset = 128; offset < 1000; offset += 16) swept.push(...readAt(offset, 16));
    assert.deepEqual(Uint8Array.from(swept), source.subarray(128));
    assert.equal(calls, longestRun === 1 ? 14 : 5, `calls for a sweep, runs of up to ${longestRun} pages`);
  }
});

test('the verdict on a record is the library\'s, in the words of ondrelmoor-dat check', () => {
  const file = fileReader('broken_chain.dat');
  const expected = manifest.archives['broken_chain.dat'].records;
  const archive = dat.open((offset, size) => file.readAt(offset, size), file.length);
  try {
    const [brokenId, , offset, size, , , error] = expected.find((record) => record[6] !== null);
    assert.deepEqual(archive.check(brokenId), {
      problem: 'chain',
      message: `cannot read its chain: ${error}; the chain starts at offset ` +
        `0x${offset.toString(16).toUpperCase().padStart(8, '0')} and holds ${size} bytes`,
    });
    const [goodId] = expected.find((record) => record[6] === null);
    assert.deepEqual(archive.check(goodId), { problem: 'none', message: '' });
    assert.equal(archive.check(0x7f000000), null);
  } finally {
    archive.close();
    file.close();
  }
});

test('a read that fails in JavaScript is the library\'s error, with the cause kept, and the archive stays usable', () => {
  const file = fileReader('small.dat');
  const expected = manifest.archives['small.dat'].records;
  const [brokenId, , brokenOffset] = expected.find(([id]) => id === 0x0a000050);
  let failing = false;
  const archive = dat.open((offset, size) => {
    if (failing && offset === brokenOffset) throw new Error('the disk went away');
    return file.readAt(offset, size);
  }, file.length);
  try {
    failing = true;
    assert.throws(() => archive.read(brokenId), (error) => error instanceof DatError && error.status === 'ODAT_IO' &&
      /read callback failed/.test(error.message) && error.cause?.message === 'the disk went away');
    const [otherId, , , , length, hash] = expected.find(([id]) => id === 0x0d000001);
    const other = archive.read(otherId);
    assert.deepEqual([other.length, fnv1a(other)], [length, hash]);
  } finally {
    archive.close();
    file.close();
  }
});
