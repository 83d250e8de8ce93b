// The page: the window's controls, its menu, the boxes, saving, the picture's context menu and
// the repeat link. Commands run in the worker (worker.js); the page's own core instance only
// answers the spin edits' reading, stepping and clamping.
'use strict';

const $ = (id) => document.getElementById(id);
const W = 500, H = 300;
const form = $('Form1');
const memo = $('Memo1');
const canvas = $('Image1');
const spins = ['CSpinEdit1', 'CSpinEdit2', 'CSpinEdit3', 'CSpinEdit4'].map($);
const checks = [$('CheckBox1'), $('CheckBox2')];
const button1 = $('Button1');
const captions = { '1a': 'Задача 1а', '1b': 'Задача 1б', '2': 'Задача 2', '3': 'Задача 3',
  '4': 'Задача 4', 'continue': 'Продолжить', 'help': 'Справка' };
const kCancelled = 'Команда прервана пользователем.';

let pageCore = null;
let picture = new Uint8Array(W * H * 4).fill(255);  // RGBA, top row first
let pictureTexts = '';  // the texts drawn on it that show, one a line, in drawing order
let repeat = { command: '', query: '' };
let running = false;
let fixedSeed = null;
let lastSnapshot = null;
let lastState = null;  // the core's state line after the last command (see kv_state)

// The decimal separator of the browser's language, as the desktop takes it from the regional
// settings; a repeat link carries its own.
function languageSeparator() {
  const part = new Intl.NumberFormat().formatToParts(1.5).find((p) => p.type === 'decimal');
  return part && part.value ? part.value.charAt(0) : '.';
}
let separator = languageSeparator();

// ---- the picture ------------------------------------------------------------------------

// One picture pixel to devicePixelRatio device pixels, by nearest neighbour, so that every
// device pixel holds exactly one of the picture's colours at any zoom.
function paintPicture() {
  const dpr = window.devicePixelRatio || 1;
  const cw = Math.round(W * dpr), ch = Math.round(H * dpr);
  if (canvas.width !== cw || canvas.height !== ch) { canvas.width = cw; canvas.height = ch; }
  const ctx = canvas.getContext('2d');
  const img = ctx.createImageData(cw, ch);
  const out = new Uint32Array(img.data.buffer);
  const src = new Uint32Array(picture.buffer, picture.byteOffset, W * H);
  const xs = new Int32Array(cw);
  for (let x = 0; x < cw; ++x) xs[x] = Math.min(W - 1, Math.floor(x * W / cw));
  for (let y = 0; y < ch; ++y) {
    const row = Math.min(H - 1, Math.floor(y * H / ch)) * W;
    const o = y * cw;
    for (let x = 0; x < cw; ++x) out[o + x] = src[row + xs[x]];
  }
  ctx.putImageData(img, 0, 0);
}

function watchPixelRatio() {
  const q = window.matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
  q.addEventListener('change', () => { paintPicture(); watchPixelRatio(); }, { once: true });
}

// The picture in words, for a screen reader: what the command drew, then the texts it shows.
function describePicture(name, ok) {
  const graph = checks[0].checked;
  const drawn = {
    '1a': graph ? 'гистограмма 30000 нормальных чисел' : 'пустой белый рисунок',
    '1b': graph ? 'гистограмма 30000 чисел Стьюдента' : 'пустой белый рисунок',
    '2': 'гистограмма сгруппированной показательной выборки с кривой плотности',
    '3': 'пустой белый рисунок',
    '4': 'точки выборки и прямая регрессии с осями',
    'continue': 'гистограмма остатков с кривой нормальной плотности',
    'help': 'титульная страница «Квартеон»',
  };
  let text = 'Рисунок 500 × 300: пустой белый рисунок';
  if (name) {
    text = `Рисунок 500 × 300 после команды «${captions[name]}»: ` +
      (ok ? drawn[name] : 'то, что команда успела нарисовать до ошибки или отмены');
    // "; " between texts: a text may hold the decimal comma.
    const shown = pictureTexts.split('\n').map((t) => t.trim()).filter((t) => t);
    if (shown.length) text += `. Надписи в порядке рисования: ${shown.join('; ')}.`;
  }
  canvas.setAttribute('aria-label', text);
  $('Image1Text').textContent = text;
}

// ---- panes ------------------------------------------------------------------------------

const toLf = (s) => s.replace(/\r\n/g, '\n');
const toCrLf = (s) => s.replace(/\r?\n/g, '\r\n');

