// The WebAssembly build of the web binding, loaded through www/sound_binding.js as the page
// loads it, held to the shared vectors that the native library and the host build answer.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';

import { loadSoundBinding } from '../../www/sound_binding.js';

const wasmUrl = new URL('../../www/pkg/ondrelmoor_web.wasm', import.meta.url);
const vectorsUrl = new URL('../../../../testdata/sound_table_vectors.txt', import.meta.url);

const wasmBytes = await readFile(wasmUrl).catch((error) => {
  throw new Error(`${wasmUrl.pathname}: ${error.code}; run apps/ondrelmoor-web/build-wasm.sh`);
});
const binding = await loadSoundBinding(wasmBytes);

/** Little-endian u32 words as record bytes. */
function le(words) {
  const bytes = new Uint8Array(words.length * 4);
  const view = new DataView(bytes.buffer);
  words.forEach((word, index) => view.setUint32(index * 4, word >>> 0, true));
  return bytes;
}

const WEIGHTS = [0x3f800000, 0x3f000000, 0x3f400000];

// Events listed out of order, one twice, and ids with the top bit set: what a hash map's order,
// a signed reading of the ABI's i32s or a missed replacement would get wrong.
const scrambled = le([
  0xa0000042, 0, 0,
  4,
  0xffffffff, 1, 0x80000001, ...WEIGHTS, 0,
  0x58, 1, 0x0a000262, ...WEIGHTS, 0,
  0x20, 1, 0x0a000001, ...WEIGHTS, 0,
  0x58, 2, 0, ...WEIGHTS, 0x0a000274, ...WEIGHTS, 0,
]);

/** The vector file in the strict way the Rust and C++ readers take it. */
function parseVectors(text) {
  const cases = [];
  text.split('\n').forEach((line, index) => {
    const at = `vector file line ${index + 1}: ${JSON.stringify(line)}`;
    if (line === '' || line.startsWith('#')) return;
    const [directive, ...args] = line.split(' ');
    if (directive === 'case') {
      assert.equal(args.length, 1, at);
      assert.ok(!cases.some((c) => c.name === args[0]), `${at}: duplicate case`);
      cases.push({ name: args[0], bytes: [], eof: false, resolves: [] });
      return;
    }
    const current = cases.at(-1);
    assert.ok(current, `${at}: before any case`);
    const hex = (text, digits) => {
      const match = /^0x([0-9A-F]+)$/.exec(text);
      const width = digits ?? match?.[1].length;
      assert.ok(match && match[1].length === width, `${at}: bad hex ${text}`);
      return Number.parseInt(match[1], 16);
    };
    if (directive === 'bytes') {
      for (const pair of args) {
        assert.match(pair, /^[0-9A-F]{2}$/, at);
        current.bytes.push(Number.parseInt(pair, 16));
      }
    } else if (directive === 'unpack' && args.join(' ') === 'eof' && !current.resolves.length) {
      current.eof = true;
    } else if (directive === 'resolve' && args.length === 2 && !current.eof) {
      current.resolves.push([hex(args[0]), args[1] === 'none' ? null : hex(args[1], 8)]);
    } else {
      assert.fail(`${at}: unexpected directive`);
    }
  });
  for (const c of cases) assert.ok(c.bytes.length > 0, `case ${c.name} has no bytes`);
  return cases.map((c) => ({ ...c, bytes: Uint8Array.from(c.bytes) }));
}

test('every shared vector parses and resolves as the native library does', async () => {
  const cases = parseVectors(await readFile(vectorsUrl, 'utf8'));
  assert.ok(cases.length >= 10, `only ${cases.length} cases read`);
  for (const vector of cases) {
    if (vector.eof) {
      const eof = { message: 'failed to fill whole buffer' };
      assert.throws(() => binding.parse(vector.bytes), eof, vector.name);
      continue;
    }
    const table = binding.parse(vector.bytes);
    try {
      assert.equal(table.id, new DataView(vector.bytes.buffer).getUint32(0, true), vector.name);
      for (const [event, wave] of vector.resolves) {
        const context = `${vector.name}: event 0x${event.toString(16)}`;
        assert.equal(table.resolveSound(event), wave, context);
        assert.equal(table.resolveSoundFirst(event), wave ?? 0, context);
      }
    } finally {
      table.free();
    }
  }
});

test('events come back ascending and unsigned, a repeated event replacing the earlier one', () => {
  const table = binding.parse(scrambled);
  assert.equal(table.id, 0xa0000042);
  assert.deepEqual(table.events, [0x20, 0x58, 0xffffffff]);
  assert.deepEqual(
    table.events.map((event) => [table.resolveSound(event), table.resolveSoundFirst(event)]),
    [[0x0a000001, 0x0a000001], [null, 0], [0x80000001, 0x80000001]],
  );
  table.events.push(1);
  assert.equal(table.events.length, 3, 'events is a copy');
  table.free();
});

