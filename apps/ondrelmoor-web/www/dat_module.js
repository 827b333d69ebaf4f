// The archive reader (the C++ library through its C ABI, built for wasm32-wasi) as an ES module.
//
// No DOM: it runs in a page, a Web Worker and Node 20 alike. The archive is never handed over
// whole: the module asks for the bytes it needs through readAt(offset, length) -> Uint8Array,
// a synchronous function (in a Worker, FileReaderSync on slices of a File; in Node, fs.readSync).
//
//   const dat = await loadDatModule();                 // or loadDatModule(url | bytes | module)
//   const archive = dat.open(readAt, length);          // throws DatError with the library's message
//   archive.count; archive.header(); archive.summary(); archive.entries(first, count);  // columns
//   archive.read(id); archive.readStored(id); archive.close();
//   const table = dat.parseSoundTable(bytes);          // table.events, table.resolve(event), table.free()

const ERRNO_SUCCESS = 0;
const ERRNO_BADF = 8;
const ERRNO_NOSYS = 52;

// Struct layouts of ondrelmoor_dat.h on wasm32; web_exports.cpp asserts the same numbers.
const ERROR_SIZE = 520; // odat_error: status, os_error, message[512]
const ERROR_MESSAGE = 8;
const HEADER_SIZE = 96; // odat_header
const SUMMARY_SIZE = 2088; // odat_summary
const RECORD_CHECK_SIZE = 516; // odat_record_check: problem, message[512]
const PROBLEMS = ['none', 'chain', 'short_decode', 'stream_left_over']; // odat_problem, in order

const STATUS_NAMES = [
  'ODAT_OK', 'ODAT_NOT_FOUND', 'ODAT_IO', 'ODAT_CORRUPT', 'ODAT_BAD_ARGUMENT', 'ODAT_NO_MEMORY',
  'ODAT_BUFFER_TOO_SMALL', 'ODAT_CLOSED',
];

export const ENTRY_COMPRESSED = 1;
const READ_STORED = 1;

/** An error of the library: `message` is its one line, `status` the odat_status name. */
export class DatError extends Error {
  constructor(message, status, options) {
    super(message, options);
    this.name = 'DatError';
    this.status = status;
  }
}

class WasiExit extends Error {
  constructor(code) {
    super(`the archive module exited with code ${code}`);
    this.code = code;
  }
}

// Just enough WASI for a reactor that never touches files: output lines go to the console,
// clocks and randomness come from the host, there are no arguments, no environment and no
// preopened directories, and everything else answers ENOSYS.
function wasiImports(getMemory) {
  const decoder = new TextDecoder();
  const pending = { 1: '', 2: '' };
  const view = () => new DataView(getMemory().buffer);
  const flushLines = (fd) => {
    let newline;
    while ((newline = pending[fd].indexOf('\n')) >= 0) {
      const line = pending[fd].slice(0, newline);
      pending[fd] = pending[fd].slice(newline + 1);
      (fd === 1 ? console.log : console.error)(line);
    }
  };
  const zeroPair = (a, b) => {
    const v = view();
    v.setUint32(a, 0, true);
    v.setUint32(b, 0, true);
    return ERRNO_SUCCESS;
  };
  const handlers = {
    fd_write(fd, iovs, iovsLength, writtenOut) {
      if (fd !== 1 && fd !== 2) return ERRNO_BADF;
      const v = view();
      let written = 0;
      for (let k = 0; k < iovsLength; k++) {
        const base = v.getUint32(iovs + 8 * k, true);
        const length = v.getUint32(iovs + 8 * k + 4, true);
        pending[fd] += decoder.decode(new Uint8Array(getMemory().buffer, base, length));
        written += length;
      }
      flushLines(fd);
      v.setUint32(writtenOut, written, true);
      return ERRNO_SUCCESS;
    },
    clock_time_get(id, precision, timeOut) {
      const nanoseconds = id === 0 ? BigInt(Date.now()) * 1000000n
        : BigInt(Math.round((performance.timeOrigin + performance.now()) * 1e6));
      view().setBigUint64(timeOut, nanoseconds, true);
      return ERRNO_SUCCESS;
    },
    clock_res_get(id, resolutionOut) {
      view().setBigUint64(resolutionOut, 1000n, true);
      return ERRNO_SUCCESS;
    },
    random_get(buffer, length) {
      for (let done = 0; done < length; done += 65536) {
        crypto.getRandomValues(new Uint8Array(getMemory().buffer, buffer + done, Math.min(65536, length - done)));
      }
      return ERRNO_SUCCESS;
    },
    proc_exit(code) {
      throw new WasiExit(code);
    },
    args_sizes_get: zeroPair,
    environ_sizes_get: zeroPair,
    args_get: () => ERRNO_SUCCESS,
    environ_get: () => ERRNO_SUCCESS,
    fd_prestat_get: () => ERRNO_BADF, // the end of the (empty) list of preopened directories
  };
  return new Proxy(handlers, {
    get: (target, name) => target[name] ?? (() => ERRNO_NOSYS),
  });
}

