// The viewer page: picks or receives a .dat file, asks the Worker about it, and shows the answers.
//
// The page never reads the archive itself: the Worker holds it (see worker.js). The record table
// keeps a row element only for the rows in view, so 100 000 records scroll as smoothly as 10.

const $ = (selector) => document.querySelector(selector);
const ROW_HEIGHT = 24; // --row in style.css
const OVERSCAN = 8;
const HEX_DUMP_LIMIT = 64 * 1024;

// Times the browser test reads: the last open and the first screen of its table.
window.viewerTimings = {};

const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
const pending = new Map();
let nextSeq = 1;
let bindingNote = null;
const ready = new Promise((resolve) => pending.set(0, resolve));

worker.onmessage = ({ data }) => {
  const resolve = pending.get(data.seq);
  pending.delete(data.seq);
  resolve?.(data);
};

async function ask(type, fields = {}) {
  await ready;
  const seq = nextSeq++;
  const answer = new Promise((resolve) => pending.set(seq, resolve));
  worker.postMessage({ seq, type, ...fields });
  return answer;
}

ready.then((state) => {
  if (!state.ready) showMessage(state.error);
  bindingNote = state.bindingError ?? null;
  document.body.dataset.ready = state.ready ? 'yes' : 'no';
});

const hex8 = (value) => `0x${(value >>> 0).toString(16).toUpperCase().padStart(8, '0')}`;
const hex2 = (value) => `0x${value.toString(16).toUpperCase().padStart(2, '0')}`;

function showMessage(text) {
  const message = $('#message');
  message.textContent = text ?? '';
  message.hidden = !text;
}

// ---- the archive ----

let current = null; // { name, length, header, summary, columns, view: Uint32Array of row indexes }

async function openFile(file) {
  if (!file) return;
  showMessage(null);
  document.body.dataset.state = 'opening';
  const started = performance.now();
  const answer = await ask('open', { file });
  const openedAt = performance.now();
  if (answer.error) {
    current = null;
    $('#archive').hidden = true;
    showMessage(`${file.name}: ${answer.error}`);
    document.body.dataset.state = 'failed';
    return;
  }
  current = { ...answer, view: null };
  renderInfo();
  renderTypeFilter();
  $('#id-filter').value = '';
  $('#record').hidden = true;
  $('#archive').hidden = false;
  applyFilters();
  // The first screen counts until the frame that shows it has been laid out and painted.
  requestAnimationFrame(() => setTimeout(() => {
    window.viewerTimings = {
      records: answer.summary.records,
      workerOpenMs: answer.openMs,
      workerReadingMs: answer.openReadingMs,
      workerIndexMs: answer.indexMs,
      openMs: openedAt - started,
      firstScreenMs: performance.now() - openedAt,
    };
    document.body.dataset.state = 'open';
  }, 0));
}

// The lines of `ondrelmoor-dat info`, with the file's name for its path.
function infoLines({ name, length, header, summary }) {
  const line = (key, value) => `${`${key}:`.padEnd(Math.max(key.length + 2, 18))}${value}`;
  const bytes = header.versionBytes;
  const end = bytes.indexOf(0);
  const text = bytes.subarray(0, end < 0 ? bytes.length : end);
  const printable = text.every((b) => b >= 0x20 && b <= 0x7e);
  const versionString = printable ? `"${String.fromCharCode(...text)}"`
    : `0x${[...bytes].map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join('')}`;
  const plural = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;
  return [
    line('path', name),
    line('file length', `${length} bytes`),
    line('magic', hex8(header.magic)),
    line('block size', header.blockSize),
    line('file size', `${header.fileSize}${header.fileSize === length ? ' (the file length)' : ` (but the file has ${length} bytes)`}`),
    line('root offset', hex8(header.rootOffset)),
    line('engine version', header.engineVersion),
    line('game version', header.gameVersion),
    line('version minor', header.versionMinor),
    line('version string', versionString),
    line('records', summary.records),
    line('compressed', summary.compressed),
    line('stored bytes', summary.storedBytes),
    line('largest record', summary.largest ? `${hex8(summary.largest.id)} (${summary.largest.size} bytes)` : 'none'),
    line('directory', `${plural(header.directoryNodes, 'node')}, depth ${header.directoryDepth}`),
    ...summary.types.map(({ type, count }) => line(`type ${hex2(type)}`, plural(count, 'record'))),
  ];
}

