// The document view: a PDF's pages drawn in the loupe by the embedded PDF
// viewer, which fetches the file through the pictures route (s=doc). A build
// without the viewer says so instead.
import { h, clear } from './dom.js';

const base = '/vendor/pdfjs/';
let viewer = null;

function loadViewer() {
  if (!viewer) {
    viewer = import(`${base}build/pdf.min.mjs`).then((lib) => {
      lib.GlobalWorkerOptions.workerSrc = `${base}build/pdf.worker.min.mjs`;
      return lib;
    });
    // A failed load is not kept, so the next document tries again.
    viewer.catch(() => { viewer = null; });
  }
  return viewer;
}

function say(box, text) {
  clear(box);
  box.append(h('div', { class: 'doc-note' }, text));
}

// showDoc draws the document at url into box, page under page, each as wide
// as the box allows. The returned function stops the drawing and frees the
// document.
export function showDoc(box, url, name) {
  let stopped = false;
  let task = null;
  box.dataset.state = 'loading';
  (async () => {
    let lib;
    try {
      lib = await loadViewer();
    } catch {
      if (!stopped) say(box, 'The document view is missing from this build.');
      box.dataset.state = 'missing';
      return;
    }
    if (stopped) return;
    task = lib.getDocument({
      url,
      withCredentials: true,
      isEvalSupported: false,
      disableRange: true,
      disableStream: true,
      cMapUrl: `${base}cmaps/`,
      cMapPacked: true,
      standardFontDataUrl: `${base}standard_fonts/`,
      wasmUrl: `${base}wasm/`,
      iccUrl: `${base}iccs/`,
    });
    let doc;
    try {
      doc = await task.promise;
    } catch {
      if (!stopped) say(box, `${name} could not be read as a PDF document.`);
      box.dataset.state = 'error';
      return;
    }
    const room = Math.max(200, box.clientWidth - 32);
    const ratio = window.devicePixelRatio || 1;
    for (let n = 1; n <= doc.numPages && !stopped; n++) {
      const page = await doc.getPage(n);
      const natural = page.getViewport({ scale: 1 });
      const view = page.getViewport({ scale: Math.min(room / natural.width, 3) });
      const canvas = h('canvas', { class: 'doc-page', 'aria-label': `Page ${n} of ${doc.numPages}` });
      canvas.width = Math.floor(view.width * ratio);
      canvas.height = Math.floor(view.height * ratio);
      canvas.style.width = `${Math.floor(view.width)}px`;
      canvas.style.height = `${Math.floor(view.height)}px`;
      canvas.dataset.page = String(n);
      box.append(canvas);
      const transform = ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : null;
      await page.render({ canvas, canvasContext: canvas.getContext('2d'), viewport: view, transform }).promise;
      canvas.dataset.drawn = '1';
    }
    if (!stopped) box.dataset.state = 'done';
  })().catch(() => {
    if (!stopped) {
      say(box, `${name} could not be drawn.`);
      box.dataset.state = 'error';
    }
  });
  return () => {
    stopped = true;
    if (task) task.destroy();
  };
}