function applyPanes(r) {
  memo.value = toLf(r.report);
  picture = r.rgba;
  pictureTexts = r.texts;
  paintPicture();
  r.spins.forEach((t, i) => setSpinText(spins[i], t));
}

function controls() {
  return {
    spins: spins.map((s) => s.value),
    graph: checks[0].checked,
    reduce: checks[1].checked,
    separator,
    seed: fixedSeed,
    report: toCrLf(memo.value),
  };
}

// ---- spin edits -------------------------------------------------------------------------

function withString(core, s, f) {
  const n = core.lengthBytesUTF8(s) + 1;
  const p = core._malloc(n);
  core.stringToUTF8(s, p, n);
  try { return f(p); } finally { core._free(p); }
}

function setSpinText(input, text) {
  input.value = text;
  input.setAttribute('aria-valuetext', text);
  if (/^[+-]?\d+$/.test(text)) input.setAttribute('aria-valuenow', String(Number(text)));
  else input.removeAttribute('aria-valuenow');
}

// op: 1 up, -1 down, 2 the focus leaves.
function spinOp(input, op) {
  const text = withString(pageCore, input.value, (p) => pageCore.UTF8ToString(
    pageCore._kv_spin(spins.indexOf(input), p, op)));
  if (text !== input.value) setSpinText(input, text);
}

function setUpSpin(input) {
  const box = input.parentElement;
  for (const [cls, op, label] of [['up', 1, '▲'], ['down', -1, '▼']]) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = cls;
    b.tabIndex = -1;
    b.textContent = label;
    b.setAttribute('aria-hidden', 'true');
    b.addEventListener('mousedown', (e) => { e.preventDefault(); input.focus(); });
    b.addEventListener('click', () => { if (!running) spinOp(input, op); });
    box.appendChild(b);
  }
  input.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      e.preventDefault();
      spinOp(input, e.key === 'ArrowUp' ? 1 : -1);
    }
  });
  input.addEventListener('input', () => setSpinText(input, input.value));
  // The menu and the boxes do not take the focus from the edit in the desktop window, so
  // moving into them clamps nothing; the focus comes back when they close.
  input.addEventListener('blur', (e) => {
    const to = e.relatedTarget;
    if (running || (to && (to.closest('[role=menubar]') || to.closest('dialog')))) return;
    if (!document.hasFocus()) return;
    spinOp(input, 2);
  });
  setSpinText(input, input.value);
}

// ---- boxes ------------------------------------------------------------------------------

// One modal box with its button focused; resolves when it is closed.
function showBox(kind, text) {
  const box = $('Box');
  $('BoxText').textContent = text;
  $('BoxIcon').className = kind;
  box.setAttribute('role', kind === 'I' ? 'dialog' : 'alertdialog');
  document.body.dataset.boxes = String(Number(document.body.dataset.boxes || 0) + 1);
  return new Promise((resolve) => {
    box.addEventListener('close', () => resolve(), { once: true });
    box.showModal();
    $('BoxOk').focus();
  });
}

async function showBoxes(queue) {
  for (const line of queue.split('\n')) if (line) await showBox(line[0], line.slice(2));
}

// ---- the worker -------------------------------------------------------------------------

let worker = null;
let pending = null;
let nextId = 1;

function startWorker() {
  worker = new Worker('worker.js');
  worker.onmessage = (e) => {
    const m = e.data;
    if (m.type === 'progress') { onProgress(m); return; }
    if (pending && m.id === pending.id) { const p = pending; pending = null; p.resolve(m); }
  };
  worker.onerror = (e) => {
    e.preventDefault();
    if (pending) { const p = pending; pending = null; p.resolve({ failure: e.message || 'worker' }); }
  };
}

function ask(message) {
  return new Promise((resolve, reject) => {
    message.id = nextId++;
    pending = { id: message.id, resolve, reject };
    worker.postMessage(message);
  });
}

// ---- running a command ------------------------------------------------------------------

let progressTimer = 0, clockTimer = 0, started = 0, cancelled = null;

function setBusy(busy) {
  running = busy;
  form.inert = busy;
  document.body.dataset.state = busy ? 'busy' : 'ready';
}

function onProgress(m) {
  lastSnapshot = m;
  $('ProgressBar').max = m.total || 1;
  $('ProgressBar').value = m.done;
}

function openProgress() {
  const d = $('Progress');
  $('ProgressStatus').textContent = 'Команда выполняется…';
  $('ProgressTime').textContent = 'Прошло 0 с';
  $('ProgressBar').removeAttribute('value');
  d.showModal();
  $('ProgressCancel').focus();
  clockTimer = setInterval(() => {
    $('ProgressTime').textContent = `Прошло ${Math.floor((performance.now() - started) / 1000)} с`;
  }, 250);
}

