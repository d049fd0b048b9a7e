// What tests of the page need to load a page module anew, as a reload of the page does, while the
// window's session storage outlives the reload. Importing this module puts the storage in place.

// The window's session storage: it outlives a reload of the page.
export const storage = new Map();
globalThis.sessionStorage = {
  getItem: (k) => (storage.has(k) ? storage.get(k) : null),
  setItem: (k, v) => storage.set(k, String(v)),
  removeItem: (k) => storage.delete(k),
};

// A loader of fresh copies of one module of the page (`src/<name>`), as after a reload: each call
// evaluates the module again, with none of the state of the copies before it (the storage stays).
export function reloader(name) {
  let loads = 0;
  return () => import(`../src/${name}?load=${++loads}`);
}
