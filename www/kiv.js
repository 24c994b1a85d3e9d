'use strict';
// The operator page. Everything comes from the daemon's JSON API on the same origin:
//   every second  GET /kivd/status (state, times, volume, uptime, warnings) and
//                 GET /player (playlist, entry, frame rate);
//   every 5 s     GET /player/playlists, /kivd/schedule, /outputs with /kivd/outputs
//                 (the outputs' datagram counts), /kivd/e131stats.
// A request that cannot reach the daemon marks the page disconnected; polling goes on
// every 2 s and the page fills itself again when the daemon answers. Any other failure
// is shown in words: the API's own "Message" when it sent one.

const STATUS_MS = 1000;
const SLOW_MS = 5000;
const RETRY_MS = 2000;
const TIMEOUT_MS = 4000;

// The live preview's stream (the HTTP virtual display output) is on its own port of
// this host. The one place that names its address.
function previewUrl(port) {
  return `${location.protocol}//${location.hostname}:${port}/`;
}

const $ = (id) => document.getElementById(id);

class ApiError extends Error {
  constructor(message, status, network) {
    super(message);
    this.status = status;
    this.network = network; // true: the daemon was not reached at all
  }
}

async function api(method, path, body) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), TIMEOUT_MS);
  let resp;
  let text;
  try {
    resp = await fetch(path, {
      method,
      cache: 'no-store',
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: ctl.signal,
    });
    text = await resp.text();
  } catch (e) {
    const why = e.name === 'AbortError' ? `no answer within ${TIMEOUT_MS / 1000} s` : 'the player cannot be reached';
    throw new ApiError(why, 0, true);
  } finally {
    clearTimeout(timer);
  }
  let data = null;
  try {
    data = JSON.parse(text);
  } catch (e) {
    data = null;
  }
  if (!resp.ok || (data && !Array.isArray(data) && data.Status === 'ERROR')) {
    const said = data && typeof data.Message === 'string' && data.Message ? data.Message
      : (text.trim().slice(0, 200) || resp.statusText || 'no explanation given');
    throw new ApiError(`${said} (HTTP ${resp.status})`, resp.status, false);
  }
  if (data === null) {
    throw new ApiError(`the answer was not JSON (HTTP ${resp.status})`, resp.status, false);
  }
  return data;
}

// ---- errors and connection ----

const errors = new Map(); // key -> text, shown together in the banner

function showError(key, text) {
  errors.set(key, text);
  renderErrors();
}

function clearError(key) {
  if (errors.delete(key)) renderErrors();
}

function renderErrors() {
  const box = $('error');
  $('errorText').textContent = [...errors.values()].join(' · ');
  box.hidden = errors.size === 0;
}

let connected = null; // null until the first answer or failure

function setConnected(ok, why) {
  if (ok === connected) return;
  const wasLost = connected === false;
  connected = ok;
  const conn = $('conn');
  document.body.classList.toggle('disconnected', !ok);
  document.body.dataset.connected = ok ? 'yes' : 'no';
  if (ok) {
    conn.className = 'conn conn-ok';
    conn.textContent = 'Connected';
    if (wasLost) pollSlow(); // the daemon may have restarted with other files
  } else {
    conn.className = 'conn conn-lost';
    conn.textContent = `Disconnected: ${why}; retrying every ${RETRY_MS / 1000} s`;
  }
}

// Failures reaching the daemon show as the connection state; others as errors.
function failed(key, what, e) {
  if (e instanceof ApiError && e.network) {
    setConnected(false, e.message);
  } else {
    showError(key, `${what}: ${e.message}`);
  }
}

// ---- status ----

function text(id, value) {
  const el = $(id);
  const t = value === undefined || value === null || value === '' ? '–' : String(value);
  if (el.textContent !== t) el.textContent = t;
}