async function wasmModuleFrom(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return WebAssembly.compile(source);
  const url = source === undefined ? new URL('./pkg/ondrelmoor_dat.wasm', import.meta.url) : new URL(source, import.meta.url);
  if (url.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return WebAssembly.compile(await readFile(url));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`cannot load ${url}: HTTP ${response.status}`);
  return WebAssembly.compile(await response.arrayBuffer());
}

/** Loads the module: from ./pkg/ondrelmoor_dat.wasm beside this file unless told otherwise. */
export async function loadDatModule(source) {
  const module = await wasmModuleFrom(source);
  let memory = null;
  const readers = new Map();
  const env = {
    // The library's positioned read (odat_web_open). Answers the count of bytes copied, or -1
    // after keeping what went wrong for the error that the library is about to report.
    read_at(token, offset, buffer, size) {
      const reader = readers.get(token);
      try {
        const bytes = reader.readAt(offset, size);
        const count = Math.min(bytes.length, size);
        new Uint8Array(memory.buffer, buffer, count).set(count === bytes.length ? bytes : bytes.subarray(0, count));
        return count;
      } catch (error) {
        reader.failure = error;
        return -1;
      }
    },
  };
  const instance = await WebAssembly.instantiate(module, {
    wasi_snapshot_preview1: wasiImports(() => memory),
    env,
  });
  memory = instance.exports.memory;
  instance.exports._initialize();
  return new DatModule(instance.exports, () => memory, readers);
}

const utf8 = new TextDecoder();

class DatModule {
  #exports;
  #memory;
  #readers;
  #nextToken = 1;
  #scratch; // one odat_error and a few out-parameters: calls never overlap

  constructor(exports, memory, readers) {
    this.#exports = exports;
    this.#memory = memory;
    this.#readers = readers;
    this.#scratch = exports.malloc(ERROR_SIZE + 64);
  }