function renderInfo() {
  $('#info').textContent = infoLines(current).join('\n');
}

function renderTypeFilter() {
  const select = $('#type-filter');
  select.replaceChildren(new Option('all types', ''));
  for (const { type, count } of current.summary.types) select.add(new Option(`${hex2(type)} (${count})`, String(type)));
}

// ---- the record table ----

// An id filter is hexadecimal, with or without 0x: the ids whose eight digits start with it.
function idPrefix(text) {
  const digits = text.trim().replace(/^0x/i, '').toUpperCase();
  if (!/^[0-9A-F]{0,8}$/.test(digits)) return null;
  return digits;
}

function applyFilters() {
  const { ids } = current.columns;
  const typeText = $('#type-filter').value;
  const type = typeText === '' ? null : Number(typeText);
  const prefix = idPrefix($('#id-filter').value);
  $('#id-filter').classList.toggle('error', prefix === null);
  let view = null; // every row
  if (prefix === null) {
    view = new Uint32Array(0);
  } else if (prefix !== '' || type !== null) {
    // The ids that start with n digits run from them padded with 0s to them padded with Fs.
    const low = parseInt(prefix.padEnd(8, '0'), 16);
    const high = parseInt(prefix.padEnd(8, 'F'), 16);
    const matches = new Uint32Array(ids.length);
    let count = 0;
    for (let k = 0; k < ids.length; k++) {
      const id = ids[k];
      if (id >= low && id <= high && (type === null || id >>> 24 === type)) matches[count++] = k;
    }
    view = matches.subarray(0, count);
  }
  current.view = view;
  const shown = view ? view.length : ids.length;
  $('#record-count').textContent = shown === ids.length ? `${ids.length} records` : `${shown} of ${ids.length} records`;
  $('#table-spacer').style.height = `${shown * ROW_HEIGHT}px`;
  $('#table-viewport').scrollTop = 0;
  renderRows(true);
}

const rowPool = [];
let renderedFrom = -1;
let renderedTo = -1;
let selectedId = null;

function renderRows(force = false) {
  if (!current) return;
  const viewport = $('#table-viewport');
  const shown = current.view ? current.view.length : current.columns.ids.length;
  const from = Math.max(0, Math.floor(viewport.scrollTop / ROW_HEIGHT) - OVERSCAN);
  const to = Math.min(shown, Math.ceil((viewport.scrollTop + viewport.clientHeight) / ROW_HEIGHT) + OVERSCAN);
  if (!force && from === renderedFrom && to === renderedTo) return;
  renderedFrom = from;
  renderedTo = to;
  const { ids, flags, sizes, offsets } = current.columns;
  while (rowPool.length < to - from) {
    const row = document.createElement('div');
    row.className = 'row';
    for (let c = 0; c < 5; c++) row.appendChild(document.createElement('span'));
    row.children[2].className = 'num';
    row.children[4].className = 'num';
    rowPool.push(row);
  }
  const rows = [];
  for (let position = from; position < to; position++) {
    const k = current.view ? current.view[position] : position;
    const row = rowPool[position - from];
    const id = ids[k];
    row.style.top = `${position * ROW_HEIGHT}px`;
    row.dataset.id = String(id);
    row.children[0].textContent = hex8(id);
    row.children[1].textContent = hex2(id >>> 24);
    row.children[2].textContent = sizes[k];
    row.children[3].textContent = flags[k] & 1 ? 'yes' : '';
    row.children[4].textContent = hex8(offsets[k]);
    row.classList.toggle('selected', id === selectedId);
    rows.push(row);
  }
  viewport.replaceChildren($('#table-spacer'), ...rows);
}

// ---- one record ----

let recordBytes = null;

function hexDump(bytes) {
  const lines = [];
  const limit = Math.min(bytes.length, HEX_DUMP_LIMIT);
  for (let at = 0; at < limit; at += 16) {
    const row = bytes.subarray(at, Math.min(at + 16, limit));
    const hex = [...row].map((b) => b.toString(16).padStart(2, '0')).join(' ').padEnd(47);
    const text = String.fromCharCode(...[...row].map((b) => (b >= 0x20 && b < 0x7f ? b : 0x2e)));
    lines.push(`${at.toString(16).padStart(8, '0')}  ${hex}  ${text}`);
  }
  if (bytes.length > limit) lines.push(`... the first ${limit} of ${bytes.length} bytes (the download has them all)`);
  return lines.join('\n');
}

