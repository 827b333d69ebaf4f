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
let lastRead = null; // the last open's file and the span its directory walk read

// The floor of the last open's reading, for the speed figures (asked for by the browser test, so
// that no user's open pays for it). `fresh`: the same reads done in a new Worker, where they are
// the first of that File, as a first open's own reads are.
window.readingFloor = async ({ fresh = false } = {}) => {
  if (!lastRead?.span) return { floorMs: null, headMs: null, spanBytes: 0 };
  if (!fresh) return ask('readingFloor', lastRead);
  const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  try {
    const answer = (seq) => new Promise((resolve) => {
      worker.onmessage = ({ data }) => { if (data.seq === seq) resolve(data); };
    });
    const loaded = await answer(0);
    if (!loaded.ready) return { floorMs: null, headMs: null, spanBytes: 0 };
    const measured = answer(1);
    worker.postMessage({ seq: 1, type: 'readingFloor', ...lastRead });
    return await measured;
  } finally {
    worker.terminate();
  }
};

async function openFile(file) {
  if (!file) return;
  showFileName(file);
  showMessage(null);
  document.body.dataset.opens = String(Number(document.body.dataset.opens ?? 0) + 1);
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
  lastRead = { file, span: answer.span };
  renderInfo();
  renderTypeFilter();
  $('#id-filter').value = '';
  $('#record').hidden = true;
  selectedId = null;
  $('#archive').hidden = false;
  applyFilters();
  // The first screen counts until the frame that shows it has been laid out and painted.
  requestAnimationFrame(() => setTimeout(() => {
    const firstScreenMs = performance.now() - openedAt;
    window.viewerTimings = {
      attempts: answer.attempts,
      records: answer.summary.records,
      workerOpenMs: answer.openMs,
      workerReadingMs: answer.openReadingMs,
      workerIndexMs: answer.indexMs,
      openMs: openedAt - started,
      firstScreenMs,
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
  $('#record-grid').setAttribute('aria-rowcount', String(shown + 1));
  $('#table-viewport').scrollTop = 0;
  activePosition = 0;
  renderRows(true);
}

const shownCount = () => (current.view ? current.view.length : current.columns.ids.length);
const idAt = (position) => current.columns.ids[current.view ? current.view[position] : position];

const rowPool = [];
let renderedFrom = -1;
let renderedTo = -1;
let selectedId = null; // the record open in the panel
let activePosition = 0; // the row the keyboard is on (the grid's one tab stop), in the filtered view
let keepScroll = false; // the table takes the focus back from a row scrolled away

function renderRows(force = false) {
  if (!current) return;
  const viewport = $('#table-viewport');
  const shown = shownCount();
  const from = Math.max(0, Math.floor(viewport.scrollTop / ROW_HEIGHT) - OVERSCAN);
  const to = Math.min(shown, Math.ceil((viewport.scrollTop + viewport.clientHeight) / ROW_HEIGHT) + OVERSCAN);
  if (!force && from === renderedFrom && to === renderedTo) return;
  renderedFrom = from;
  renderedTo = to;
  const { ids, flags, sizes, offsets } = current.columns;
  while (rowPool.length < to - from) {
    const row = document.createElement('div');
    row.className = 'row';
    row.setAttribute('role', 'row');
    for (let c = 0; c < 5; c++) {
      const cell = document.createElement('span');
      cell.setAttribute('role', 'gridcell');
      row.appendChild(cell);
    }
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
    row.dataset.position = String(position);
    row.setAttribute('aria-rowindex', String(position + 2));
    row.setAttribute('aria-selected', String(position === activePosition));
    row.tabIndex = position === activePosition ? 0 : -1;
    row.children[0].textContent = hex8(id);
    row.children[1].textContent = hex2(id >>> 24);
    row.children[2].textContent = sizes[k];
    row.children[3].textContent = flags[k] & 1 ? 'yes' : '';
    row.children[4].textContent = hex8(offsets[k]);
    row.classList.toggle('selected', position === activePosition);
    row.classList.toggle('opened', id === selectedId);
    rows.push(row);
  }
  // A recycled row element may have held the focus: it follows the active row, or the table.
  const hadFocus = viewport.contains(document.activeElement);
  viewport.replaceChildren($('#table-spacer'), ...rows);
  const active = rowAt(activePosition);
  // While the active row is scrolled away, the table itself is the tab stop.
  viewport.tabIndex = active ? -1 : 0;
  if (hadFocus && document.activeElement !== active) {
    // Scrolled away by the wheel: the table keeps the focus without jumping back to the row.
    keepScroll = true;
    (active ?? viewport).focus({ preventScroll: true });
    keepScroll = false;
  }
}

const rowAt = (position) => $(`#table-viewport .row[data-position="${position}"]`);

// Moves the keyboard's row, scrolling just enough to keep it in view.
function moveTo(position) {
  const shown = shownCount();
  if (shown === 0) return;
  activePosition = Math.max(0, Math.min(shown - 1, position));
  const viewport = $('#table-viewport');
  const top = activePosition * ROW_HEIGHT;
  if (top < viewport.scrollTop) viewport.scrollTop = top;
  else if (top + ROW_HEIGHT > viewport.scrollTop + viewport.clientHeight) viewport.scrollTop = top + ROW_HEIGHT - viewport.clientHeight;
  renderRows(true);
  rowAt(activePosition)?.focus({ preventScroll: true });
}

function onGridKey(event) {
  if (!current || event.altKey || event.ctrlKey || event.metaKey) return;
  const page = Math.max(1, Math.floor($('#table-viewport').clientHeight / ROW_HEIGHT) - 1);
  const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
  if (event.key in moves) moveTo(activePosition + moves[event.key]);
  else if (event.key === 'Home') moveTo(0);
  else if (event.key === 'End') moveTo(shownCount() - 1);
  else if ((event.key === 'Enter' || event.key === ' ') && activePosition < shownCount()) showRecord(idAt(activePosition));
  else return;
  event.preventDefault();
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
  const panel = $('#record');
  panel.hidden = false;
  panel.setAttribute('aria-label', `Record ${hex8(id)}`);
  $('#download').setAttribute('aria-label', `Download record ${hex8(id)}`);
  $('#record-id').textContent = hex8(id);
  $('#record-entry').textContent = `stored ${sizes[k]} bytes${flags[k] & 1 ? ', compressed' : ''}, first block at ${hex8(offsets[k])}`;
  $('#record-error').hidden = true;
  $('#download').disabled = true;
  $('#record-size').textContent = '';
  $('#hexdump').textContent = '';
  $('#bytes').hidden = true;
  $('#sound').hidden = true;
  recordBytes = null;
  // The panel takes the focus and comes into sight, wherever the layout has put it.
  panel.focus({ preventScroll: true });
  const box = panel.getBoundingClientRect();
  if (box.top < 0 || box.top > window.innerHeight - 120) panel.scrollIntoView({ block: 'start' });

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
    $('#sound-hashes tbody').replaceChildren();
    return;
  }
  $('#sound-hashes tbody').replaceChildren(...answer.hashes.map(({ key, values }) => {
    const row = document.createElement('tr');
    for (const text of [hex8(key), values.join(' ')]) row.appendChild(document.createElement('td')).textContent = text;
    return row;
  }));
  const differing = answer.events.filter((e) => 'binding' in e && e.binding !== e.library).length;
  const note = answer.bindingError ?? bindingNote;
  $('#sound-note').className = note ? 'error' : '';
  // The counts and the hash key as `ondrelmoor-dat sound` gives them.
  const plural = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;
  $('#sound-note').textContent = `${plural(answer.events.length, 'event')}, ${plural(answer.hashes.length, 'hash record')}, ` +
    `hash key ${answer.hashKey}; ${note ?? (differing === 0 ? 'the web binding resolves every one as the library does'
      : `the web binding differs from the library on ${differing}`)}`;
  const wave = (value) => (value === null || value === undefined ? 'none' : hex8(value));
  body.replaceChildren(...answer.events.map((event) => {
    const row = document.createElement('tr');
    row.dataset.event = String(event.event);
    const differs = 'binding' in event && event.binding !== event.library;
    row.classList.toggle('differs', differs);
    const entries = event.entries.map((e) => `${hex8(e.wave)} ${e.priority} ${e.probability} ${e.volume}`).join('\n');
    const cells = [hex8(event.event), entries || '(no entries)', String(event.unknown), 'binding' in event ? wave(event.binding) : '?',
      wave(event.library), differs ? '≠ differs' : ''];
    cells.forEach((text, c) => {
      const cell = document.createElement('td');
      cell.textContent = text;
      cell.className = ['event', 'entries', 'unknown', 'binding', 'library', 'mark'][c];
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

// The file input shows the open archive's name, also after a drop; it is emptied when clicked so
// that choosing the same file again reloads it, and given its name back when the choice is cancelled.
let shownFile = null;
function showFileName(file) {
  shownFile = file;
  const chosen = new DataTransfer();
  if (file) chosen.items.add(file);
  $('#file').files = chosen.files;
}
$('#file').addEventListener('click', (event) => { event.target.value = ''; });
$('#file').addEventListener('cancel', () => showFileName(shownFile));
$('#file').addEventListener('change', (event) => openFile(event.target.files[0]));
$('#id-filter').addEventListener('input', () => current && applyFilters());
$('#type-filter').addEventListener('change', () => current && applyFilters());
$('#table-viewport').addEventListener('scroll', () => requestAnimationFrame(() => renderRows()), { passive: true });
$('#table-viewport').addEventListener('click', (event) => {
  const row = event.target.closest('.row');
  if (!row) return;
  activePosition = Number(row.dataset.position);
  renderRows(true);
  showRecord(Number(row.dataset.id));
});
$('#table-viewport').addEventListener('keydown', onGridKey);
$('#table-viewport').addEventListener('focus', (event) => {
  // Tabbing into the table while its row is scrolled away brings the row back.
  if (event.target === event.currentTarget && !keepScroll && current && shownCount() > 0) moveTo(activePosition);
});
$('#record').addEventListener('keydown', (event) => {
  if (event.key !== 'Escape' || !current) return;
  event.preventDefault();
  moveTo(activePosition);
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
