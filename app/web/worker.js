// The command worker: one TForm1 of the core, driven by the page's messages. While a command
// runs the worker cannot read messages, so it sends snapshots of the panes; a cancel stops the
// worker and a new one resumes from the last snapshot.
//
// Where the page is cross-origin isolated (its service worker adds the headers), the threaded
// core runs the large work on one thread per core; the bytes are the same as with one.
'use strict';
const threaded = self.crossOriginIsolated === true && typeof SharedArrayBuffer === 'function';
const script = threaded ? 'kvcore-mt.js' : 'kvcore.js';
importScripts(script);

let core = null;
const ready = KvCore({
  mainScriptUrlOrBlob: script,
  onProgress(done, total) { self.postMessage({ type: 'progress', done, total, ...panes() }); },
}).then((m) => { core = m; core._kv_init(); });

// The memory as it is now: a shared memory that grew keeps the old length in old views.
function heap() { return new Uint8Array(core.wasmMemory ? core.wasmMemory.buffer : core.HEAPU8.buffer); }

function str(ptr) { return core.UTF8ToString(ptr); }
// f of the strings as UTF-8 in the core's memory, which they leave once f returns.
function withStrings(list, f) {
  const ps = list.map((s) => {
    const n = core.lengthBytesUTF8(s) + 1;
    const p = core._malloc(n);
    core.stringToUTF8(s, p, n);
    return p;
  });
  try { return f(...ps); } finally { ps.forEach((p) => core._free(p)); }
}
function withString(s, f) { return withStrings([s], f); }
function bytes(ptr) { const n = core._kv_bytes_size(); return heap().slice(ptr, ptr + n); }

// What the page shows and what a resumed worker needs.
function panes() {
  const p = core._kv_rgba();
  return {
    report: str(core._kv_report()),
    rgba: heap().slice(p, p + 500 * 300 * 4),
    state: str(core._kv_state()),
    spins: [0, 1, 2, 3].map((i) => str(core._kv_spin_text(i))),
    texts: str(core._kv_picture_texts()),
  };
}

function setControls(m) {
  withStrings([...m.spins, m.separator], (k, N, n, M, sep) =>
    core._kv_set_inputs(k, N, n, M, m.graph ? 1 : 0, m.reduce ? 1 : 0, sep));
  core._kv_set_seed(m.seed !== null ? 1 : 0, m.seed !== null ? m.seed : 0);
  withString(m.report, (p) => core._kv_set_report(p));
}

const handlers = {
  resume(m) {
    withString(m.report, (p) => core._kv_set_report(p));
    const p = core._malloc(m.rgba.length);
    heap().set(m.rgba, p);
    withString(m.state, (s) => core._kv_resume(s, p));
    core._free(p);
    return {};
  },
  run(m) {
    setControls(m);
    const ok = withString(m.name, (p) => core._kv_run(p));
    return {
      ok,
      boxes: str(core._kv_take_boxes()),
      button1: core._kv_button1_enabled() === 1,
      command: str(core._kv_repeat_command()),
      query: str(core._kv_repeat_query()),
      ...panes(),
    };
  },
  save(m) {
    withString(m.report, (p) => core._kv_set_report(p));
    const data = bytes(m.kind === 'text' ? core._kv_text_file() : core._kv_bmp_file());
    return { data, boxes: str(core._kv_take_boxes()) };
  },
};

self.onmessage = async (e) => {
  const m = e.data;
  let reply;
  try {
    await ready;
    reply = handlers[m.type](m);
  } catch (err) {
    reply = { failure: String(err && err.message ? err.message : err) };
  }
  reply.type = 'done';
  reply.id = m.id;
  self.postMessage(reply);
};
