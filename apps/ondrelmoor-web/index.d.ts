// Types of the package's entry (index.js) and of the modules it exports from.

/** Where a WebAssembly module comes from: a URL (relative to the module), its bytes, or compiled. */
export type WasmSource = URL | string | ArrayBuffer | ArrayBufferView | WebAssembly.Module;

/** A positioned read: up to `length` bytes at `offset` (fewer at the end of the source). */
export type ReadAt = (offset: number, length: number) => Uint8Array;

/** What openArchive reads from: bytes in memory, a Blob or File, or a Node file handle or descriptor. */
export type ArchiveSource = Uint8Array | ArrayBuffer | ArrayBufferView | Blob | NodeFileHandle | number;

/** The part of Node's fs/promises FileHandle that openArchive uses (its descriptor). */
export interface NodeFileHandle {
  readonly fd: number;
  stat(...args: never[]): Promise<unknown>;
}

/** An error of the library: `message` is its one line, `status` the odat_status name ("ODAT_CORRUPT"). */
export class DatError extends Error {
  constructor(message: string, status: string, options?: { cause?: unknown });
  readonly name: 'DatError';
  readonly status: string;
}

/** Bit 0 of an entry's flags: the record is stored compressed. */
export const ENTRY_COMPRESSED: 1;

export interface ArchiveHeader {
  magic: number;
  blockSize: number;
  fileSize: number;
  dataset: number;
  subset: number;
  freeHead: number;
  freeTail: number;
  freeCount: number;
  rootOffset: number;
  newLru: number;
  oldLru: number;
  useLru: number;
  masterMapId: number;
  engineVersion: number;
  gameVersion: number;
  versionMinor: number;
  /** The header's 16 version bytes. */
  versionBytes: Uint8Array;
  directoryNodes: number;
  directoryDepth: number;
}

export interface ArchiveSummary {
  records: number;
  compressed: number;
  storedBytes: number;
  largest: { id: number; size: number } | null;
  types: { type: number; count: number }[];
}

/** Entries in ascending id order, as columns. */
export interface EntryColumns {
  ids: Uint32Array;
  flags: Uint32Array;
  offsets: Uint32Array;
  sizes: Uint32Array;
}

export interface Entry {
  id: number;
  flags: number;
  offset: number;
  size: number;
  timestamp: number;
  version: number;
}

export interface DatArchive {
  /** The source's length in bytes. */
  readonly length: number;
  /** The number of records. */
  readonly count: number;
  header(): ArchiveHeader;
  summary(): ArchiveSummary;
  /** Entries `first` to `first + count - 1` in ascending id order. */
  entries(first?: number, count?: number): EntryColumns;
  /** The entry of `id`, or null when the archive has none. */
  find(id: number): Entry | null;
  /** The record's bytes, decompressed when it is stored compressed; throws DatError. */
  read(id: number): Uint8Array;
  /** The record's bytes as stored. */
  readStored(id: number): Uint8Array;
  close(): void;
}

export interface SoundEntry {
  wave: number;
  priority: number;
  probability: number;
  volume: number;
}

export interface SoundEvent {
  event: number;
  unknown: number;
  entries: SoundEntry[];
}

export interface SoundTable {
  readonly id: number;
  readonly hashKey: number;
  readonly eventCount: number;
  /** Every event in ascending order, with its entries. */
  readonly events: SoundEvent[];
  /** The hash records in ascending order of their key, each with its three values. */
  readonly hashes: { key: number; values: [number, number, number] }[];
  /** The wave that plays `event`, or null when nothing does. */
  resolve(event: number): number | null;
  free(): void;
}

export interface DatModule {
  /** The library's version, "x.y.z". */
  readonly version: string;
  open(readAt: ReadAt, length: number): DatArchive;
  openBytes(bytes: Uint8Array): DatArchive;
  parseSoundTable(bytes: Uint8Array): SoundTable;
}

/** Loads an archive module: by default the package's ondrelmoor_dat.wasm. */
export function loadDatModule(source?: WasmSource): Promise<DatModule>;

/** The archive module of this realm, loaded once on first use. */
export function datModule(): Promise<DatModule>;

/** A ReadAt that fetches aligned pages through `readPage` and keeps the last few. */
export function pagedReader(
  readPage: ReadAt,
  length: number,
  options?: { pageSize?: number; pages?: number; longestRun?: number },
): ReadAt;

/**
 * Opens an archive. A Blob is read in slices where FileReaderSync exists (a Worker), else whole;
 * a Node file handle stays the caller's to close, after archive.close().
 */
export function openArchive(source: ArchiveSource, options?: { module?: DatModule }): Promise<DatArchive>;

/** Parses a sound table record (as DatArchive.read gives it). */
export function parseSoundTable(bytes: Uint8Array, options?: { module?: DatModule }): Promise<SoundTable>;

/** A sound table of the web binding (the second WebAssembly module). */
export interface SoundTableHandle {
  readonly id: number;
  readonly events: number[];
  resolveSound(event: number): number | null;
  resolveSoundFirst(event: number): number;
  free(): void;
}

export interface SoundBinding {
  parse(bytes: Uint8Array | ArrayBuffer | ArrayBufferView): SoundTableHandle;
}

/** Loads the web binding: by default the package's ondrelmoor_web.wasm. */
export function loadSoundBinding(source?: WasmSource): Promise<SoundBinding>;