function closeProgress() {
  clearTimeout(progressTimer);
  clearInterval(clockTimer);
  if ($('Progress').open) $('Progress').close();
}

// Stops the worker at once; a new one takes over what the command had written.
function cancel() {
  if (!running || !pending || cancelled) return;
  $('ProgressStatus').textContent = 'Команда прерывается…';
  const p = pending;
  pending = null;
  worker.terminate();
  // Before the command's first snapshot, what the panes showed when it started.
  const snap = lastSnapshot || (lastState &&
    { report: toCrLf(memo.value), rgba: picture, texts: pictureTexts, state: lastState,
      spins: spins.map((s) => s.value) });
  startWorker();
  // The new worker takes the snapshot over before any later message; the page need not wait.
  if (snap) {
    worker.postMessage({ type: 'resume', report: snap.report, rgba: snap.rgba, state: snap.state });
    applyPanes(snap);
    lastState = snap.state;
  }
  cancelled = Promise.resolve();
  p.resolve({ cancelled: true });
}

// A worker that failed is replaced by one that holds what the page shows.
async function restart() {
  worker.terminate();
  startWorker();
  if (lastState) await ask({ type: 'resume', report: toCrLf(memo.value), rgba: picture, state: lastState });
}

async function run(name) {
  if (running) return;
  const focus = document.activeElement;
  setBusy(true);
  lastSnapshot = null;
  cancelled = null;
  started = performance.now();
  performance.mark('kv-run');
  progressTimer = setTimeout(openProgress, 500);
  let r;
  try {
    r = await ask({ type: 'run', name, ...controls() });
  } finally {
    closeProgress();
  }
  if (r.cancelled) {
    await cancelled;
    repeat = { command: '', query: '' };
    describePicture(name, false);
    await showBox('E', kCancelled);
  } else if (r.failure) {
    await restart();
    repeat = { command: '', query: '' };
    await showBox('E', `Ошибка веб-версии: ${r.failure}.`);
  } else {
    lastState = r.state;
    applyPanes(r);
    performance.measure(`kv-run ${name}`, 'kv-run');
    button1.disabled = !r.button1;
    repeat = { command: r.command, query: r.query };
    describePicture(name, r.ok === 1);
    await showBoxes(r.boxes);
  }
  setBusy(false);
  if (focus && focus !== document.body && !focus.disabled) focus.focus();
}

// ---- saving -----------------------------------------------------------------------------

const kinds = {
  text: { name: 'report.txt', type: 'text/plain', types: [{ description: 'textfiles(*.txt;*.doc)', accept: { 'text/plain': ['.txt', '.doc'] } }] },
  picture: { name: 'picture.bmp', type: 'image/bmp', types: [{ description: 'Bitmaps (*.bmp)', accept: { 'image/bmp': ['.bmp'] } }] },
  png: { name: 'picture.png', type: 'image/png', types: [{ description: 'PNG (*.png)', accept: { 'image/png': ['.png'] } }] },
};
const handles = {};

