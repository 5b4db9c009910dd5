// The page: files in by drop or picker, converted one after another in a
// Web Worker, each shown with its sizes, the GIF and the APNG side by side
// and a download link, and all of them as one ZIP. Stop ends the worker and
// starts a fresh one.
import { zipStored } from './zip.mjs';

const $ = (id) => document.getElementById(id);
// The module's memory may grow to 2 GiB; a GIF larger than this cannot be
// held beside its frames and output.
const limitBytes = 256 * 1024 * 1024;
const isolated = self.crossOriginIsolated === true;

let worker = null;
let ready = false;
const queue = [];     // entries waiting
let current = null;   // the entry being converted
let nextId = 1;

function units(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${(n / 1024 / 1024).toFixed(1)} MiB`;
}

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function startWorker() {
  ready = false;
  worker = new Worker(new URL('worker.mjs', import.meta.url), { type: 'module' });
  worker.onmessage = ({ data }) => {
    if (data.ready) {
      ready = true;
      const count = data.threads === 1 ? 'one thread' : `${data.threads} threads`;
      $('threads').textContent = isolated
        ? `Converter ${data.ready}, ${count} (the page is cross-origin isolated).`
        : `Converter ${data.ready}, ${count} (the page is not cross-origin isolated, which threads need).`;
      $('convert').disabled = queue.length === 0;
      next();
    } else if (data.failed) {
      $('threads').textContent = `The converter did not load: ${data.failed}`;
    } else if (current && data.id === current.id) {
      if (data.progress !== undefined) current.bar.value = data.progress;
      else finish(current, data);
    }
  };
  worker.onerror = (e) => {
    if (current) finish(current, { error: { reason: e.message || 'the converter stopped', kind: 'Internal' } });
  };
}

function settings() {
  return { level: Number($('level').value), method: $('method').value, mergeFrames: $('merge').checked };
}

function addFiles(files) {
  for (const file of files) {
    const li = element('li');
    const line = element('div', 'line');
    line.append(element('span', 'name', file.name), element('span', 'sizes', units(file.size)));
    const state = element('span', 'state', 'waiting');
    line.append(state);
    li.append(line);
    $('results').append(li);
    const entry = { id: nextId++, file, li, line, state, bar: null, done: false };
    if (file.size > limitBytes) {
      entry.done = true;
      state.className = 'state error';
      state.textContent = `refused: larger than the ${units(limitBytes)} the page can convert`;
      continue;
    }
    entry.waiting = true;
    queue.push(entry);
  }
  $('convert').disabled = !ready || queue.every((e) => !e.waiting);
}

function convertAll() {
  for (const entry of queue) {
    if (entry.waiting && !entry.settings) {
      entry.settings = settings();
      entry.state.textContent = 'queued';
    }
  }
  $('convert').disabled = true;
  $('stop').disabled = false;
  next();
}

async function next() {
  if (current || !ready) return;
  const entry = queue.find((e) => e.waiting && e.settings);
  if (!entry) {
    $('stop').disabled = true;
    summarise();
    return;
  }
  entry.waiting = false;
  current = entry;
  entry.state.textContent = 'converting';
  entry.bar = element('progress');
  entry.bar.max = 1;
  entry.bar.value = 0;
  entry.line.append(entry.bar);
  entry.started = performance.now();
  const gif = await entry.file.arrayBuffer();
  entry.gifUrl = URL.createObjectURL(entry.file);
  worker.postMessage({ id: entry.id, gif, options: entry.settings }, [gif]);
}

function finish(entry, data) {
  current = null;
  entry.done = true;
  entry.bar?.remove();
  if (data.error) {
    entry.state.className = 'state error';
    entry.state.textContent = `${data.error.reason}`;
    entry.state.title = data.error.kind;
  } else {
    const pngSize = data.png.byteLength;
    const change = (100 * (pngSize - entry.file.size)) / entry.file.size;
    const seconds = (performance.now() - entry.started) / 1000;
    entry.state.className = change < 0 ? 'state smaller' : 'state larger';
    entry.state.textContent = `→ ${units(pngSize)} (${pngSize} bytes), ${change >= 0 ? '+' : ''}${change.toFixed(1)} %, ${seconds.toFixed(2)} s`;
    entry.pngSize = pngSize;
    entry.png = new Uint8Array(data.png);
    const pngUrl = URL.createObjectURL(new Blob([data.png], { type: 'image/apng' }));
    const link = element('a', 'download', 'Download');
    link.href = pngUrl;
    link.download = entry.outputName = entry.file.name.replace(/\.gif$/i, '') + '.png';
    entry.line.append(link);
    for (const w of data.warnings ?? []) entry.li.append(element('div', 'note', `warning: ${w}`));
    const pictures = element('div', 'pictures');
    for (const [url, caption] of [[entry.gifUrl, 'GIF'], [pngUrl, 'APNG']]) {
      const figure = element('figure');
      const img = element('img');
      img.src = url;
      img.alt = `${entry.file.name} as ${caption}`;
      figure.append(img, element('figcaption', '', caption));
      pictures.append(figure);
    }
    entry.li.append(pictures);
  }
  next();
}

function stop() {
  worker.terminate();
  if (current) {
    current.bar?.remove();
    current.done = true;
    current.state.className = 'state error';
    current.state.textContent = 'stopped';
    current = null;
  }
  for (const entry of queue) {
    if (entry.waiting && entry.settings) {
      entry.waiting = false;
      entry.done = true;
      entry.state.textContent = 'stopped';
    }
  }
  $('stop').disabled = true;
  summarise();
  startWorker();
}

function summarise() {
  const done = queue.filter((e) => e.pngSize !== undefined);
  if (!done.length) return;
  const gifBytes = done.reduce((s, e) => s + e.file.size, 0);
  const pngBytes = done.reduce((s, e) => s + e.pngSize, 0);
  $('summary').textContent = `${done.length} converted: ${units(gifBytes)} → ${units(pngBytes)}, ` +
    `${(100 * (pngBytes - gifBytes) / gifBytes).toFixed(1)} %`;
  // Two inputs of one name get "name (2).png" and so on in the archive.
  const used = new Map();
  const files = done.map((e) => {
    const count = (used.get(e.outputName) ?? 0) + 1;
    used.set(e.outputName, count);
    return { name: count === 1 ? e.outputName : e.outputName.replace(/\.png$/, ` (${count}).png`), bytes: e.png };
  });
  const zip = $('zip');
  if (zip.href) URL.revokeObjectURL(zip.href);
  zip.href = URL.createObjectURL(zipStored(files));
  zip.hidden = false;
}

$('limit').textContent = units(limitBytes);
$('files').addEventListener('change', (e) => { addFiles(e.target.files); e.target.value = ''; });
const drop = $('drop');
drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  addFiles(e.dataTransfer.files);
});
$('settings').addEventListener('submit', (e) => { e.preventDefault(); convertAll(); });
$('stop').addEventListener('click', stop);
startWorker();
