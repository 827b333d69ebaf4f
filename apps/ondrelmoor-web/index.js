// The package's entry: the archive reader (the library's C ABI as WebAssembly) and the web
// binding's sound tables, for Node 20 and browsers alike.
//
//   import { openArchive, parseSoundTable } from 'ondrelmoor-dat';
//   const archive = await openArchive(source);  // Uint8Array, ArrayBuffer, Blob/File, Node FileHandle or fd
//   archive.count; archive.entries().ids; archive.read(0x20000001); archive.close();
//   const table = await parseSoundTable(archive.read(0x20000001));
//   table.resolve(0x58); table.free();
//
// The lower layers are exported too: loadDatModule (an archive module of one's own, from another
// URL or bytes), pagedReader (a cache over any positioned read) and loadSoundBinding (the web
// binding's sound tables, a second WebAssembly module).

import { loadDatModule, pagedReader } from './www/dat_module.js';

export { DatError, ENTRY_COMPRESSED, loadDatModule, pagedReader } from './www/dat_module.js';
export { loadSoundBinding } from './www/sound_binding.js';

let shared = null;

/** The archive module of this realm, loaded once on first use. */
export function datModule() {
  shared ??= loadDatModule().catch((error) => {
    shared = null; // a failed load (a missing file, a bad fetch) may be tried again
    throw error;
  });
  return shared;
}

function isBlob(source) {
  return typeof Blob !== 'undefined' && source instanceof Blob;
}

// A Node file descriptor, or an object that holds one (fs/promises' FileHandle).
function descriptorOf(source) {
  if (Number.isInteger(source) && source >= 0) return source;
  if (source !== null && typeof source === 'object' && Number.isInteger(source.fd) && source.fd >= 0 &&
      typeof source.stat === 'function') {
    return source.fd;
  }
  return null;
}

async function readerOf(source) {
  if (source instanceof Uint8Array) return { bytes: source };
  if (source instanceof ArrayBuffer) return { bytes: new Uint8Array(source) };
  if (ArrayBuffer.isView(source)) {
    return { bytes: new Uint8Array(source.buffer, source.byteOffset, source.byteLength) };
  }
  if (isBlob(source)) {
    // A Worker reads slices as the library asks for them, so that a large file is never held
    // whole; elsewhere there is no synchronous read of a Blob, and it is read at once.
    if (typeof FileReaderSync !== 'undefined') {
      const reader = new FileReaderSync();
      const readPage = (offset, length) => new Uint8Array(reader.readAsArrayBuffer(source.slice(offset, offset + length)));
      return { readAt: pagedReader(readPage, source.size), length: source.size };
    }
    return { bytes: new Uint8Array(await source.arrayBuffer()) };
  }
  const fd = descriptorOf(source);
  if (fd !== null) {
    const fs = await import('node:fs');
    const length = fs.fstatSync(fd).size;
    const readAt = (offset, size) => {
      const bytes = new Uint8Array(size);
      return bytes.subarray(0, fs.readSync(fd, bytes, 0, size, offset));
    };
    return { readAt, length };
  }
  throw new TypeError('openArchive: the source must be a Uint8Array, an ArrayBuffer, a Blob or File, ' +
    'or a Node file handle or descriptor');
}

/**
 * Opens an archive. The caller keeps a file handle open while the archive is read and closes it
 * after archive.close(); bytes given in memory are read in place, not copied.
 */
export async function openArchive(source, { module } = {}) {
  const dat = module ?? await datModule();
  const reader = await readerOf(source);
  return reader.bytes ? dat.openBytes(reader.bytes) : dat.open(reader.readAt, reader.length);
}

/** Parses a sound table record (as archive.read() gives it) with the archive module. */
export async function parseSoundTable(bytes, { module } = {}) {
  const dat = module ?? await datModule();
  return dat.parseSoundTable(bytes);
}