// The browser's save picker where it has one (offering the last name again), a download of the
// default name otherwise.
async function writeFile(kind, data) {
  const k = kinds[kind];
  const blob = new Blob([data], { type: k.type });
  if (window.showSaveFilePicker) {
    let handle;
    try {
      handle = await window.showSaveFilePicker({ suggestedName: handles[kind] ? handles[kind].name : k.name, types: k.types });
    } catch (e) {
      if (e.name === 'AbortError') return;  // cancelled: nothing is written
      throw e;
    }
    handles[kind] = handle;
    const w = await handle.createWritable();
    await w.write(blob);
    await w.close();
    return;
  }
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = k.name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

async function save(kind) {
  if (running) return;
  setBusy(true);
  try {
    const r = await ask({ type: 'save', kind, report: toCrLf(memo.value) });
    if (r.failure) {
      await restart();
      await showBox('E', `Ошибка веб-версии: ${r.failure}.`);
      return;
    }
    try {
      await writeFile(kind, r.data);
    } catch (e) {
      await showBox('E', `Cannot create file ${kinds[kind].name}.`);
    }
    await showBoxes(r.boxes);
  } finally {
    setBusy(false);
  }
}

function pngBlob() {
  const c = document.createElement('canvas');
  c.width = W; c.height = H;
  const ctx = c.getContext('2d');
  ctx.putImageData(new ImageData(new Uint8ClampedArray(picture), W, H), 0, 0);
  return new Promise((resolve) => c.toBlob(resolve, 'image/png'));
}

function repeatLink() {
  if (!repeat.query) return '';
  return new URL(`index.html?${repeat.query}`, location.href).href;
}

// ---- menus ------------------------------------------------------------------------------

const bar = $('MainMenu1');
const tasks = $('Tasks1');
const tasksMenu = $('TasksMenu');
const topItems = [tasks, $('N2'), $('N3')];
const menuItems = (menu) => [...menu.querySelectorAll('[role=menuitem]')];
let menuReturn = null;

function openSubmenu(focusFirst) {
  tasksMenu.hidden = false;
  tasks.setAttribute('aria-expanded', 'true');
  if (focusFirst) menuItems(tasksMenu)[0].focus();
}
function closeMenus(restore) {
  tasksMenu.hidden = true;
  tasks.setAttribute('aria-expanded', 'false');
  if (restore && menuReturn && menuReturn.isConnected) menuReturn.focus();
  if (restore) menuReturn = null;
}
function enterBar(item) {
  const a = document.activeElement;
  if (!bar.contains(a)) menuReturn = a;
  (item || tasks).focus();
}

function activate(item) {
  closeMenus(true);
  if (item.dataset.run) run(item.dataset.run);
  else if (item.dataset.save) save(item.dataset.save);
  else if (item.id === 'N3') exit();
}

function setUpMenus() {
  for (const item of menuItems(bar)) {
    item.addEventListener('mousedown', (e) => e.preventDefault());  // the focus stays where it is
    item.addEventListener('click', (e) => {
      e.stopPropagation();
      if (item === tasks) {
        if (tasksMenu.hidden) { menuReturn = bar.contains(document.activeElement) ? menuReturn : document.activeElement; openSubmenu(false); }
        else closeMenus(false);
        return;
      }
      activate(item);
    });
  }
  bar.addEventListener('keydown', (e) => {
    const a = document.activeElement;
    const inSub = tasksMenu.contains(a);
    const list = inSub ? menuItems(tasksMenu) : topItems;
    const i = list.indexOf(a);
    const move = (d) => list[(i + d + list.length) % list.length].focus();
    switch (e.key) {
      case 'ArrowRight': case 'ArrowLeft':
        if (inSub) { closeMenus(false); const t = topItems[(e.key === 'ArrowRight' ? 1 : 2)]; t.focus(); }
        else move(e.key === 'ArrowRight' ? 1 : -1);
        break;
      case 'ArrowDown': if (inSub) move(1); else if (a === tasks) openSubmenu(true); break;
      case 'ArrowUp': if (inSub) move(-1); else if (a === tasks) { openSubmenu(false); menuItems(tasksMenu).at(-1).focus(); } break;
      case 'Home': list[0].focus(); break;
      case 'End': list.at(-1).focus(); break;
      case 'Enter': case ' ':
        if (a === tasks) openSubmenu(true); else if (i >= 0) activate(a);
        break;
      case 'Escape':
        if (inSub) { closeMenus(false); tasks.focus(); } else closeMenus(true);
        break;
      case 'Tab': closeMenus(true); break;
      default: return;
    }
    e.preventDefault();
  });
  bar.addEventListener('focusout', (e) => {
    if (!bar.contains(e.relatedTarget)) closeMenus(false);
  });
  // Alt alone or F10 enter the menu bar, as in the desktop window.
  let altAlone = false;
  document.addEventListener('keydown', (e) => {
    altAlone = e.key === 'Alt' && !running;
    if (e.key === 'F10' && !e.shiftKey && !running) { e.preventDefault(); bar.contains(document.activeElement) ? closeMenus(true) : enterBar(); }
  });
  document.addEventListener('keyup', (e) => {
    if (e.key === 'Alt' && altAlone && !running) {
      e.preventDefault();
      if (bar.contains(document.activeElement)) closeMenus(true); else enterBar();
    }
    altAlone = false;
  });
  document.addEventListener('click', (e) => { if (!bar.contains(e.target)) closeMenus(false); });
}

const pictureMenu = $('PictureMenu');
function openPictureMenu(x, y) {
  const ready = { command: !!repeat.command, link: !!repeat.query };
  for (const item of menuItems(pictureMenu)) item.setAttribute('aria-disabled', String(ready[item.dataset.act] === false));
  pictureMenu.style.left = `${x}px`;
  pictureMenu.style.top = `${y}px`;
  pictureMenu.hidden = false;
  menuItems(pictureMenu)[0].focus();
}
function closePictureMenu() { pictureMenu.hidden = true; canvas.focus(); }

async function pictureAction(act) {
  closePictureMenu();
  if (act === 'copy') {
    const blob = await pngBlob();
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
  } else if (act === 'png') {
    await writeFile('png', await pngBlob());
  } else if (act === 'command' && repeat.command) {
    await navigator.clipboard.writeText(repeat.command);
  } else if (act === 'link' && repeat.query) {
    await navigator.clipboard.writeText(repeatLink());
  }
}

function setUpPictureMenu() {
  canvas.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    if (running) return;
    if (e.button === 2 || e.clientX || e.clientY) openPictureMenu(e.pageX, e.pageY);
    else { const r = canvas.getBoundingClientRect(); openPictureMenu(r.left + window.scrollX + 20, r.top + window.scrollY + 20); }
  });
  canvas.addEventListener('keydown', (e) => {
    if ((e.key === 'F10' && e.shiftKey) || e.key === 'ContextMenu') {
      e.preventDefault();
      e.stopPropagation();
      const r = canvas.getBoundingClientRect();
      openPictureMenu(r.left + window.scrollX + 20, r.top + window.scrollY + 20);
    }
  });
  pictureMenu.addEventListener('click', (e) => {
    const item = e.target.closest('[role=menuitem]');
    if (item && item.getAttribute('aria-disabled') !== 'true') pictureAction(item.dataset.act).catch(() => {});
  });
  pictureMenu.addEventListener('keydown', (e) => {
    const list = menuItems(pictureMenu);
    const i = list.indexOf(document.activeElement);
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') list[(i + (e.key === 'ArrowDown' ? 1 : -1) + list.length) % list.length].focus();
    else if (e.key === 'Escape' || e.key === 'Tab') closePictureMenu();
    else if (e.key === 'Enter' || e.key === ' ') { if (i >= 0 && list[i].getAttribute('aria-disabled') !== 'true') pictureAction(list[i].dataset.act).catch(() => {}); }
    else return;
    e.preventDefault();
  });
  document.addEventListener('mousedown', (e) => { if (!pictureMenu.hidden && !pictureMenu.contains(e.target)) pictureMenu.hidden = true; });
}