function renderStatus(st, pl) {
  const status = Number(st.status);
  const name = st.status_name || 'unknown';
  const state = $('state');
  text('state', name);
  state.className = `state state-${name.split(' ')[0]}`;
  document.body.dataset.state = name;

  const cur = st.current_playlist || {};
  const playing = status !== 0;
  text('playlist', playing ? (cur.playlist || st.playlist) : '');
  if (playing && cur.count) {
    const what = st.current_sequence || st.current_song || cur.type;
    text('entry', `${cur.index} of ${cur.count}: ${what}${cur.type ? ` (${cur.type})` : ''}`);
  } else {
    text('entry', playing ? st.current_sequence : '');
  }
  const elapsed = Number(st.seconds_elapsed) || 0;
  const remaining = Number(st.seconds_remaining) || 0;
  text('elapsed', playing ? st.time_elapsed : '');
  text('remaining', playing ? st.time_remaining : '');
  const bar = $('progress');
  bar.value = playing && elapsed + remaining > 0 ? elapsed / (elapsed + remaining) : 0;

  text('mode', st.mode_name);
  text('volume', st.volume === undefined ? '' : `${st.volume} %`);
  const fps = Number(pl && pl.frame_rate) || 0;
  text('fps', fps > 0 ? `${Math.round(fps * 10) / 10} fps` : '');
  text('uptime', st.uptime);
  text('clock', st.time);
  const next = st.next_playlist || {};
  text('nextPlaylist', next.playlist ? `${next.playlist}, ${next.start_time}` : 'nothing scheduled');

  renderWarnings(Array.isArray(st.warnings) ? st.warnings : []);

  for (const id of ['prev', 'pause', 'next', 'stopGracefully', 'stopNow']) {
    $(id).disabled = !playing;
  }
  $('pause').textContent = status === 5 ? 'Resume' : 'Pause';
  $('pause').dataset.command = status === 5 ? 'resume' : 'pause';
}

let shownWarnings = [];

function renderWarnings(list) {
  if (list.length === shownWarnings.length && list.every((w, i) => w === shownWarnings[i])) return;
  const ul = $('warnings');
  ul.replaceChildren();
  for (const w of list) {
    const li = document.createElement('li');
    li.textContent = w;
    if (!shownWarnings.includes(w)) li.className = 'new';
    ul.append(li);
  }
  if (list.length === 0) {
    const li = document.createElement('li');
    li.className = 'muted';
    li.textContent = 'None';
    ul.append(li);
  }
  const badge = $('warningCount');
  badge.textContent = String(list.length);
  badge.hidden = list.length === 0;
  shownWarnings = list.slice();
}

let statusTimer = null;
let statusBusy = false;

async function pollStatus() {
  clearTimeout(statusTimer);
  if (statusBusy) return;
  statusBusy = true;
  try {
    const [st, pl] = await Promise.all([api('GET', '/kivd/status'), api('GET', '/player')]);
    setConnected(true);
    clearError('status');
    renderStatus(st, pl);
  } catch (e) {
    failed('status', 'Reading the status failed', e);
  } finally {
    statusBusy = false;
    statusTimer = setTimeout(pollStatus, connected === false ? RETRY_MS : STATUS_MS);
  }
}

// ---- playlists and controls ----

function renderPlaylists(names) {
  const sel = $('playlistSelect');
  const keep = sel.value;
  const have = [...sel.options].map((o) => o.value);
  if (have.length === names.length && have.every((n, i) => n === names[i])) return;
  sel.replaceChildren();
  for (const n of names) sel.append(new Option(n, n));
  if (names.length === 0) sel.append(new Option('(no playlists)', ''));
  if (names.includes(keep)) sel.value = keep;
  $('start').disabled = names.length === 0;
}

async function control(label, body) {
  const result = $('controlResult');
  result.textContent = `${label}…`;
  try {
    const r = await api('POST', '/player', body);
    result.textContent = `${label}: ${r.Message || 'done'}`;
    clearError('control');
  } catch (e) {
    result.textContent = `${label} failed: ${e.message}`;
    failed('control', `${label} failed`, e);
  }
  pollStatus();
}

