// What the page shows of git: the folder panel's line from the status snapshot, its refresh
// after the agent's changes, and the text and diffs of the git tools' cards.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM} from 'jsdom';
import {gitRefresher, gitText, isInside, repoLine} from '../src/git-view.js';
import {callView, fillToolDetail} from '../src/tool-view.js';

test('the line of a bound folder: branch and counts of its own repository, nested ones left out', () => {
  const cases = [
    ['no repository', {statuses: {}, repos: []}, null],
    ['only a nested repository', {statuses: {'sub/a': 'new'}, repos: [{root: 'sub', branch: 'main', dirty: 1}]}, null],
    ['a clean repository', {statuses: {}, repos: [{root: '', branch: 'main', dirty: 0}]},
      {branch: 'main', changed: 0, staged: 0, untracked: 0}],
    ['each state counted once', {statuses: {'a.txt': 'modified', 'b.txt': 'staged', 'c.txt': 'new', 'd/e': 'modified'},
      repos: [{root: '', branch: 'dev', dirty: 4}]}, {branch: 'dev', changed: 2, staged: 1, untracked: 1}],
    ['files of a nested repository are its own, not the outer one',
      {statuses: {'x.txt': 'modified', 'lib/core/y': 'new', 'libx': 'new'},
        repos: [{root: '', branch: 'main', dirty: 2}, {root: 'lib/core', branch: 'topic', dirty: 1}]},
      {branch: 'main', changed: 1, staged: 0, untracked: 1}],
    ['a detached head has no branch', {statuses: {}, repos: [{root: '', branch: '', dirty: 0}]},
      {branch: '', changed: 0, staged: 0, untracked: 0}],
    ['an answer of another shape is no repository', 'oops', null],
  ];
  for (const [what, snapshot, expected] of cases) assert.deepEqual(repoLine(snapshot), expected, what);
});

test('a changed path belongs to a folder when it is the folder or below it', () => {
  const cases = [['/w/a', '/w/a', true], ['/w/a/b.txt', '/w/a', true], ['/w/a/b.txt', '/w/a/', true],
    ['/w/ab.txt', '/w/a', false], ['/other', '/w/a', false], [null, '/w/a', false], ['/w/a', '', false]];
  for (const [path, folder, inside] of cases) assert.equal(isInside(path, folder), inside, `${path} in ${folder}`);
});

// A clock run by hand: timers fire when the test says so.
function manualTimers() {
  const pending = new Map();
  let next = 1;
  return {
    setTimer: (fn, ms) => { pending.set(next, {fn, ms}); return next++; },
    clearTimer: (id) => pending.delete(id),
    fire() { const all = [...pending.values()]; pending.clear(); all.forEach((p) => p.fn()); },
    waits: () => [...pending.values()].map((p) => p.ms),
  };
}

test('the lines are asked for again after a change in a bound folder, once for a burst, past the cache window', async () => {
  const timers = manualTimers();
  let changed = 0;
  const asked = [];
  const seen = [];
  const snapshot = async (path) => {
    asked.push(path);
    return {statuses: path === '/w/a' ? Object.fromEntries(Array.from({length: changed}, (_, i) => [`f${i}`, 'modified'])) : {},
      repos: path === '/w/a' ? [{root: '', branch: 'main', dirty: changed}] : []};
  };
  const r = gitRefresher({folders: ['/w/a', '/w/b'], snapshot, onLines: (l) => seen.push(l), ...timers});
  await r.refresh();
  assert.deepEqual(seen.pop(), {'/w/a': {branch: 'main', changed: 0, staged: 0, untracked: 0}, '/w/b': null});
  r.changed('/elsewhere/x');
  assert.deepEqual(timers.waits(), [], 'a change outside the bound folders asks nothing');
  changed = 1;
  r.changed('/w/a/notes.txt');
  r.changed('/w/a/more.txt');
  assert.equal(timers.waits().length, 1, 'a burst of changes asks once');
  assert.ok(timers.waits()[0] >= 1500, 'the refresh waits past the snapshot cache');
  asked.length = 0;
  timers.fire();
  await new Promise((done) => setImmediate(done));
  assert.deepEqual(asked.sort(), ['/w/a', '/w/b']);
  assert.equal(seen.pop()['/w/a'].changed, 1);
  r.changed(null);
  assert.equal(timers.waits().length, 1, 'a turn that ended asks again');
  r.stop();
  assert.deepEqual(timers.waits(), [], 'a stopped refresher leaves no timer behind');
  r.changed('/w/a/x');
  assert.deepEqual(timers.waits(), []);
});

