// What a tool card shows of a call that changed files: the unified diffs its result carries (the
// "diff" of one file, or those of the files of a batch edit or a patch), joined in their order.
// The result arrives as the JSON text the model gets; anything else shows no diff.
export function resultDiffs(content) {
  let value;
  try { value = JSON.parse(content); } catch { return ''; }
  if (!value || typeof value !== 'object') return '';
  const diffs = [];
  if (typeof value.diff === 'string') diffs.push(value.diff);
  for (const list of [value.results, value.applied]) {
    if (!Array.isArray(list)) continue;
    for (const item of list) if (item && typeof item.diff === 'string') diffs.push(item.diff);
  }
  return diffs.filter((d) => d).join('');
}