async function showRecord(id) {
  selectedId = id;
  document.body.dataset.record = 'loading';
  renderRows(true);
  const k = current.columns.ids.indexOf(id);
  const { flags, offsets, sizes } = current.columns;
  $('#record').hidden = false;
  $('#record-id').textContent = hex8(id);
  $('#record-entry').textContent = `stored ${sizes[k]} bytes${flags[k] & 1 ? ', compressed' : ''}, first block at ${hex8(offsets[k])}`;
  $('#record-error').hidden = true;
  $('#download').disabled = true;
  $('#record-size').textContent = '';
  $('#hexdump').textContent = '';
  $('#bytes').hidden = true;
  $('#sound').hidden = true;
  recordBytes = null;

  const answer = await ask('read', { id });
  if (selectedId !== id) return;
  if (answer.error) {
    $('#record-error').textContent = answer.error;
    $('#record-error').hidden = false;
    document.body.dataset.record = 'failed';
    return;
  }
  recordBytes = answer.bytes;
  $('#download').disabled = false;
  $('#record-size').textContent = `${recordBytes.length} bytes`;
  $('#hexdump').textContent = hexDump(recordBytes);
  $('#bytes').hidden = false;
  if (id >>> 24 === 0x20) await showSoundTable(id);
  document.body.dataset.record = String(id);
}

async function showSoundTable(id) {
  const answer = await ask('sound', { id });
  if (selectedId !== id) return;
  $('#sound').hidden = false;
  const body = $('#sound-table tbody');
  if (answer.error) {
    $('#sound-note').textContent = `not a sound table the library can read: ${answer.error}`;
    $('#sound-note').className = 'error';
    body.replaceChildren();
    return;
  }
  const differing = answer.events.filter((e) => 'binding' in e && e.binding !== e.library).length;
  const note = answer.bindingError ?? bindingNote;
  $('#sound-note').className = note ? 'error' : '';
  $('#sound-note').textContent = note ??
    `${answer.events.length} events; ${differing === 0 ? 'the web binding resolves every one as the library does'
      : `the web binding differs from the library on ${differing}`}`;
  const wave = (value) => (value === null || value === undefined ? 'none' : hex8(value));
  body.replaceChildren(...answer.events.map((event) => {
    const row = document.createElement('tr');
    row.dataset.event = String(event.event);
    const differs = 'binding' in event && event.binding !== event.library;
    row.classList.toggle('differs', differs);
    const entries = event.entries.map((e) => `${hex8(e.wave)} ${e.priority} ${e.probability} ${e.volume}`).join('\n');
    const cells = [hex8(event.event), entries || '(no entries)', 'binding' in event ? wave(event.binding) : '?',
      wave(event.library), differs ? '≠ differs' : ''];
    cells.forEach((text, c) => {
      const cell = document.createElement('td');
      cell.textContent = text;
      cell.className = ['event', 'entries', 'binding', 'library', 'mark'][c];
      if (c === 1) cell.style.whiteSpace = 'pre';
      row.appendChild(cell);
    });
    return row;
  }));
}

function download() {
  if (!recordBytes || selectedId === null) return;
  const url = URL.createObjectURL(new Blob([recordBytes], { type: 'application/octet-stream' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = `${hex8(selectedId)}.bin`;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// ---- wiring ----

$('#file').addEventListener('change', (event) => openFile(event.target.files[0]));
$('#id-filter').addEventListener('input', () => current && applyFilters());
$('#type-filter').addEventListener('change', () => current && applyFilters());
$('#table-viewport').addEventListener('scroll', () => requestAnimationFrame(() => renderRows()), { passive: true });
$('#table-viewport').addEventListener('click', (event) => {
  const row = event.target.closest('.row');
  if (row) showRecord(Number(row.dataset.id));
});
$('#download').addEventListener('click', download);
window.addEventListener('resize', () => renderRows(true));

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  openFile(event.dataTransfer.files[0]);
});
