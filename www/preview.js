'use strict';
// The live preview: draws the virtual display's event stream on a canvas, each pixel a dot
// at its position on black. Options in the address: ?port=32328 (the stream's port on this
// host), ?scale=N (canvas pixels per preview pixel; default fits the window), ?digits=6
// (the display's locations are six digits: it is 4096 or more wide or high).

const DIGITS = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/';
const DIGIT = new Map([...DIGITS].map((c, i) => [c, i]));
const RECONNECT_MS = 2000;
const KEY_SPAN = 1 << 18; // x below 2^18 in either location form

const params = new URLSearchParams(location.search);
const port = Number(params.get('port')) || 32328;
const fixedScale = Number(params.get('scale')) || 0;
let sixDigits = params.get('digits') === '6' ? true : (params.get('digits') === '4' ? false : null);
const url = `${location.protocol}//${location.hostname}:${port}/`;

const canvas = document.getElementById('preview');
const ctx = canvas.getContext('2d');
const status = document.getElementById('status');

const pixels = new Map(); // y * KEY_SPAN + x -> 'rgb(...)'
let width = 0;
let height = 0;
let scale = 1;
let source = null;

// A 6-bit component to 8 bits (63 -> 255).
const level = (d) => (d << 2) | (d >> 4);

function drawDot(key, colour) {
  const x = key % KEY_SPAN;
  const y = Math.floor(key / KEY_SPAN);
  ctx.fillStyle = colour;
  if (scale >= 4) {
    ctx.beginPath();
    ctx.arc(x * scale + scale / 2, y * scale + scale / 2, scale * 0.4, 0, 2 * Math.PI);
    ctx.fill();
  } else {
    ctx.fillRect(x * scale, y * scale, scale, scale);
  }
}

function redraw() {
  scale = fixedScale || Math.max(1, Math.min(40, Math.floor(Math.min(
    window.innerWidth / Math.max(width, 1), (window.innerHeight - 24) / Math.max(height, 1)))));
  canvas.width = Math.max(1, width * scale);
  canvas.height = Math.max(1, height * scale);
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  for (const [key, colour] of pixels) drawDot(key, colour);
}

// The location form is the same for every location of a display; without ?digits it is
// told apart by group lengths (a list not a multiple of 4 must be 6-digit, and the reverse).
function guessDigits(groups) {
  for (const g of groups) {
    const n = g.length - 4;
    if (n % 4 !== 0) return true;
    if (n % 6 !== 0) return false;
  }
  return null;
}

function applyEvent(data) {
  const groups = data.split('|');
  if (sixDigits === null) sixDigits = guessDigits(groups);
  const six = sixDigits === true;
  const step = six ? 6 : 4;
  let grew = false;
  const changed = [];
  for (const group of groups) {
    if (group.length < 4 || group[3] !== ':') continue;
    const colour = `rgb(${level(DIGIT.get(group[0]))},${level(DIGIT.get(group[1]))},${level(DIGIT.get(group[2]))})`;
    for (let i = 4; i + step <= group.length; i += step) {
      const d = (k) => DIGIT.get(group[i + k]) || 0;
      const x = six ? (d(0) << 12) | (d(1) << 6) | d(2) : (d(0) << 6) | d(1);
      const y = six ? (d(3) << 12) | (d(4) << 6) | d(5) : (d(2) << 6) | d(3);
      const key = y * KEY_SPAN + x;
      pixels.set(key, colour);
      changed.push(key);
      if (x >= width) { width = x + 1; grew = true; }
      if (y >= height) { height = y + 1; grew = true; }
    }
  }
  // The stream does not announce the display's size: the canvas grows to the pixels seen.
  if (grew) {
    redraw();
  } else {
    for (const key of changed) {
      // Clear the cell first: a dot drawn darker must not leave the brighter one's rim.
      const x = key % KEY_SPAN;
      const y = Math.floor(key / KEY_SPAN);
      ctx.fillStyle = '#000';
      ctx.fillRect(x * scale, y * scale, scale, scale);
      drawDot(key, pixels.get(key));
    }
  }
}

function connect() {
  if (source) source.close();
  source = new EventSource(url);
  source.onopen = () => {
    // A new connection starts from black: the next event repaints every lit pixel.
    pixels.clear();
    redraw();
    status.textContent = `Live preview from ${url}`;
  };
  source.onmessage = (ev) => applyEvent(ev.data);
  source.onerror = () => {
    status.textContent = `The preview stream at ${url} is interrupted; reconnecting…`;
    // The browser retries by itself unless it gave up (closed): then start again here.
    if (source.readyState === EventSource.CLOSED) setTimeout(connect, RECONNECT_MS);
  };
}

window.addEventListener('resize', () => { if (!fixedScale) redraw(); });
connect();
