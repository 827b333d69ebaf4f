// The web binding's sound tables for JavaScript: a page, a Web Worker or Node 20.
//
//   const binding = await loadSoundBinding();          // or (url | ArrayBuffer | Uint8Array)
//   const table = binding.parse(bytes);                // Error with a one-line message if damaged
//   table.id; table.events;                            // file id; events in ascending order
//   table.resolveSound(0x58);                          // wave id, or null when none plays
//   table.resolveSoundFirst(0x58);                     // wave id, 0 when none plays
//   table.free();
//
// Written by hand over the C ABI of src/wasm.rs (built by build-wasm.sh), so the module needs
// no imports and the page no build step. Error messages are the crate's own text, which is the
// native library's, so the two can be compared verbatim.

const DEFAULT_WASM = new URL('./pkg/ondrelmoor_web.wasm', import.meta.url);

const STATUS_OK = 0;
const STATUS_ABSENT = 1;
const STATUS_NO_TABLE = -1;

// What SoundTableHandle asks of its binding, kept off the public surface.
const QUERY = Symbol('query');
const RELEASE = Symbol('release');

const REQUIRED_EXPORTS = [
  'memory',
  'ondrelmoor_web_alloc',
  'ondrelmoor_web_dealloc',
  'ondrelmoor_web_sound_table_parse',
  'ondrelmoor_web_error_ptr',
  'ondrelmoor_web_error_len',
  'ondrelmoor_web_sound_table_free',
  'ondrelmoor_web_sound_table_id',
  'ondrelmoor_web_sound_table_event_count',
  'ondrelmoor_web_sound_table_event_at',
  'ondrelmoor_web_sound_table_resolve_sound',
  'ondrelmoor_web_sound_table_resolve_sound_first',
];

/**
 * Loads the module and resolves to a SoundBinding.
 * @param {URL | string | ArrayBuffer | ArrayBufferView | WebAssembly.Module} [source]
 *   where the .wasm is; by default pkg/ondrelmoor_web.wasm beside this file. A string is
 *   taken relative to the page (or, where there is none, to this file).
 */
export async function loadSoundBinding(source = DEFAULT_WASM) {
  const instance = await instantiate(source);
  const missing = REQUIRED_EXPORTS.filter((name) => !(name in instance.exports));
  if (missing.length > 0) {
    throw new Error(
      `sound binding: the module lacks ${missing.join(', ')}; rebuild it with build-wasm.sh`,
    );
  }
  return new SoundBinding(instance.exports);
}

async function instantiate(source) {
  if (source instanceof WebAssembly.Module) {
    return WebAssembly.instantiate(source, {});
  }
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) {
    return (await WebAssembly.instantiate(source, {})).instance;
  }
  if (!(source instanceof URL) && typeof source !== 'string') {
    throw new TypeError(
      'loadSoundBinding: source must be a URL, a string URL, an ArrayBuffer or a Uint8Array',
    );
  }
  const url = new URL(source, globalThis.location?.href ?? import.meta.url);
  if (url.protocol === 'file:' && globalThis.process?.versions?.node) {
    // Node's fetch does not read files.
    const { readFile } = await import('node:fs/promises');
    return (await WebAssembly.instantiate(await readFile(url), {})).instance;
  }
  const response = await fetch(url);
  if (!response.ok) {
    throw new Error(`sound binding: cannot load ${url}: HTTP ${response.status}`);
  }
  // Streaming compiles while downloading but insists on the application/wasm type, which not
  // every static server sends.
  const type = (response.headers.get('content-type') ?? '').split(';')[0].trim();
  if (WebAssembly.instantiateStreaming && type === 'application/wasm') {
    return (await WebAssembly.instantiateStreaming(response, {})).instance;
  }
  return (await WebAssembly.instantiate(await response.arrayBuffer(), {})).instance;
}

class SoundBinding {
  #abi;
  #scratch;
  #fault = null;
  #orphans;

  constructor(abi) {
    this.#abi = abi;
    // One u32 that every query writes its answer to; kept for the module's lifetime.
    this.#scratch = this.#call(() => abi.ondrelmoor_web_alloc(4)) >>> 0;
    if (this.#scratch === 0) throw new Error('sound binding: out of memory');
    // A table dropped without free() is released when it is collected.
    this.#orphans = new FinalizationRegistry((handle) => {
      try {
        if (this.#fault === null) this.#call(() => abi.ondrelmoor_web_sound_table_free(handle));
      } catch {
        // Nobody is left to tell; the fault is kept and the next call reports it.
      }
    });
  }

