// Runs the converter off the page's thread: one file a message, answered
// with the PNG (its buffer handed over) or the failure's reason and kind.
import { convert, version } from './vireloop/index.mjs';

self.onmessage = async ({ data }) => {
  const { id, gif, options } = data;
  const warnings = [];
  try {
    const png = await convert(new Uint8Array(gif), {
      ...options,
      onProgress: (done, total) => self.postMessage({ id, progress: done / total }),
      onWarning: (w) => warnings.push(w),
    });
    self.postMessage({ id, png: png.buffer, warnings }, [png.buffer]);
  } catch (e) {
    self.postMessage({ id, error: { reason: e.reason ?? String(e.message ?? e), kind: e.kind ?? 'Internal' } });
  }
};

version().then((v) => self.postMessage({ ready: v }), (e) => self.postMessage({ failed: String(e.message ?? e) }));
