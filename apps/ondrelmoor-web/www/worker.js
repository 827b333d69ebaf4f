// The viewer's Web Worker: holds the open archive and answers the page's questions about it.
//
// The archive is read in slices of the chosen File, so a file of several gigabytes is never loaded
// whole: the directory that an open walks is fetched ahead with large asynchronous reads (see
// openPrefetched), everything else through FileReaderSync a page at a time; only a Worker may
// read synchronously, and the library's reads are synchronous calls out of WebAssembly.
//
// Requests (postMessage): { seq, type: 'open', file } | { seq, type: 'read', id, stored }
//   | { seq, type: 'sound', id } | { seq, type: 'readingFloor', file, span } (the speed
// figures' floor). Every answer carries the request's seq, and either the result or { error: one line }.
import { loadDatModule, pagedReader } from './dat_module.js';

const modules = (async () => {
  const dat = await loadDatModule();
  let binding = null;
  let bindingError = null;
  try {
    const { loadSoundBinding } = await import('./sound_binding.js');
    binding = await loadSoundBinding();
  } catch (error) {
    bindingError = `the web binding did not load: ${error.message}`;
  }
  return { dat, binding, bindingError };
})();

let archive = null;

// Each FileReaderSync call costs about 1 ms here whatever its size, and its cost per megabyte
// falls as the call grows (about 10-19 ms a MiB in calls of 1 MiB, 5 ms in one of 8 MiB): pages
// of 256 KiB for a record looked at now and then, runs of up to 16 MiB where reads go on through
// the file (a directory beyond what the open fetched ahead). Up to 32 MiB are kept.
// Time spent in FileReaderSync, reported with each open.
let readingMs = 0;

function fileReader(file) {
  const reader = new FileReaderSync();
  const readPage = (offset, length) => {
    const started = performance.now();
    const bytes = new Uint8Array(reader.readAsArrayBuffer(file.slice(offset, offset + length)));
    readingMs += performance.now() - started;
    return bytes;
  };
  return pagedReader(readPage, file.size, { pageSize: 256 * 1024, pages: 128, longestRun: 64 });
}

// The directory walk of an open reads a few MB in small pieces, and a synchronous read costs far
// more a byte than a large asynchronous one. So the open is first tried on bytes fetched ahead with
// Blob.arrayBuffer(): a read outside them stops the attempt, more is fetched, and the open starts
// again. The few kilobytes that hold the header are read synchronously (each asynchronous read
// costs several milliseconds whatever its size); then a window of 1 MiB around the first read
// past them, which doubles towards each later read that falls outside it. A directory that lies
// together is covered in a few attempts, with little read that it does not need. After the open,
// the archive reads through FileReaderSync.
const PAGE = 256 * 1024;
const HEAD = 4096;
const FIRST_WINDOW = 1024 * 1024;
const MAX_ATTEMPTS = 12;
const notFetched = new Error('not fetched yet');

function prefetchedReader(file) {
  const fetched = []; // { start, bytes }, disjoint, in the order they came
  let miss = null; // the offset the last attempt stopped at
  let later = null; // the reader after the open
  let readFrom = Infinity; // the span the open read, past the header
  let readTo = 0;
  // The header, read at once: a call of a few kilobytes costs less synchronously than a trip
  // through an asynchronous read and a new attempt.
  const fetchHead = () => {
    const started = performance.now();
    const bytes = new Uint8Array(new FileReaderSync().readAsArrayBuffer(file.slice(0, HEAD)));
    readingMs += performance.now() - started;
    const range = { start: 0, bytes };
    fetched.push(range);
    return bytes.length > 0 ? range : null;
  };
  const holding = (at) => fetched.find(({ start, bytes }) => at >= start && at < start + bytes.length);
  const readAt = (offset, size) => {
    if (later) return later(offset, size);
    size = Math.max(0, Math.min(size, file.size - offset));
    const out = new Uint8Array(size);
    for (let filled = 0; filled < size;) {
      const at = offset + filled;
      let range = holding(at);
      if (!range && at < HEAD) range = fetchHead();
      if (!range) {
        miss = at;
        throw notFetched;
      }
      const from = at - range.start;
      const piece = range.bytes.subarray(from, Math.min(range.bytes.length, from + size - filled));
      out.set(piece, filled);
      filled += piece.length;
    }
    if (offset >= HEAD) {
      readFrom = Math.min(readFrom, offset);
      readTo = Math.max(readTo, offset + size);
    }
    return out;
  };
  let low = null; // the window fetched so far, past the header
  let high = null;
  const windowFor = (at) => {
    if (at < HEAD && !holding(at)) return [0, HEAD];
    if (low === null) {
      low = at - FIRST_WINDOW / 2;
      high = at + FIRST_WINDOW / 2;
    } else if (at < low) {
      low = Math.min(low - (high - low), at - PAGE);
    } else if (at >= high) {
      high = Math.max(high + (high - low), at + PAGE);
    }
    low = Math.max(HEAD, Math.floor(low / PAGE) * PAGE);
    high = Math.min(file.size, Math.ceil(high / PAGE) * PAGE);
    return [Math.min(low, at), Math.max(high, at + 1)];
  };
  // Fetches what of [start, end) is not here yet, one asynchronous read a gap.
  const fetchWindow = async (start, end) => {
    end = Math.min(end, file.size);
    const gaps = [];
    for (let at = start; at < end;) {
      const range = holding(at);
      if (range) {
        at = range.start + range.bytes.length;
        continue;
      }
      // The gap ends where the next range fetched before begins.
      const stop = fetched.reduce((min, r) => (r.start > at ? Math.min(min, r.start) : min), end);
      gaps.push([at, stop]);
      at = stop;
    }
    const parts = await Promise.all(gaps.map(([from, to]) => file.slice(from, to).arrayBuffer()));
    parts.forEach((part, k) => fetched.push({ start: gaps[k][0], bytes: new Uint8Array(part) }));
  };
  return {
    readAt,
    takeMiss() {
      const at = miss;
      miss = null;
      return at;
    },
    fetchAround: (at) => fetchWindow(...windowFor(at)),
    span: () => (readTo > readFrom ? { start: readFrom, end: readTo } : null),
    finish(reader) {
      later = reader;
      fetched.length = 0;
    },
  };
}

