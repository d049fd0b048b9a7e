// What the agent's page shows of its media: the folders its reference pictures and the creation
// wizard's candidate pictures are kept in, the two voice slots, the name a picked file is stored
// under, and the line that says whether a voice can be cloned. Plain functions, so the page's
// logic is tested without a window.

// Reference picture folders the page offers: the wizard's asset types and the generated ones.
export const REFERENCE_FOLDERS = ['hero-face', 'face', 'body', 'garment', 'place', 'profile', 'garment-sources',
  'place-sources', 'generated'];

// The creation wizard's asset types (the pool folders).
export const POOL_TYPES = REFERENCE_FOLDERS.filter((f) => f !== 'generated');

export const VOICE_SLOTS = ['clean', 'style'];

// The last component of a path as the back end gives it ("/a/b/c.png" -> "c.png"); "" for none.
export function fileNameOf(path) {
  if (typeof path !== 'string') return '';
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

// The entries of a listing as {path, name}, in the order given; anything that is not a path text
// is dropped.
export function mediaEntries(paths) {
  return (Array.isArray(paths) ? paths : []).filter((p) => typeof p === 'string' && p)
    .map((path) => ({path, name: fileNameOf(path)}));
}

// {key, values} of the clean-sample line from voice_reference_status.
export function voiceStatusLine(status) {
  const count = status && typeof status.sample_count === 'number' ? status.sample_count : 0;
  if (!status || !status.has_reference || count === 0) return {key: 'media.voice_none', values: {}};
  return {key: count === 1 ? 'media.voice_ready' : 'media.voice_many', values: {n: count}};
}
