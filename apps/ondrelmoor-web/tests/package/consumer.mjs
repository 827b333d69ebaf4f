// An outside project's use of the npm package: scripts/packages.sh installs the packed tarball
// into an empty folder, copies this file there and runs it, so that 'ondrelmoor-dat' resolves
// to the installed package and nothing of the source tree. ONDRELMOOR_WEB_FIXTURES names the
// folder of make_fixtures' archives and manifest.json (the native library's answers).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsPromises from 'node:fs/promises';
import path from 'node:path';
import { createRequire } from 'node:module';

import {
  DatError, ENTRY_COMPRESSED, datModule, loadSoundBinding, openArchive, parseSoundTable,
} from 'ondrelmoor-dat';

const fixtures = process.env.ONDRELMOOR_WEB_FIXTURES;
assert.ok(fixtures, 'ONDRELMOOR_WEB_FIXTURES is not set');
const manifest = JSON.parse(fs.readFileSync(path.join(fixtures, 'manifest.json'), 'utf8'));
const small = path.join(fixtures, 'small.dat');
const expected = manifest.archives['small.dat'];

function fnv1a(bytes) {
  let hash = 0x811c9dc5;
  for (const byte of bytes) hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
  return hash;
}

// Lists and reads every record, and resolves every event of every sound table, against the
// native answers.
async function readsLikeNative(archive) {
  const ids = [...archive.entries().ids];
  assert.deepEqual(ids, expected.records.map((record) => record[0]));
  for (const [id, flags, , , , dataHash, error] of expected.records) {
    assert.equal(archive.find(id).flags & ENTRY_COMPRESSED, flags & ENTRY_COMPRESSED);
    if (error) {
      assert.throws(() => archive.read(id), DatError);
    } else {
      assert.equal(fnv1a(archive.read(id)), dataHash, `record 0x${id.toString(16)}`);
    }
  }
  for (const table of expected.sound_tables) {
    if (table.error) {
      await assert.rejects(parseSoundTable(archive.read(table.id)), (error) => error instanceof DatError &&
        error.message === table.error);
      continue;
    }
    const parsed = await parseSoundTable(archive.read(table.id));
    try {
      for (const { event, resolved } of table.events) assert.equal(parsed.resolve(event), resolved);
    } finally {
      parsed.free();
    }
  }
}

test('the installed package is the one packed, at the library version it carries', async () => {
  const require = createRequire(import.meta.url);
  const manifestPath = require.resolve('ondrelmoor-dat/package.json');
  assert.match(manifestPath, /node_modules[\\/]ondrelmoor-dat[\\/]package\.json$/);
  const { version } = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
  assert.equal((await datModule()).version, version);
});

test('an archive from a Uint8Array, a Node FileHandle, a descriptor and a Blob reads as natively', async (t) => {
  await t.test('Uint8Array', async () => {
    const archive = await openArchive(new Uint8Array(fs.readFileSync(small)));
    await readsLikeNative(archive);
    archive.close();
  });
  await t.test('FileHandle', async () => {
    const handle = await fsPromises.open(small);
    try {
      const archive = await openArchive(handle);
      assert.equal(archive.length, expected.length);
      await readsLikeNative(archive);
      archive.close();
    } finally {
      await handle.close();
    }
  });
  await t.test('descriptor', async () => {
    const fd = fs.openSync(small, 'r');
    try {
      const archive = await openArchive(fd);
      await readsLikeNative(archive);
      archive.close();
    } finally {
      fs.closeSync(fd);
    }
  });
  await t.test('Blob', async () => {
    const archive = await openArchive(new Blob([fs.readFileSync(small)]));
    await readsLikeNative(archive);
    archive.close();
  });
});

test('what is not an archive is a DatError; what is not a source is a TypeError', async () => {
  await assert.rejects(openArchive(new Uint8Array(100)), (error) => error instanceof DatError && error.status !== 'ODAT_OK');
  await assert.rejects(openArchive('small.dat'), TypeError);
});

test('the web binding resolves as the archive module does', async () => {
  const binding = await loadSoundBinding();
  const archive = await openArchive(new Uint8Array(fs.readFileSync(small)));
  for (const table of expected.sound_tables) {
    if (table.error) {
      assert.throws(() => binding.parse(archive.read(table.id)), Error);
      continue;
    }
    const handle = binding.parse(archive.read(table.id));
    for (const { event, resolved } of table.events) assert.equal(handle.resolveSound(event), resolved);
    handle.free();
  }
  archive.close();
});
