// Runs the converter off the page's thread: one file a message, answered
// with the PNG (its buffer handed over) or the failure's reason and kind.
// A cross-origin isolated page gets the threaded build, on up to 4 threads;
// any other the one-thread build. The bytes are the same either way.
const threaded = self.crossOriginIsolated === true && typeof SharedArrayBuffer === 'function';
const threads = threaded ? Math.max(1, Math.min(navigator.hardwareConcurrency || 1, 4)) : 1;
const { convert, version } = await import(threaded ? './vireloop-threads/index.mjs' : './vireloop/index.mjs');

self.onmessage = async ({ data }) => {
  const { id, gif, options } = data;
  const warnings = [];
  try {
    const png = await convert(new Uint8Array(gif), {
      ...options,
      threads,
      onProgress: (done, total) => self.postMessage({ id, progress: done / total }),
      onWarning: (w) => warnings.push(w),
    });
    self.postMessage({ id, png: png.buffer, warnings }, [png.buffer]);
  } catch (e) {
    self.postMessage({ id, error: { reason: e.reason ?? String(e.message ?? e), kind: e.kind ?? 'Internal' } });
  }
};

version().then((v) => self.postMessage({ ready: v, threads }), (e) => self.postMessage({ failed: String(e.message ?? e) }));