function wireControls() {
  $('start').addEventListener('click', () => {
    const name = $('playlistSelect').value;
    if (!name) {
      showError('control', 'Choose a playlist to start');
      return;
    }
    control(`Start ${name}`, { command: 'start', playlist: name, repeat: $('repeat').checked });
  });
  $('stopNow').addEventListener('click', () => control('Stop now', { command: 'stopNow' }));
  $('stopGracefully').addEventListener('click', () => control('Stop gracefully', { command: 'stopGracefully' }));
  $('next').addEventListener('click', () => control('Next', { command: 'next' }));
  $('prev').addEventListener('click', () => control('Previous', { command: 'previous' }));
  $('pause').addEventListener('click', () => {
    const cmd = $('pause').dataset.command || 'pause';
    control(cmd === 'resume' ? 'Resume' : 'Pause', { command: cmd });
  });
  $('errorClose').addEventListener('click', () => {
    errors.clear();
    renderErrors();
    $('controlResult').textContent = '';
  });
}

// ---- schedule ----

function describeItem(item) {
  const args = Array.isArray(item.args) ? item.args : [];
  if (item.command === 'Start Playlist' && args.length) return `Playlist ${args[0]}`;
  return [item.command, ...args].filter((a) => a !== '' && a !== undefined).join(' ');
}

function renderSchedule(schedule) {
  const items = Array.isArray(schedule.items) ? schedule.items : [];
  const now = Date.now() / 1000;
  let next = null;
  for (const it of items) {
    if (it.startTime > now && (next === null || it.startTime < next.startTime)) next = it;
  }
  const body = $('schedule').tBodies[0];
  body.replaceChildren();
  for (const it of items.slice(0, 100)) {
    const tr = body.insertRow();
    if (it === next) tr.className = 'next';
    else if (it.startTime <= now && now < it.endTime) tr.className = 'running';
    for (const v of [it.startTimeStr, it.endTimeStr, describeItem(it)]) tr.insertCell().textContent = v || '';
  }
  const notes = [];
  if (schedule.enabled === 0) notes.push('The scheduler is disabled.');
  if (items.length === 0) notes.push('Nothing is scheduled for the coming days.');
  else if (next) notes.push(`Next start: ${describeItem(next)} at ${next.startTimeStr}.`);
  text('scheduleNote', notes.join(' '));
}

// ---- outputs, bridge and preview ----

// Running outputs of GET /kivd/outputs are matched to the file's entries by type, the
// same start channel first: the daemon starts the enabled entries in the file's order
// and skips those that fail, and an output that finds its channels in its own entries
// (UDP) reports a start of its own.
function takeRunning(running, o) {
  const type = String(o.type || '').toLowerCase();
  const sameType = (r) => r && String(r.type || '').toLowerCase() === type;
  let i = running.findIndex((r) => sameType(r) && Number(r.startChannel) === Number(o.startChannel));
  if (i < 0) i = running.findIndex(sameType);
  if (i < 0) return null;
  const r = running[i];
  running[i] = null;
  return r;
}

const count = (n) => Number(n || 0).toLocaleString('en-US');

// Sent, refused and failed datagrams of one destination into the row's last three cells.
// A destination that refuses now (nothing listens there) or whose sends fail is marked.
function fillCounts(tr, d) {
  const [sent, refused, failures] = [5, 6, 7].map((i) => tr.cells[i]);
  sent.textContent = count(d.datagramsSent);
  refused.textContent = count(d.refused) + (d.refusing ? ' · refusing now' : '');
  failures.textContent = count(d.failedSends);
  if (d.refusing) refused.classList.add('bad');
  else if (Number(d.refused) > 0) refused.classList.add('warn');
  if (Number(d.failedSends) > 0) failures.classList.add('bad');
  tr.classList.add('counted');
}