async function openPrefetched(dat, file) {
  const source = prefetchedReader(file);
  let fetchingMs = 0;
  let attempts = 0;
  while (attempts < MAX_ATTEMPTS) {
    attempts++;
    try {
      const opened = dat.open(source.readAt, file.size);
      source.finish(fileReader(file));
      return { opened, fetchingMs, attempts, span: source.span() };
    } catch (error) {
      const at = source.takeMiss();
      if (error.cause !== notFetched || at === null) throw error;
      const started = performance.now();
      await source.fetchAround(at);
      fetchingMs += performance.now() - started;
    }
  }
  // A directory scattered over the file: the open reads page by page instead.
  source.finish(fileReader(file));
  return { opened: dat.open(source.readAt, file.size), fetchingMs, attempts, span: null };
}

// One asynchronous read of the span an open's directory walk occupied: the floor its reading is
// measured against; and the header's synchronous read, which must come before any reader knows
// where that span lies. Asked for by the speed figures only, never by the page's own opens.
async function readingFloor({ file, span }) {
  if (!span) return { result: { floorMs: null, headMs: null, spanBytes: 0 } };
  let started = performance.now();
  await file.slice(span.start, span.end).arrayBuffer();
  const floorMs = performance.now() - started;
  started = performance.now();
  new FileReaderSync().readAsArrayBuffer(file.slice(0, HEAD));
  return { result: { floorMs, headMs: performance.now() - started, spanBytes: span.end - span.start } };
}

async function open({ file }) {
  const { dat } = await modules;
  if (archive) {
    archive.close();
    archive = null;
  }
  readingMs = 0;
  const started = performance.now();
  const { opened, fetchingMs, attempts, span } = await openPrefetched(dat, file);
  const openMs = performance.now() - started;
  const openReadingMs = readingMs + fetchingMs;
  try {
    const header = opened.header();
    const columns = opened.entries();
    const summary = opened.summary();
    archive = opened;
    return {
      result: { name: file.name, length: file.size, header, summary, columns, openMs,
        openReadingMs, indexMs: performance.now() - started, attempts, span },
      transfer: Object.values(columns).map((column) => column.buffer),
    };
  } catch (error) {
    opened.close();
    throw error;
  }
}

function requireArchive() {
  if (!archive) throw new Error('no archive is open');
  return archive;
}

async function read({ id, stored }) {
  const opened = requireArchive();
  let bytes;
  try {
    bytes = stored ? opened.readStored(id) : opened.read(id);
  } catch (error) {
    throw chainContext(opened, id, error);
  }
  return { result: { id, bytes }, transfer: [bytes.buffer] };
}

// A record whose stored bytes cannot be read is reported as `ondrelmoor-dat check` reports it, in
// the library's words (where its chain starts and how much it should hold). A record whose chain
// reads but does not decode keeps the library's message as it is.
function chainContext(opened, id, error) {
  if (error.status !== 'ODAT_CORRUPT' && error.status !== 'ODAT_IO') return error;
  const verdict = opened.check(id);
  if (!verdict || verdict.problem !== 'chain') return error;
  const context = new Error(verdict.message, { cause: error.cause });
  context.status = error.status;
  return context;
}

// The table as the library reads it, each event resolved by the library (odat_sound_resolve)
// and by the web binding, which the page compares.
async function sound({ id }) {
  const { dat, binding, bindingError } = await modules;
  const bytes = requireArchive().read(id);
  const table = dat.parseSoundTable(bytes);
  try {
    const events = table.events.map((event) => ({ ...event, library: table.resolve(event.event) }));
    let webError = bindingError;
    if (binding) {
      try {
        const handle = binding.parse(bytes);
        try {
          for (const event of events) event.binding = handle.resolveSound(event.event);
        } finally {
          handle.free();
        }
      } catch (error) {
        webError = `the web binding cannot read this table: ${error.message}`;
      }
    }
    return { result: { id: table.id, hashKey: table.hashKey, events, hashes: table.hashes, bindingError: webError } };
  } finally {
    table.free();
  }
}

const handlers = { open, read, sound, readingFloor };

self.onmessage = async ({ data }) => {
  try {
    const { result, transfer = [] } = await handlers[data.type](data);
    self.postMessage({ seq: data.seq, ...result }, transfer);
  } catch (error) {
    // A read that failed in JavaScript (the file changed or went away) is the library's message
    // with the browser's reason after it.
    const message = error.cause ? `${error.message} (${error.cause.name}: ${error.cause.message})` : error.message;
    self.postMessage({ seq: data.seq, error: message.split('\n')[0], status: error.status });
  }
};

// Loading the modules starts at once; the page learns whether they are there.
modules.then(
  ({ bindingError }) => self.postMessage({ seq: 0, ready: true, bindingError }),
  (error) => self.postMessage({ seq: 0, ready: false, error: `the archive module did not load: ${error.message}` }),
);
