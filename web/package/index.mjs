// The converter in WebAssembly for Node and the browser:
//   import { convert } from 'vireloop';
//   const png = await convert(gifBytes, { level: 2, method: 'zopfli', mergeFrames: true });
// The same bytes as vireloop-cli with the same settings. One module is
// loaded on first use and kept; each conversion runs to its end before the
// call returns, so in a page call it from a Worker.
import createVireloopModule from './vireloop-core.mjs';

const methods = { zlib: 0, '7zip': 1, zopfli: 2, libdeflate: 3 };
// The library's error codes, in their order.
const kinds = ['None', 'InvalidSettings', 'InputUnreadable', 'InputInvalid', 'OutputFailed', 'NoMemory',
  'Cancelled', 'TemporaryFile', 'InputChanged', 'OutputMismatch', 'Internal'];

export class VireloopError extends Error {
  constructor(reason, kind, appMessage = '') {
    super(reason);
    this.name = 'VireloopError';
    this.reason = reason;
    this.kind = kind;
    this.appMessage = appMessage;
  }
}

async function wasmBytes() {
  const url = new URL('./vireloop-core.wasm', import.meta.url);
  if (url.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok)
    throw new Error(`cannot load ${url}: ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

let loading = null;
function core() {
  loading ??= wasmBytes().then((wasmBinary) => createVireloopModule({ wasmBinary }));
  return loading;
}

// A setting the caller left out is -1: the library's default.
function setting(value, name, check) {
  if (value === undefined)
    return -1;
  if (!check(value))
    throw new VireloopError(`invalid ${name}: ${String(value)}`, 'InvalidSettings');
  return Number(value);
}

export async function convert(gifBytes, options = {}) {
  const gif = gifBytes instanceof ArrayBuffer ? new Uint8Array(gifBytes) : gifBytes;
  if (!(gif instanceof Uint8Array))
    throw new TypeError('convert: gifBytes must be a Uint8Array or an ArrayBuffer');
  const integer = (v) => Number.isInteger(v) && v >= 0;
  const flag = (v) => typeof v === 'boolean';
  const method = options.method === undefined ? -1 : methods[options.method];
  if (method === undefined)
    throw new VireloopError(`unknown method "${options.method}" (zlib, 7zip, zopfli or libdeflate)`, 'InvalidSettings');
  const level = setting(options.level, 'level', integer);
  const iterations = setting(options.iterations, 'iterations', integer);
  const merge = setting(options.mergeFrames, 'mergeFrames', flag);
  const keep = setting(options.keepPalette, 'keepPalette', flag);
  const threads = setting(options.threads, 'threads', integer);
  const budget = options.memoryBudget === undefined ? 0 : setting(options.memoryBudget, 'memoryBudget', integer);

  const m = await core();
  const input = m._malloc(Math.max(gif.length, 1));
  if (!input)
    throw new VireloopError(`the GIF of ${gif.length} bytes does not fit into the memory the module can have`, 'NoMemory');
  let result = 0;
  try {
    m.HEAPU8.set(gif, input);
    m.onProgress = options.onProgress ?? null;
    result = m._vl_convert(input, gif.length, method, iterations, level, merge, keep, threads, budget);
  } finally {
    m.onProgress = null;
    m._free(input);
  }
  if (!result)
    throw new VireloopError('out of memory', 'NoMemory');
  try {
    const code = m._vl_result_code(result);
    if (code !== 0)
      throw new VireloopError(m.UTF8ToString(m._vl_result_reason(result)), kinds[code] ?? 'Internal',
        m.UTF8ToString(m._vl_result_message(result)));
    if (options.onWarning)
      for (const warning of m.UTF8ToString(m._vl_result_warnings(result)).split('\n'))
        if (warning)
          options.onWarning(warning);
    const png = m._vl_result_png(result);
    return m.HEAPU8.slice(png, png + m._vl_result_png_size(result));
  } finally {
    m._vl_result_free(result);
  }
}

export async function version() {
  const m = await core();
  return m.UTF8ToString(m._vl_version());
}