// data: GET /outputs (the file). stats: GET /kivd/outputs, or null when it failed.
function renderOutputs(data, stats) {
  const body = $('outputs').tBodies[0];
  body.replaceChildren();
  const outputs = Array.isArray(data.outputs) ? data.outputs : [];
  const running = stats && Array.isArray(stats.outputs) ? stats.outputs.slice() : [];
  const addRow = (values) => {
    const tr = body.insertRow();
    for (const v of values) tr.insertCell().textContent = v;
    for (const i of [5, 6, 7]) tr.cells[i].classList.add('num');
    return tr;
  };
  for (const o of outputs) {
    const live = o.enabled && stats ? takeRunning(running, o) : null;
    let state = o.enabled ? 'enabled' : 'disabled';
    if (o.enabled && stats && !live) state = 'not running';
    const dests = new Map();
    for (const d of live && Array.isArray(live.destinations) ? live.destinations : []) dests.set(d.address, d);
    const shown = new Set();
    const universes = Array.isArray(o.universes) && o.universes.length ? o.universes : [null];
    for (const u of universes) {
      let id = '–';
      let address = '–';
      let channels = o.channelCount ? `${o.startChannel + 1}–${o.startChannel + o.channelCount}` : '–';
      let on = o.enabled;
      if (u) {
        const n = Number(u.universeCount) || 1;
        id = n > 1 ? `${u.id}–${Number(u.id) + n - 1}` : String(u.id ?? '–');
        address = u.address || '–';
        const per = Number(u.channelCount) || 0;
        if (per) channels = `${u.startChannel}–${Number(u.startChannel) + per * n - 1}`;
        on = on && u.active !== false;
      }
      const tr = addRow([o.type, id, address, channels, on ? state : 'disabled', '–', '–', '–']);
      if (state === 'not running') tr.cells[4].className = 'bad';
      const d = u && on && dests.get(u.address);
      if (d && !shown.has(d.address)) {
        fillCounts(tr, d);
        shown.add(d.address);
      } else if (d) {
        // Counted per destination: the row above that sends there holds the counts.
        for (const i of [5, 6, 7]) tr.cells[i].textContent = '″';
      }
    }
    // Destinations no row names as such (multicast, broadcast, a host name's address),
    // once they have seen traffic.
    for (const [address, d] of dests) {
      const used = Number(d.datagramsSent) + Number(d.refused) + Number(d.failedSends) > 0;
      if (!shown.has(address) && used) fillCounts(addRow([o.type, '–', address, '–', state, '', '', '']), d);
    }
  }
  if (outputs.length === 0) {
    body.insertRow().insertCell().textContent = 'No channel outputs are configured.';
  }
  renderPreview(data.preview || {});
}

function renderBridge(stats) {
  const body = $('bridge').tBodies[0];
  body.replaceChildren();
  const rows = Array.isArray(stats.universes) ? stats.universes : [];
  for (const u of rows) {
    const tr = body.insertRow();
    for (const v of [u.id, u.startChannel, u.packetsReceived, u.bytesReceived, u.errors]) {
      tr.insertCell().textContent = v === undefined ? '' : String(v);
    }
    const err = tr.cells[4];
    if (String(u.errors) !== '0' && String(u.errors) !== '-') err.className = 'bad';
    for (const i of [2, 3, 4]) tr.cells[i].classList.add('num');
    // The universe's senders, the winning ones first: who drives it right now.
    const sources = Array.isArray(u.sources) ? [...u.sources] : [];
    sources.sort((a, b) => Number(!!b.winning) - Number(!!a.winning));
    tr.insertCell().textContent = sources
      .map((s) => `${s.name || s.address} (${s.protocol} ${s.priority})${s.winning ? '' : ' held back'}`)
      .join(', ');
  }
  text('bridgeNote', rows.length ? '' : 'No lighting data is arriving from the network.');
}

const DIGITS = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/';
let preview = null; // { source, port, pixels: Map }