test('bytes that are not a sound table give a one-line Error and leave the binding usable', () => {
  const garbage = [
    ['empty', new Uint8Array(0)],
    ['text', new TextEncoder().encode('not a table\n')],
    // Counts that promise far more records than the bytes hold must fail, not reserve memory.
    ['huge hash count', le([0x20000001, 0, 0x7fffffff, 1, 2, 3, 4])],
    ['huge entry count', le([0x20000001, 0, 0, 1, 0x58, 0xffffffff, 0x0a000262])],
  ];
  for (const [name, bytes] of garbage) {
    assert.throws(
      () => binding.parse(bytes),
      (error) => error instanceof Error && !(error instanceof WebAssembly.RuntimeError)
        && error.message === 'failed to fill whole buffer',
      name,
    );
  }
  const table = binding.parse(scrambled.buffer);
  assert.equal(table.resolveSound(0x20), 0x0a000001);
  table.free();
});

test('a freed table refuses queries even when its slot holds a new table', () => {
  const first = binding.parse(le([1, 0, 0, 1, 0x58, 1, 0x0a000001, ...WEIGHTS, 0]));
  first.free();
  first.free();
  const second = binding.parse(le([2, 0, 0, 1, 0x58, 1, 0x0a000002, ...WEIGHTS, 0]));
  for (const query of [() => first.id, () => first.events, () => first.resolveSound(0x58)]) {
    assert.throws(query, { message: 'sound binding: the table was freed' });
  }
  assert.equal(second.resolveSound(0x58), 0x0a000002);
  assert.throws(() => second.resolveSound(-1), RangeError);
  assert.throws(() => second.resolveSound(2 ** 32), RangeError);
  second.free();
});

test('loads from a file URL, an ArrayBuffer and a compiled module', async () => {
  const sources = [
    undefined, wasmUrl, wasmUrl.href, wasmBytes.buffer.slice(0), new WebAssembly.Module(wasmBytes),
  ];
  for (const source of sources) {
    const other = await loadSoundBinding(source);
    const table = other.parse(scrambled);
    assert.deepEqual(table.events, [0x20, 0x58, 0xffffffff]);
    table.free();
  }
  const emptyModule = new Uint8Array([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0]);
  await assert.rejects(loadSoundBinding(emptyModule), /lacks memory/);
});

// A module that traps in parse stands for a panic or an allocation failure inside the crate:
// the caller must get an Error, and the binding must not answer from the broken state after.
test('a trap in the module becomes an Error and stops the binding', async () => {
  const faulty = await loadSoundBinding(trapOnceModule());
  const expected = { message: /^sound binding stopped after a fault in the module: [^\n]+$/ };
  assert.throws(() => faulty.parse(scrambled), expected);
  // The module itself would now hand out a table.
  assert.throws(() => faulty.parse(scrambled), expected);
});

/**
 * A module with the binding's exports: alloc answers 16, parse traps on its first call and
 * answers handle 1 after that, everything else answers 0 (success, for the queries).
 */
function trapOnceModule() {
  const exportNames = [
    'ondrelmoor_web_alloc', 'ondrelmoor_web_sound_table_parse', 'ondrelmoor_web_dealloc',
    'ondrelmoor_web_error_ptr', 'ondrelmoor_web_error_len', 'ondrelmoor_web_sound_table_free',
    'ondrelmoor_web_sound_table_id', 'ondrelmoor_web_sound_table_event_count',
    'ondrelmoor_web_sound_table_event_at', 'ondrelmoor_web_sound_table_resolve_sound',
    'ondrelmoor_web_sound_table_resolve_sound_first',
  ];
  const leb128 = (value) =>
    (value < 0x80 ? [value] : [(value & 0x7f) | 0x80, ...leb128(value >>> 7)]);
  const vec = (items) => [...leb128(items.length), ...items.flat()];
  const section = (id, body) => [id, ...leb128(body.length), ...body];
  const name = (text) => vec([...new TextEncoder().encode(text)]);
  const body = (code) => vec([0, ...code, 0x0b]); // no locals
  const I32_CONST = 0x41;
  return Uint8Array.from([
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
    ...section(1, vec([[0x60, 0, 1, 0x7f]])), // the one type: () -> i32
    ...section(3, vec([0, 0, 0])),
    ...section(5, vec([[0, 1]])), // one page of memory
    ...section(6, vec([[0x7f, 1, I32_CONST, 0, 0x0b]])), // mutable i32 "has trapped" = 0
    ...section(7, vec([
      [...name('memory'), 0x02, 0],
      ...exportNames.map((text, index) => [...name(text), 0x00, Math.min(index, 2)]),
    ])),
    ...section(10, vec([
      body([I32_CONST, 16]),
      // if (!trapped) { trapped = 1; unreachable } return 1
      body([0x23, 0, 0x45, 0x04, 0x40, I32_CONST, 1, 0x24, 0, 0x00, 0x0b, I32_CONST, 1]),
      body([I32_CONST, 0]),
    ])),
  ]);
}
