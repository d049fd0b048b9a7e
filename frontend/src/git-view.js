// What the page shows of git: the folder panel's line for a bound folder that is a repository
// (its branch and how many files are changed, staged and untracked, from the status snapshot),
// and the text of a git tool's card (the tools answer JSON; the card shows it as git would).

// The line of the repository at the snapshot's folder itself: {branch, changed, staged,
// untracked}, or null when the folder is no repository. The snapshot keys each file by its
// repository's root and its path; a file of a repository nested below belongs to that one, so a
// key counts for the longest root it starts with.
export function repoLine(snapshot) {
  const repos = snapshot && Array.isArray(snapshot.repos) ? snapshot.repos : [];
  const own = repos.find((r) => r && r.root === '');
  if (!own) return null;
  const nested = repos.map((r) => r && r.root).filter((root) => typeof root === 'string' && root !== '');
  const line = {branch: typeof own.branch === 'string' ? own.branch : '', changed: 0, staged: 0, untracked: 0};
  const statuses = snapshot.statuses && typeof snapshot.statuses === 'object' ? snapshot.statuses : {};
  for (const [key, state] of Object.entries(statuses)) {
    if (nested.some((root) => key.startsWith(root + '/'))) continue;
    if (state === 'modified') line.changed++;
    else if (state === 'staged') line.staged++;
    else if (state === 'new') line.untracked++;
  }
  return line;
}

// Whether a changed path lies in `folder` (the folder itself or below it).
export function isInside(path, folder) {
  if (typeof path !== 'string' || typeof folder !== 'string' || !folder) return false;
  const base = folder.endsWith('/') ? folder.slice(0, -1) : folder;
  return path === base || path.startsWith(base + '/');
}

export const GIT_TOOLS = new Set(['git_status', 'git_diff', 'git_add', 'git_commit', 'git_log', 'git_branch', 'git_checkout']);

// The text a git tool's card shows for its result (the parsed JSON the model got), or null when
// the tool is not a git tool or its result is not the tool's own. A diff is not text here: the
// card shows it as a diff (tool-view.js). `texts` names the parts: {staged, unstaged, untracked,
// clean, committed(hash), amended(hash), added, checkedOut(branch), created(branch), noCommits,
// noDiff}.
export function gitText(name, result, texts) {
  if (!GIT_TOOLS.has(name) || !result || typeof result !== 'object' || Array.isArray(result)) return null;
  const list = (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : []);
  const s = (v) => (typeof v === 'string' ? v : '');
  switch (name) {
    case 'git_status': {
      const staged = list(result.staged);
      const unstaged = list(result.unstaged);
      const untracked = list(result.untracked);
      if (!staged.length && !unstaged.length && !untracked.length) return texts.clean;
      const lines = [];
      const block = (title, rows, row) => {
        if (!rows.length) return;
        if (lines.length) lines.push('');
        lines.push(title, ...rows.map(row));
      };
      block(texts.staged, staged, (r) => `  ${s(r.status).padEnd(9)} ${s(r.file)}`);
      block(texts.unstaged, unstaged, (r) => `  ${s(r.status).padEnd(9)} ${s(r.file)}`);
      block(texts.untracked, untracked, (r) => `  ${s(r.file)}`);
      return lines.join('\n');
    }
    case 'git_diff':
      return typeof result.diff === 'string' && result.diff === '' ? texts.noDiff : null;
    case 'git_add':
      return Array.isArray(result.staged) ? [texts.added, ...result.staged.map((p) => `  ${s(p)}`)].join('\n') : null;
    case 'git_commit':
      if (typeof result.hash !== 'string') return null;
      return `${result.amended ? texts.amended(result.hash) : texts.committed(result.hash)}\n${s(result.message)}`;
    case 'git_log': {
      const commits = list(result.commits);
      if (!Array.isArray(result.commits)) return null;
      if (!commits.length) return texts.noCommits;
      return commits.map((c) => {
        const head = [s(c.hash).slice(0, 12), s(c.date), s(c.author)].filter(Boolean).join('  ');
        return `${head}  ${s(c.message)}`;
      }).join('\n');
    }
    case 'git_branch': {
      const branches = list(result.branches);
      if (!branches.length) return typeof result.current === 'string' ? result.current : null;
      return branches.map((b) => `${b.current ? '*' : ' '} ${s(b.name)}`).join('\n');
    }
    case 'git_checkout':
      if (typeof result.checked_out !== 'string') return null;
      return result.created ? texts.created(result.checked_out) : texts.checkedOut(result.checked_out);
    default:
      return null;
  }
}

// The program keeps a repository's status for 1.5 s; a refresh after a change waits past that,
// so that it shows the change and not the status from before it.
export const REFRESH_AFTER_CHANGE_MS = 1600;

// Keeps the git lines of a set of folders: `refresh()` asks the snapshot of each now; `changed(path)`
// asks again after the wait when `path` is in one of them (no path: a change anywhere); a burst
// of changes asks once. Each answer goes to `onLines({path: line | null})`; a failed snapshot
// leaves that folder without a line. `stop()` ends it: nothing is asked or reported after that.
export function gitRefresher({folders, snapshot, onLines, wait = REFRESH_AFTER_CHANGE_MS,
  setTimer = setTimeout, clearTimer = clearTimeout}) {
  let timer = null;
  let stopped = false;
  let asked = 0;
  const refresh = async () => {
    const round = ++asked;
    const lines = {};
    await Promise.all(folders.map(async (path) => {
      try { lines[path] = repoLine(await snapshot(path)); } catch { lines[path] = null; }
    }));
    // An answer overtaken by a later round is dropped, so an older status never replaces a newer one.
    if (!stopped && round === asked) onLines(lines);
  };
  return {
    refresh,
    changed(path) {
      if (stopped || timer !== null) return;
      if (path != null && !folders.some((f) => isInside(path, f))) return;
      timer = setTimer(() => { timer = null; if (!stopped) refresh(); }, wait);
    },
    stop() {
      stopped = true;
      if (timer !== null) clearTimer(timer);
      timer = null;
    },
  };
}