  /**
   * Parses a decompressed sound table record.
   * @param {Uint8Array | ArrayBuffer | ArrayBufferView} bytes
   * @returns {SoundTableHandle}
   */
  parse(bytes) {
    const view = asBytes(bytes);
    const abi = this.#abi;
    const handle = this.#call(() => {
      const length = view.byteLength;
      const ptr = abi.ondrelmoor_web_alloc(length) >>> 0;
      if (ptr === 0) throw new Error(`sound binding: out of memory for ${length} bytes`);
      try {
        new Uint8Array(abi.memory.buffer, ptr, length).set(view);
        return abi.ondrelmoor_web_sound_table_parse(ptr, length) >>> 0;
      } finally {
        abi.ondrelmoor_web_dealloc(ptr, length);
      }
    });
    if (handle === 0) throw new Error(this.#lastError());
    const table = new SoundTableHandle(this, handle);
    this.#orphans.register(table, handle, table);
    return table;
  }

  /** Runs ondrelmoor_web_sound_table_NAME, which answers through the scratch word; null for
   *  ABSENT. */
  [QUERY](name, handle, ...args) {
    const query = this.#abi[`ondrelmoor_web_sound_table_${name}`];
    const status = this.#call(() => query(handle, ...args, this.#scratch));
    if (status === STATUS_NO_TABLE) throw new Error('sound binding: the table is no longer there');
    if (status === STATUS_ABSENT) return null;
    if (status !== STATUS_OK) throw new Error(`sound binding: ${name} answered status ${status}`);
    return new DataView(this.#abi.memory.buffer).getUint32(this.#scratch, true);
  }

  [RELEASE](table, handle) {
    this.#orphans.unregister(table);
    if (this.#fault === null) this.#call(() => this.#abi.ondrelmoor_web_sound_table_free(handle));
  }

  #lastError() {
    const abi = this.#abi;
    const [ptr, length] = this.#call(() => [
      abi.ondrelmoor_web_error_ptr() >>> 0,
      abi.ondrelmoor_web_error_len() >>> 0,
    ]);
    const text = new TextDecoder().decode(new Uint8Array(abi.memory.buffer, ptr, length));
    return oneLine(text) || 'sound binding: parse failed without a message';
  }

  // A trap (a Rust panic, or running out of memory) leaves the module's state unknown, so the
  // binding refuses further calls instead of answering from it; callers see an ordinary Error.
  #call(body) {
    if (this.#fault !== null) throw new Error(this.#fault);
    try {
      return body();
    } catch (error) {
      if (!(error instanceof WebAssembly.RuntimeError)) throw error;
      this.#fault = `sound binding stopped after a fault in the module: ${oneLine(error.message)}`;
      throw new Error(this.#fault);
    }
  }
}

class SoundTableHandle {
  #binding;
  #handle;
  #id;
  #events = null;

  constructor(binding, handle) {
    this.#binding = binding;
    this.#handle = handle;
    this.#id = binding[QUERY]('id', handle);
  }

  /** The table's file id. */
  get id() {
    this.#live();
    return this.#id;
  }

  /** The sound events the table lists, ascending; a fresh array on every read. */
  get events() {
    const handle = this.#live();
    if (this.#events === null) {
      const count = this.#binding[QUERY]('event_count', handle);
      const events = new Array(count);
      for (let index = 0; index < count; index++) {
        events[index] = this.#binding[QUERY]('event_at', handle, index);
      }
      this.#events = events;
    }
    return this.#events.slice();
  }

  /** The wave id that plays `event`, or null when none does. */
  resolveSound(event) {
    return this.#binding[QUERY]('resolve_sound', this.#live(), toEvent(event));
  }

  /** The wave id that plays `event`, 0 when none does. */
  resolveSoundFirst(event) {
    return this.#binding[QUERY]('resolve_sound_first', this.#live(), toEvent(event));
  }

  /** Releases the table; calling it again does nothing. */
  free() {
    if (this.#handle === 0) return;
    const handle = this.#handle;
    this.#handle = 0;
    this.#binding[RELEASE](this, handle);
  }

  #live() {
    if (this.#handle === 0) throw new Error('sound binding: the table was freed');
    return this.#handle;
  }
}

function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) {
    return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }
  throw new TypeError('parse: bytes must be a Uint8Array, an ArrayBuffer or a view of one');
}

// Events are u32 values; the ABI takes them as i32, which `| 0` turns them into bit for bit.
function toEvent(event) {
  if (!Number.isInteger(event) || event < 0 || event > 0xffffffff) {
    throw new RangeError(`sound event must be an integer from 0 to 0xFFFFFFFF, not ${event}`);
  }
  return event | 0;
}

function oneLine(text) {
  return text.replace(/\s*[\r\n]+\s*/g, ' ').trim();
}