function drawPreview(data) {
  const canvas = $('preview');
  const ctx = canvas.getContext('2d');
  let grow = false;
  for (const group of data.split('|')) {
    if (group.length < 4 || group[3] !== ':') continue;
    const c = (i) => DIGITS.indexOf(group[i]) << 2;
    const colour = `rgb(${c(0)},${c(1)},${c(2)})`;
    for (let i = 4; i + 4 <= group.length; i += 4) {
      const d = (k) => DIGITS.indexOf(group[i + k]);
      const x = (d(0) << 6) | d(1);
      const y = (d(2) << 6) | d(3);
      preview.pixels.set(y * 4096 + x, colour);
      if (x >= canvas.width || y >= canvas.height) grow = true;
      else {
        ctx.fillStyle = colour;
        ctx.fillRect(x, y, 1, 1);
      }
    }
  }
  if (grow) {
    // The stream does not announce its size: the canvas grows to the largest pixel seen.
    let w = canvas.width;
    let h = canvas.height;
    for (const key of preview.pixels.keys()) {
      w = Math.max(w, (key % 4096) + 1);
      h = Math.max(h, Math.floor(key / 4096) + 1);
    }
    canvas.width = w;
    canvas.height = h;
    for (const [key, colour] of preview.pixels) {
      ctx.fillStyle = colour;
      ctx.fillRect(key % 4096, Math.floor(key / 4096), 1, 1);
    }
  }
}

function renderPreview(p) {
  const canvas = $('preview');
  if (!p.configured) {
    if (preview) preview.source.close();
    preview = null;
    canvas.hidden = true;
    text('previewNote', 'The live preview is off. To see the show here, add an output of type '
      + '"HTTPVirtualDisplay" with "enabled": 1 to config/channeloutputs.json in the media directory '
      + 'and restart kivd.');
    return;
  }
  if (preview && preview.port === p.port) return;
  if (preview) preview.source.close();
  const url = previewUrl(p.port);
  const source = new EventSource(url);
  preview = { source, port: p.port, pixels: new Map() };
  canvas.hidden = false;
  text('previewNote', `Live preview from ${url}`);
  source.onmessage = (ev) => drawPreview(ev.data);
  source.onerror = () => text('previewNote', `The preview stream at ${url} is interrupted; reconnecting…`);
  source.onopen = () => text('previewNote', `Live preview from ${url}`);
}

// ---- slow polling ----

async function slow(key, what, path, render) {
  try {
    const data = await api('GET', path);
    setConnected(true);
    clearError(key);
    render(data);
  } catch (e) {
    failed(key, what, e);
  }
}

let slowTimer = null;

async function pollSlow() {
  clearTimeout(slowTimer);
  await Promise.all([
    slow('playlists', 'Reading the playlists failed', '/player/playlists', (d) => renderPlaylists(d.playlists || [])),
    slow('schedule', 'Reading the schedule failed', '/kivd/schedule', (d) => renderSchedule(d.schedule || {})),
    readOutputs(),
    readBridge(),
    slow('version', 'Reading the version failed', '/kivd/version', (d) => text('version', `kivd ${d.version}`)),
  ]);
  slowTimer = setTimeout(pollSlow, connected === false ? RETRY_MS * 2 : SLOW_MS);
}

// The file's outputs and the daemon's counts are drawn together once both answered.
// Without the counts the outputs are still shown, the reason beneath them.
async function readOutputs() {
  let config = null;
  let stats = null;
  let why = '';
  await Promise.all([
    slow('outputs', 'Reading the outputs failed', '/outputs', (d) => { config = d; }),
    api('GET', '/kivd/outputs').then((d) => {
      stats = d;
      clearError('outputStats');
    }, (e) => {
      why = e.message;
      failed('outputStats', 'Reading the output counts failed', e);
    }),
  ]);
  if (config) renderOutputs(config, stats);
  $('outputsNote').textContent = why ? `Packet counts are not available: ${why}` : '';
}

// A player without the network input answers 400 here: that is a state, not a fault.
async function readBridge() {
  try {
    renderBridge(await api('GET', '/kivd/e131stats'));
  } catch (e) {
    if (e instanceof ApiError && e.network) {
      setConnected(false, e.message);
    } else {
      $('bridge').tBodies[0].replaceChildren();
      text('bridgeNote', `Network input statistics are not available: ${e.message}`);
    }
  }
}

text('host', location.host);
wireControls();
pollStatus();
pollSlow();
