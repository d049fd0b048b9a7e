// Draws the pages of a PDF into canvases, one per page, with the PDF renderer from npm. Loaded only
// when an export is first shown, so the window's start does not pay for the renderer.
import {GlobalWorkerOptions, getDocument} from 'pdfjs-dist/legacy/build/pdf.mjs';

// The renderer parses in a module worker served beside the page; the page's policy allows workers
// from its own origin only, and no code is built from strings.
GlobalWorkerOptions.workerSrc = new URL('/vendor/pdfjs/pdf.worker.min.mjs', document.baseURI).href;

// Renders each page of `bytes` into a canvas appended to `host`, `width` CSS pixels wide. Returns a
// function that stops the rendering still under way and frees the document. The bytes are copied:
// the renderer hands its buffer to the worker.
export function renderPdf(bytes, host, width) {
  const task = getDocument({data: bytes.slice(), isEvalSupported: false, enableXfa: false});
  let stopped = false;
  let current = null;
  const done = (async () => {
    const doc = await task.promise;
    for (let n = 1; n <= doc.numPages && !stopped; ++n) {
      const page = await doc.getPage(n);
      const base = page.getViewport({scale: 1});
      const ratio = window.devicePixelRatio || 1;
      const viewport = page.getViewport({scale: (width / base.width) * ratio});
      const canvas = document.createElement('canvas');
      canvas.className = 'editor-pdf-page';
      canvas.dataset.page = String(n);
      canvas.width = Math.floor(viewport.width);
      canvas.height = Math.floor(viewport.height);
      canvas.style.width = `${width}px`;
      canvas.setAttribute('aria-label', `Page ${n}`);
      host.append(canvas);
      current = page.render({canvasContext: canvas.getContext('2d'), viewport});
      await current.promise;
      current = null;
      canvas.dataset.drawn = 'true';
      page.cleanup();
    }
    return doc.numPages;
  })();
  return {
    done,
    stop() {
      stopped = true;
      current?.cancel();
      task.destroy();
    },
  };
}
