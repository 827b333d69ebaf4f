// The viewer's Web Worker: holds the open archive and answers the page's questions about it.
//
// The archive is read with FileReaderSync on slices of the chosen File, a page at a time, so a
// file of several gigabytes is never loaded whole; only a Worker may read synchronously, and the
// library's reads are synchronous calls out of WebAssembly.
//
// Requests (postMessage): { seq, type: 'open', file } | { seq, type: 'read', id, stored }
//   | { seq, type: 'sound', id }. Every answer carries the request's seq, and either the result
// or { error: one line }.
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
// the file, as the walk of a directory mostly does. Up to 32 MiB are kept.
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

async function open({ file }) {
  const { dat } = await modules;
  if (archive) {
    archive.close();
    archive = null;
  }
  readingMs = 0;
  const started = performance.now();
  const opened = dat.open(fileReader(file), file.size);
  const openMs = performance.now() - started;
  const openReadingMs = readingMs;
  try {
    const header = opened.header();
    const columns = opened.entries();
    const summary = opened.summary();
    archive = opened;
    return {
      result: { name: file.name, length: file.size, header, summary, columns, openMs,
        openReadingMs, indexMs: performance.now() - started },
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
    throw chainContext(opened, id, stored, error);
  }
  return { result: { id, bytes }, transfer: [bytes.buffer] };
}

const hex8 = (value) => `0x${(value >>> 0).toString(16).toUpperCase().padStart(8, '0')}`;

// A record whose stored bytes cannot be read is reported as `ondrelmoor-dat check` reports it:
// where its chain starts and how much it should hold, from its entry. A record whose chain reads
// but does not decode keeps the library's message as it is.
function chainContext(opened, id, stored, error) {
  if (error.status !== 'ODAT_CORRUPT' && error.status !== 'ODAT_IO') return error;
  if (!stored) {
    try {
      opened.readStored(id);
      return error;
    } catch {
      // the chain itself is broken
    }
  }
  const entry = opened.find(id);
  if (!entry) return error;
  const context = new Error(`cannot read its chain: ${error.message}; the chain starts at offset ` +
    `${hex8(entry.offset)} and holds ${entry.size} bytes`, { cause: error.cause });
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

const handlers = { open, read, sound };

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