test('a failed snapshot leaves its folder without a line, and an overtaken answer is dropped', async () => {
  const seen = [];
  let release;
  const slow = new Promise((done) => { release = done; });
  let calls = 0;
  const snapshot = async () => {
    calls++;
    if (calls === 1) { await slow; return {statuses: {}, repos: [{root: '', branch: 'old', dirty: 0}]}; }
    if (calls === 2) return {statuses: {}, repos: [{root: '', branch: 'new', dirty: 0}]};
    throw new Error('git_status_snapshot failed');
  };
  const r = gitRefresher({folders: ['/w/a'], snapshot, onLines: (l) => seen.push(l)});
  const first = r.refresh();
  await r.refresh();
  release();
  await first;
  assert.deepEqual(seen.map((l) => l['/w/a'].branch), ['new'], 'the older answer arriving last does not replace the newer');
  await r.refresh();
  assert.deepEqual(seen.pop(), {'/w/a': null});
});

const GIT_TEXTS = {staged: 'Staged:', unstaged: 'Changed:', untracked: 'Untracked:', clean: 'clean', committed: (h) => `committed ${h}`,
  amended: (h) => `amended ${h}`, added: 'Added:', checkedOut: (b) => `on ${b}`, created: (b) => `new ${b}`, noCommits: 'none',
  noDiff: 'no changes'};

test('the git tools\' results as text', () => {
  const cases = [
    ['status', 'git_status', {staged: [{file: 'a.c', status: 'added'}], unstaged: [{file: 'b.c', status: 'modified'}], untracked: [{file: 'n.txt'}]},
      'Staged:\n  added     a.c\n\nChanged:\n  modified  b.c\n\nUntracked:\n  n.txt'],
    ['a clean status', 'git_status', {staged: [], unstaged: [], untracked: []}, 'clean'],
    ['log, full form', 'git_log', {commits: [{hash: '0123456789abcdef0123', author: 'Ada', date: 'Mon Jan 1', message: 'first'}], count: 1},
      '0123456789ab  Mon Jan 1  Ada  first'],
    ['log, short form', 'git_log', {commits: [{hash: 'abc1234', message: 'fix'}], count: 1}, 'abc1234  fix'],
    ['an empty log', 'git_log', {commits: [], count: 0}, 'none'],
    ['branches, the current one starred', 'git_branch', {current: 'dev', branches: [{name: 'dev', current: true}, {name: 'main', current: false}]},
      '* dev\n  main'],
    ['the current branch alone', 'git_branch', {current: 'dev', branches: []}, 'dev'],
    ['commit', 'git_commit', {committed: true, hash: 'f00d', message: 'msg', amended: false}, 'committed f00d\nmsg'],
    ['amend', 'git_commit', {committed: true, hash: 'f00d', message: 'msg', amended: true}, 'amended f00d\nmsg'],
    ['add', 'git_add', {staged: ['a', 'b']}, 'Added:\n  a\n  b'],
    ['checkout', 'git_checkout', {checked_out: 'topic', created: false}, 'on topic'],
    ['checkout -b', 'git_checkout', {checked_out: 'topic', created: true}, 'new topic'],
    ['an empty diff says so', 'git_diff', {diff: '', staged: false}, 'no changes'],
    ['a diff is no text (it is shown as a diff)', 'git_diff', {diff: '--- a/x\n+++ b/x\n', staged: false}, null],
    ['another tool', 'workspace_read_file', {content: 'x'}, null],
    ['a result of another shape', 'git_log', {error: 'x'}, null],
  ];
  for (const [what, name, result, expected] of cases) assert.equal(gitText(name, result, GIT_TEXTS), expected, what);
});

const TEXTS = {path: 'Path:', denied: (k) => `refused ${k}`, whole: 'whole', unchanged: (n) => `${n} same`, more: (n) => `${n} more`,
  git: GIT_TEXTS};

test('a git card: its text as text, a diff as diff rows, a failed call shows neither', () => {
  const dom = new JSDOM('<div id="d"></div>');
  const host = dom.window.document.getElementById('d');
  const hostile = '<img src=x onerror="window.pwned=1">';
  fillToolDetail(host, callView('git_log', {oneline: true}, JSON.stringify({commits: [{hash: 'abc', message: hostile}], count: 1})), TEXTS);
  assert.equal(host.querySelector('.tool-output').textContent, `abc  ${hostile}`);
  assert.equal(host.querySelectorAll('img').length, 0, 'a commit message is text, never markup');
  const diff = 'diff --git a/n.txt b/n.txt\n--- a/n.txt\n+++ b/n.txt\n@@ -1 +1 @@\n-draft\n+final\n';
  fillToolDetail(host, callView('git_diff', {}, JSON.stringify({diff, staged: false})), TEXTS);
  assert.deepEqual([...host.querySelectorAll('.tool-diff span')].map((s) => [s.className, s.textContent]), [
    ['diff-head', 'diff --git a/n.txt b/n.txt'], ['diff-head', '--- a/n.txt'], ['diff-head', '+++ b/n.txt'],
    ['diff-head', '@@ -1 +1 @@'], ['diff-del', '-draft'], ['diff-add', '+final']]);
  assert.equal(host.querySelector('.tool-output'), null);
  fillToolDetail(host, callView('git_status', {}, 'git status failed (exit 128): not a git repository', {failed: true}), TEXTS);
  assert.equal(host.querySelector('.tool-output'), null);
  assert.equal(host.querySelector('.tool-diff'), null);
});