// ---- exit -------------------------------------------------------------------------------

function exit() {
  if (worker) worker.terminate();
  form.hidden = true;
  $('Closed').hidden = false;
  document.body.dataset.state = 'closed';
  $('Reopen').focus();
}

// ---- the repeat link --------------------------------------------------------------------

// index.html?seed=S&k=..&N=..&n=..&M=..&graph=1&reduce=1&sep=C&run=4,continue
async function runLink(params) {
  const names = (params.get('run') || '').split(',').filter(Boolean);
  if (!params.toString()) return;
  ['k', 'N', 'n', 'M'].forEach((p, i) => { if (params.has(p)) setSpinText(spins[i], params.get(p)); });
  checks[0].checked = params.get('graph') === '1';
  checks[1].checked = params.get('reduce') === '1';
  if (params.has('sep') && params.get('sep')) separator = params.get('sep');
  if (params.has('seed')) fixedSeed = Number(params.get('seed')) >>> 0;
  try {
    for (const name of names) {
      if (!captions[name]) { await showBox('E', `Нет такой команды: ${name}.`); break; }
      await run(name);
    }
  } finally {
    fixedSeed = null;
  }
}

// ---- start-up ---------------------------------------------------------------------------

async function start() {
  spins.forEach(setUpSpin);
  setUpMenus();
  setUpPictureMenu();
  button1.addEventListener('click', () => run('continue'));
  $('ProgressCancel').addEventListener('click', cancel);
  $('Progress').addEventListener('cancel', (e) => { e.preventDefault(); cancel(); });
  $('BoxOk').addEventListener('click', () => $('Box').close());
  $('Reopen').addEventListener('click', () => { location.href = 'index.html'; });
  paintPicture();
  watchPixelRatio();
  describePicture(null);
  pageCore = await KvCore();
  // After the page's own core: the threaded one starts a thread per core, which would hold up
  // the first frame.
  startWorker();
  document.body.dataset.state = 'ready';
  document.body.dataset.loaded = 'true';
  requestAnimationFrame(() => performance.mark('kv-ready'));  // the controls' first frame
  document.body.dataset.separator = separator;
  if ('serviceWorker' in navigator && location.protocol !== 'file:')
    navigator.serviceWorker.register('sw.js').catch(() => {});
  await runLink(new URLSearchParams(location.search));
  document.body.dataset.link = 'done';
}

start();