  /** "0.1.0". */
  get version() {
    return this.cString(this.#exports.odat_version());
  }

  // The module's internals, shared with DatArchive and SoundTable below.
  get exports() { return this.#exports; }
  get errorPointer() { return this.#scratch; }
  get outPointer() { return this.#scratch + ERROR_SIZE; } // 64 bytes of out-parameters
  view() { return new DataView(this.#memory().buffer); }
  bytes(pointer, length) { return new Uint8Array(this.#memory().buffer, pointer, length); }

  cString(pointer) {
    const memory = new Uint8Array(this.#memory().buffer);
    let end = pointer;
    while (memory[end] !== 0) end++;
    return utf8.decode(memory.subarray(pointer, end));
  }

  /** Throws the library's error when `status` is not ODAT_OK. */
  check(status, cause) {
    if (status === 0) return;
    const message = this.cString(this.#scratch + ERROR_MESSAGE);
    throw new DatError(message, STATUS_NAMES[status] ?? `status ${status}`, cause ? { cause } : undefined);
  }

  /** Copies `bytes` into the module's memory; the caller frees the pointer. */
  copyIn(bytes) {
    const pointer = this.#exports.malloc(Math.max(1, bytes.length));
    if (pointer === 0) throw new DatError('out of memory', 'ODAT_NO_MEMORY');
    this.bytes(pointer, bytes.length).set(bytes);
    return pointer;
  }

  /**
   * Opens an archive of `length` bytes read through `readAt(offset, length) -> Uint8Array`, which
   * may answer fewer bytes than asked (none at the end of the source) and throws when it cannot
   * read. Throws DatError with the library's message when the bytes are not an archive.
   */
  open(readAt, length) {
    if (!Number.isSafeInteger(length) || length < 0) {
      throw new DatError(`the length ${length} is not a whole number of bytes below 2^53`, 'ODAT_BAD_ARGUMENT');
    }
    const token = this.#nextToken++;
    const reader = { readAt, failure: null };
    this.#readers.set(token, reader);
    const status = this.#exports.odat_web_open(token, length, this.outPointer, this.errorPointer);
    if (status !== 0) {
      this.#readers.delete(token);
      this.check(status, reader.failure);
    }
    const handle = this.view().getUint32(this.outPointer, true);
    return new DatArchive(this, handle, token, reader, length, () => this.#readers.delete(token));
  }

  /** An archive held whole in memory (a test's, a small download's). */
  openBytes(bytes) {
    return this.open((offset, length) => bytes.subarray(offset, offset + length), bytes.length);
  }

  /** Parses a sound table record (as read() gives it). Throws DatError when it is not one. */
  parseSoundTable(bytes) {
    const input = this.copyIn(bytes);
    try {
      this.check(this.#exports.odat_sound_table_parse(input, bytes.length, this.outPointer, this.errorPointer));
    } finally {
      this.#exports.free(input);
    }
    return new SoundTable(this, this.view().getUint32(this.outPointer, true));
  }
}

class DatArchive {
  #dat;
  #handle;
  #reader;
  #release;

  constructor(dat, handle, token, reader, length, release) {
    this.#dat = dat;
    this.#handle = handle;
    this.#reader = reader;
    this.#release = release;
    this.length = length;
    const out = dat.outPointer;
    this.#call(dat.exports.odat_count(handle, out, dat.errorPointer));
    this.count = dat.view().getUint32(out, true);
  }

  #call(status) {
    const failure = this.#reader.failure;
    this.#reader.failure = null;
    this.#dat.check(status, failure);
  }

  /** The header's fields and the directory's shape, as `ondrelmoor-dat info` shows them. */
  header() {
    const dat = this.#dat;
    const pointer = dat.exports.malloc(HEADER_SIZE);
    try {
      this.#call(dat.exports.odat_archive_header(this.#handle, pointer, dat.errorPointer));
      const v = dat.view();
      const word = (index) => v.getUint32(pointer + 4 * index, true);
      const names = ['magic', 'blockSize', 'fileSize', 'dataset', 'subset', 'freeHead', 'freeTail', 'freeCount',
        'rootOffset', 'newLru', 'oldLru', 'useLru', 'masterMapId', 'engineVersion', 'gameVersion', 'versionMinor'];
      const header = Object.fromEntries(names.map((name, index) => [name, word(index)]));
      header.versionBytes = dat.bytes(pointer + 64, 16).slice();
      header.directoryNodes = Number(v.getBigUint64(pointer + 80, true));
      header.directoryDepth = word(22);
      return header;
    } finally {
      dat.exports.free(pointer);
    }
  }

  /**
   * Entries `first` to `first + count - 1` in ascending id order, as columns of Uint32Array:
   * { ids, flags, offsets, sizes }.
   */
  entries(first = 0, count = this.count - first) {
    const dat = this.#dat;
    count = Math.max(0, Math.min(count, this.count - first));
    const page = Math.min(count, 65536);
    const buffer = dat.exports.malloc(Math.max(1, page * 16));
    const columns = { ids: new Uint32Array(count), flags: new Uint32Array(count), offsets: new Uint32Array(count),
      sizes: new Uint32Array(count) };
    const names = Object.keys(columns);
    try {
      for (let done = 0; done < count;) {
        const asked = Math.min(page, count - done);
        this.#call(dat.exports.odat_web_entry_columns(this.#handle, first + done, asked, buffer, buffer + 4 * asked,
          buffer + 8 * asked, buffer + 12 * asked, dat.outPointer, dat.errorPointer));
        const copied = dat.view().getUint32(dat.outPointer, true);
        if (copied === 0) break;
        names.forEach((name, c) => {
          columns[name].set(new Uint32Array(dat.bytes(buffer + 4 * asked * c, 4 * copied).buffer, buffer + 4 * asked * c, copied), done);
        });
        done += copied;
      }
    } finally {
      dat.exports.free(buffer);
    }
    return columns;
  }

  /**
   * What `ondrelmoor-dat info` counts: { records, compressed, storedBytes, largest: { id, size }
   * or null, types: [{ type, count }] in ascending order }.
   */
  summary() {
    const dat = this.#dat;
    const pointer = dat.exports.malloc(SUMMARY_SIZE);
    try {
      this.#call(dat.exports.odat_archive_summary(this.#handle, pointer, dat.errorPointer));
      const v = dat.view();
      // Counts below 2^53, as any count of 32-bit sizes in a file below 2^53 bytes is.
      const count = (at) => Number(v.getBigUint64(pointer + at, true));
      const records = count(8);
      const types = [];
      for (let type = 0; type < 256; type++) {
        const n = count(40 + 8 * type);
        if (n !== 0) types.push({ type, count: n });
      }
      return { records, compressed: count(16), storedBytes: count(24),
        largest: records === 0 ? null : { id: v.getUint32(pointer + 32, true), size: v.getUint32(pointer + 36, true) },
        types };
    } finally {
      dat.exports.free(pointer);
    }
  }

  /** The entry of `id`, or null when the archive has none. */
  find(id) {
    const dat = this.#dat;
    const status = dat.exports.odat_find(this.#handle, id, dat.outPointer, dat.errorPointer);
    if (status === 1) return null;
    this.#call(status);
    const v = dat.view();
    const word = (index) => v.getUint32(dat.outPointer + 4 * index, true);
    return { id: word(0), flags: word(1), offset: word(2), size: word(3), timestamp: word(4), version: word(5) };
  }

  /**
   * What `ondrelmoor-dat check` says of record `id` (odat_check_record): `problem` is one of
   * 'none', 'chain', 'short_decode', 'stream_left_over', and `message` the tool's line without the
   * id ('' when whole); null when the archive has no such record.
   */
  check(id) {
    const dat = this.#dat;
    const pointer = dat.exports.malloc(RECORD_CHECK_SIZE);
    try {
      const status = dat.exports.odat_check_record(this.#handle, id >>> 0, pointer, dat.errorPointer);
      if (status === 1) return null;
      this.#call(status);
      const problem = PROBLEMS[dat.view().getUint32(pointer, true)] ?? 'none';
      return { problem, message: dat.cString(pointer + 4) };
    } finally {
      dat.exports.free(pointer);
    }
  }

  #read(id, flags) {
    const dat = this.#dat;
    const out = dat.outPointer;
    this.#call(dat.exports.odat_read_alloc(this.#handle, id >>> 0, flags, out, out + 4, dat.errorPointer));
    const v = dat.view();
    const pointer = v.getUint32(out, true);
    const size = v.getUint32(out + 4, true);
    const bytes = dat.bytes(pointer, size).slice();
    dat.exports.odat_free(pointer);
    return bytes;
  }

  /** The record's bytes, decompressed when it is stored compressed. */
  read(id) {
    return this.#read(id, 0);
  }

  /** The record's bytes as stored. */
  readStored(id) {
    return this.#read(id, READ_STORED);
  }

  close() {
    if (this.#handle === 0) return;
    this.#dat.exports.odat_close(this.#handle);
    this.#handle = 0;
    this.#release();
  }
}

class SoundTable {
  #dat;
  #handle;

  constructor(dat, handle) {
    this.#dat = dat;
    this.#handle = handle;
    const out = dat.outPointer;
    dat.check(dat.exports.odat_sound_table_info(handle, out, out + 4, out + 8, dat.errorPointer));
    const v = dat.view();
    this.id = v.getUint32(out, true);
    this.hashKey = v.getInt32(out + 4, true);
    this.eventCount = v.getUint32(out + 8, true);
  }

  /** Every event in ascending order, with its entries: [{ event, unknown, entries: [{ wave, priority, probability, volume }] }]. */
  get events() {
    const dat = this.#dat;
    const out = dat.outPointer;
    const events = [];
    for (let index = 0; index < this.eventCount; index++) {
      dat.check(dat.exports.odat_sound_event_at(this.#handle, index, out, dat.errorPointer));
      let v = dat.view();
      const event = { event: v.getUint32(out, true), unknown: v.getInt32(out + 4, true), entries: [] };
      const entryCount = v.getUint32(out + 8, true);
      for (let k = 0; k < entryCount; k++) {
        dat.check(dat.exports.odat_sound_entry_at(this.#handle, index, k, out, dat.errorPointer));
        v = dat.view();
        event.entries.push({ wave: v.getUint32(out, true), priority: v.getFloat32(out + 4, true),
          probability: v.getFloat32(out + 8, true), volume: v.getFloat32(out + 12, true) });
      }
      events.push(event);
    }
    return events;
  }

  /** The hash records in ascending order of their key: [{ key, values: [v0, v1, v2] }]. */
  get hashes() {
    const dat = this.#dat;
    const out = dat.outPointer;
    dat.check(dat.exports.odat_sound_hash_count(this.#handle, out, dat.errorPointer));
    const count = dat.view().getUint32(out, true);
    const hashes = [];
    for (let index = 0; index < count; index++) {
      dat.check(dat.exports.odat_sound_hash_at(this.#handle, index, out, out + 4, dat.errorPointer));
      const v = dat.view();
      hashes.push({ key: v.getUint32(out, true), values: [0, 1, 2].map((k) => v.getUint32(out + 4 + 4 * k, true)) });
    }
    return hashes;
  }

  /** The wave that plays `event` (odat_sound_resolve), or null when nothing does. */
  resolve(event) {
    const dat = this.#dat;
    dat.check(dat.exports.odat_sound_resolve(this.#handle, event >>> 0, dat.outPointer, dat.errorPointer));
    const wave = dat.view().getUint32(dat.outPointer, true);
    return wave === 0 ? null : wave;
  }

  free() {
    if (this.#handle === 0) return;
    this.#dat.exports.odat_sound_table_free(this.#handle);
    this.#handle = 0;
  }
}

/**
 * A readAt that fetches aligned pages of `pageSize` bytes through `readPage(offset, length)` and
 * keeps the last `pages` of them: the library's reads are small (a block, a directory node) and
 * mostly near each other, and each call to the source (a FileReaderSync read) costs far more than
 * the bytes it brings. A miss on the page right after the last ones fetched continues a run (the
 * directory of an archive mostly lies together), and fetches twice as many pages as the time
 * before, up to `longestRun`: a few large calls instead of many small ones. Reads larger than a
 * page go straight to the source.
 */
export function pagedReader(readPage, length, { pageSize = 256 * 1024, pages = 16, longestRun = 1 } = {}) {
  const cache = new Map(); // page number -> bytes, oldest first
  let lastNumber = -1;
  let lastBytes = null;
  let run = 1;
  let runEnd = -1; // the page after the last one fetched
  const keep = (number, bytes) => {
    cache.delete(number);
    if (cache.size >= pages) cache.delete(cache.keys().next().value);
    cache.set(number, bytes);
  };
  const fetchRun = (number) => {
    run = number === runEnd ? Math.min(run * 2, longestRun, pages) : 1;
    const start = number * pageSize;
    const end = Math.min(length, start + run * pageSize);
    const bytes = readPage(start, end - start);
    let count = 0;
    for (let at = 0; at < bytes.length; at += pageSize, count++) {
      keep(number + count, bytes.subarray(at, Math.min(bytes.length, at + pageSize)));
    }
    runEnd = number + Math.max(count, 1);
    return cache.get(number) ?? new Uint8Array(0);
  };
  const page = (number) => {
    if (number === lastNumber) return lastBytes; // most reads: the next block of the same page
    let bytes = cache.get(number);
    if (bytes) {
      keep(number, bytes);
    } else {
      bytes = fetchRun(number);
    }
    lastNumber = number;
    lastBytes = bytes;
    return bytes;
  };
  return (offset, size) => {
    size = Math.max(0, Math.min(size, length - offset));
    if (size > pageSize) return readPage(offset, size);
    const first = Math.floor(offset / pageSize);
    const last = Math.floor((offset + size - 1) / pageSize);
    if (size === 0) return new Uint8Array(0);
    if (first === last) {
      const bytes = page(first);
      const from = offset - first * pageSize;
      return bytes.subarray(from, Math.min(bytes.length, from + size));
    }
    const out = new Uint8Array(size);
    let filled = 0;
    for (let number = first; number <= last && filled < size; number++) {
      const bytes = page(number);
      const from = number === first ? offset - first * pageSize : 0;
      const piece = bytes.subarray(from, Math.min(bytes.length, from + size - filled));
      out.set(piece, filled);
      filled += piece.length;
      if (piece.length === 0) break;
    }
    return out.subarray(0, filled);
  };
}
