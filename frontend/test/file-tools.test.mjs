// What the window shows of an agent's file work: the card's path, read preview, diff and
// sandbox refusal; an edit shown before it is written and written only once allowed; the folders
// a chat may use as the binding commands answered; and the rows of the file activity view.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {JSDOM} from 'jsdom';
import {runOf} from '../src/chat.js';
import {createMarkdown} from '../src/markdown.js';
import {StreamPainter} from '../src/stream-paint.js';
import {DIFF_LINES, callView, denialOf, fillToolDetail, lineDiff} from '../src/tool-view.js';
import {toolOffer} from '../src/tools.js';
import {sendTurn} from '../src/turn.js';
import {activityRows, addFolder, bindFolder, bindingChanges, bindingOf, bindWorkspace, forgetBindings, unbind} from '../src/folder-binding.js';
import {oneCallBackEnd, untilAsked} from './one-call-turn.mjs';

const rowsText = (rows) => rows.map((r) => `${r.kind}${r.text}`);

test('line diffs: changes with three lines of context, runs of unchanged lines counted, line endings alike', () => {
  const ten = Array.from({length: 10}, (_, i) => `l${i}`);
  const cases = [
    ['identical texts show no change', 'a\nb\n', 'a\nb\n', ['…2']],
    ['a changed middle line keeps three lines each side', ten.join('\n'), ten.map((l) => (l === 'l5' ? 'L5' : l)).join('\n'),
      ['…2', ' l2', ' l3', ' l4', '-l5', '+L5', ' l6', ' l7', ' l8', '…1']],
    ['lines added at the end', 'a\nb', 'a\nb\nc\nd', [' a', ' b', '+c', '+d']],
    ['a removed first line', 'x\na\nb', 'a\nb', ['-x', ' a', ' b']],
    ['a new file is all added', '', 'one\ntwo\n', ['+one', '+two']],
    ['CRLF and LF texts of the same lines are equal', 'a\r\nb\r\n', 'a\nb\n', ['…2']],
    ['an interleaved change is matched line by line', 'a\nb\nc\nd', 'a\nB\nc\nD', [' a', '-b', '+B', ' c', '-d', '+D']],
  ];
  for (const [what, before, after, expected] of cases) assert.deepEqual(rowsText(lineDiff(before, after)), expected, what);
  const big = (tag) => Array.from({length: 600}, (_, i) => `${tag}${i}`).join('\n');
  const rows = lineDiff(`head\n${big('a')}\ntail`, `head\n${big('b')}\ntail`);
  assert.equal(rows.filter((r) => r.kind === '-').length, 600, 'a middle too large to compare is removed…');
  assert.equal(rows.filter((r) => r.kind === '+').length, 600, '…and added whole');
  assert.deepEqual(rowsText([rows[0], rows.at(-1)]), [' head', ' tail']);
});

test('what a card shows of each kind of call, and a refusal by the sandbox in place of its result', () => {
  const read = JSON.stringify({content: Array.from({length: 12}, (_, i) => `line ${i}`).join('\n'), total_lines: 12});
  const proposal = JSON.stringify({relative_path: 'a.txt', original: 'one\ntwo\n', proposed: 'one\n2\n', edits_applied: 1});
  const patch = '--- a/src/x.c\n+++ b/src/x.c\n@@ -1,2 +1,2 @@\n keep\n-old\n+new\n';
  const cases = [
    ['a read: its path and the first lines', 'workspace_read_file', {relative_path: 'notes.md'}, read,
      {path: 'notes.md', preview: 'line 0\nline 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\n…', diff: null}],
    ['a short read is shown whole', 'proto_file_read', {path: '/w/a.txt'}, JSON.stringify({content: 'hi'}),
      {path: '/w/a.txt', preview: 'hi', diff: null}],
    ['an edit with its proposal: the file before and after', 'workspace_edit_file', {relative_path: 'a.txt', edits: []}, proposal,
      {path: 'a.txt', preview: null, diff: [' one', '-two', '+2']}],
    ['an edit not run yet: its steps, the alias keys too', 'workspace_edit_file',
      {relative_path: 'a.txt', edits: [{old_string: 'two', new_string: '2'}]}, null,
      {path: 'a.txt', preview: null, diff: ['-two', '+2']}],
    ['a patch: its files and its lines', 'apply_patch', {patch}, null,
      {path: 'src/x.c', preview: null, diff: ['@--- a/src/x.c', '@+++ b/src/x.c', '@@@ -1,2 +1,2 @@', ' keep', '-old', '+new']}],
    ['a batch of edits names every file', 'batch_edit',
      {edits: [{relative_path: 'a', edits: [{old_text: 'x', new_text: 'y'}]}, {relative_path: 'b', edits: []}]}, null,
      {path: 'a, b', preview: null, diff: ['-x', '+y']}],
    ['a write: the whole content it writes', 'workspace_write_file', {relative_path: 'n.txt', content: 'A\nB'}, null,
      {path: 'n.txt', preview: null, diff: ['+A', '+B']}],
    ['a result that carries its own diff is shown as it is', 'workspace_write_file', {relative_path: 'n.txt', content: 'B'},
      JSON.stringify({written: true, diff: '@@ -1 +1 @@\n-A\n+B\n\\ No newline at end of file'}),
      {path: 'n.txt', preview: null, diff: ['@@@ -1 +1 @@', '-A', '+B', '@\\ No newline at end of file']}],
    ['a batch result carries a diff per file, shown in their order', 'batch_edit', {edits: []},
      JSON.stringify({results: [{path: 'a', applied: true, diff: '-x\n+y\n'}, {path: 'b', applied: false, error: 'Missing edits array'},
        {path: 'c', applied: true, diff: '-p\n+q\n'}], count: 3}),
      {path: null, preview: null, diff: ['-x', '+y', '-p', '+q']}],
  ];
  for (const [what, name, args, content, expected] of cases) {
    const view = callView(name, JSON.stringify(args), content);
    assert.deepEqual({path: view.path, preview: view.preview, diff: view.diff && rowsText(view.diff)}, expected, what);
    assert.equal(view.denial, null, what);
  }
  const denials = [
    ['the file plugin refused out of scope', JSON.stringify({denied: 'AppScope', hint: '…', path: '/etc/x'}), 'scope'],
    ['the kernel refused', JSON.stringify({denied: 'KernelLandlock', hint: '…', path: '/etc/x'}), 'kernel'],
    ['an editor tool refused out of scope', "Access denied (AppScope): '/etc/x' is outside this session's file scope — …", 'scope'],
    ['an editor tool refused by the kernel', "Access denied by the kernel sandbox (Landlock): '/etc/x' is not reachable …", 'kernel'],
    ['no folder bound', 'The workspace sandbox is not up for this session (NoExecutor) — the workspace bind did not complete', 'unbound'],
    ['a stale token', "Access denied by sandbox (Expired) for '/w/a'", 'token'],
    ['an ordinary failure is no refusal', 'File not found', null],
    ['a text that only mentions a denial is no refusal', JSON.stringify({content: 'Access denied (AppScope) in a file'}), null],
  ];
  for (const [what, content, kind] of denials) assert.equal(denialOf(content), kind, what);
  const refused = callView('proto_file_read', {path: '/etc/x'}, JSON.stringify({denied: 'KernelLandlock', path: '/etc/x'}));
  assert.deepEqual([refused.path, refused.denial, refused.preview], ['/etc/x', 'kernel', null], 'a refusal shows no preview');
});

const TEXTS = {path: 'Path:', denied: (kind, path) => `refused(${kind}) ${path}`, whole: 'whole', unchanged: (n) => `${n} same`,
  more: (n) => `${n} more`};

test('the card detail is text only, one line per diff row, and long diffs end in a count', () => {
  const dom = new JSDOM('<div id="d"></div>');
  const host = dom.window.document.getElementById('d');
  const hostile = '<img src=x onerror="window.pwned=1"><script>x()</script>';
  fillToolDetail(host, callView('workspace_edit_file', {relative_path: hostile, edits: [{old_text: hostile, new_text: 'ok'}]}, null), TEXTS);
  assert.equal(host.querySelectorAll('img,script').length, 0);
  assert.equal(host.querySelector('.tool-path').textContent, `Path: ${hostile}`);
  assert.deepEqual([...host.querySelectorAll('.tool-diff span')].map((s) => [s.className, s.textContent]),
    [['diff-del', `-${hostile}`], ['diff-add', '+ok']]);
  const first = host.querySelector('.tool-diff');
  fillToolDetail(host, callView('workspace_edit_file', {relative_path: hostile, edits: [{old_text: hostile, new_text: 'ok'}]}, null), TEXTS);
  assert.equal(host.querySelector('.tool-diff'), first, 'the same view is not painted again');
  const long = Array.from({length: DIFF_LINES + 25}, (_, i) => `${i}`).join('\n');
  fillToolDetail(host, callView('workspace_write_file', {relative_path: 'big', content: long}, null), TEXTS);
  const spans = host.querySelectorAll('.tool-diff span');
  assert.equal(spans.length, DIFF_LINES + 1);
  assert.equal(spans[spans.length - 1].textContent, '25 more');
  assert.equal(host.querySelector('p.muted').textContent, 'whole');
  fillToolDetail(host, callView('proto_file_write', {path: '/o/x', data: 'x'}, JSON.stringify({denied: 'AppScope', path: '/o/x'})), TEXTS);
  assert.equal(host.querySelector('.tool-denied').textContent, 'refused(scope) /o/x');
  assert.equal(host.querySelector('.tool-diff'), null, 'a refused write shows the refusal, not a change');
});

// The editor plugin as the page sees it: an edit that proposes and a write.
const editorTool = (name, approval) => ({name, description: name, category: 'write', requires_approval: approval,
  required_access: 'read_write', takes_workspace_root: true});
const EDITOR = {id: 'thimraeditor', name: 'Editor', version: '1', plugin_type: 'built_in', tools: [editorTool('workspace_edit_file', true)]};
const SCHEMAS = {thimraeditor: {workspace_edit_file: {type: 'object', properties: {}}}};

const editBackEnd = ({proposeFails = false} = {}) => oneCallBackEnd(
  {id: 'e1', name: 'workspace_edit_file', arguments: {relative_path: 'a.txt', edits: [{old_text: 'two', new_text: '2'}]}, args_truncated: null},
  async (c) => {
    if (c.tool_name === 'workspace_edit_file') {
      return proposeFails ? {success: false, error: 'Edit 0: old_text not found in file. The content may have changed.'}
        : {success: true, result: {relative_path: 'a.txt', original: 'one\ntwo\n', proposed: 'one\n2\n', edits_applied: 1}};
    }
    return {success: true, result: {applied: true, relative_path: 'a.txt'}};
  }, {answer: 'done'});

test('an edit shows its change before anything is written, and writes it only once allowed', async () => {
  const dom = new JSDOM('<div id="slot"></div>');
  globalThis.requestAnimationFrame = (cb) => setTimeout(() => cb(0), 0);
  const cases = [
    {what: 'allowed: the proposal is written with the text it was made against', approval: true, answer: 'allow',
      tools: ['workspace_edit_file', 'workspace_apply_edit'], reply: /"applied":true/},
    {what: 'denied: nothing is written and the model is told', approval: true, answer: 'deny',
      tools: ['workspace_edit_file'], reply: /declined this change; the file was not changed/},
    {what: 'a binding that waives the question writes at once', approval: false, answer: null,
      tools: ['workspace_edit_file', 'workspace_apply_edit'], reply: /"applied":true/},
    {what: 'an edit that cannot be proposed asks nothing and writes nothing', approval: true, answer: null, proposeFails: true,
      tools: ['workspace_edit_file'], reply: /old_text not found/},
  ];
  for (const c of cases) {
    const sessionId = `s-edit-${c.answer}-${c.approval}-${!!c.proposeFails}`;
    const b = editBackEnd({proposeFails: c.proposeFails});
    const offer = async () => toolOffer({bindings: [{plugin_id: 'thimraeditor'}]},
      new Map([['thimraeditor', {...EDITOR, tools: [editorTool('workspace_edit_file', c.approval)]}]]), SCHEMAS);
    const painter = new StreamPainter(dom.window.document.getElementById('slot'), createMarkdown(dom.window),
      {thinking: 'T', tool: 'Tool', stopped: 'S', ask: 'Run?', askEdit: 'Apply this change?', usage: () => '', error: (m) => m, detail: TEXTS});
    const turn = sendTurn({sessionId, agentname: 'scribe', text: 'edit', api: b.api, offer, execute: b.execute});
    if (c.answer) {
      const run = runOf(sessionId);
      painter.attach(run);
      await untilAsked(run, c.what);
      painter.paint(0);
      const card = painter.root.querySelector('.tool-card');
      assert.equal(card.querySelector('.tool-ask span').textContent, 'Apply this change?', c.what);
      assert.deepEqual([...card.querySelectorAll('.tool-diff span')].map((s) => s.textContent), [' one', '-two', '+2'],
        `${c.what}: the card shows the file before and after`);
      assert.deepEqual(b.executed.map((e) => e.tool_name), ['workspace_edit_file'], `${c.what}: nothing written while it asks`);
      card.querySelector(c.answer === 'allow' ? '.tool-allow' : '.tool-deny').click();
    }
    const run = await turn;
    painter.remove();
    assert.deepEqual(b.executed.map((e) => e.tool_name), c.tools, c.what);
    if (c.tools.length === 2) {
      assert.deepEqual(b.executed[1].parameters, {relative_path: 'a.txt', proposed: 'one\n2\n', original: 'one\ntwo\n'}, c.what);
      assert.deepEqual([b.executed[1].plugin_id, b.executed[1].agent_id, b.executed[1].session_id], ['thimraeditor', 'scribe', sessionId]);
    }
    assert.match(b.requests[1].messages.find((m) => m.tool_call_id === 'e1').content, c.reply, c.what);
    assert.ok(!run.tools[0].awaiting, c.what);
  }
});

test('the folders of a chat follow what the binding commands answered; a failed command changes nothing', async () => {
  forgetBindings();
  const calls = [];
  const api = {
    bindSession: async (a, s, w) => { calls.push(['bindSession', a, s, w]); return w === 'gone' ? null : {folder: w, snapshot_hex: 'ab'}; },
    bindFolder: async (a, s, f) => {
      calls.push(['bindFolder', a, s, f]);
      if (f.includes('QuillmereData')) throw new Error('This folder is or contains the Quillmere instance data and cannot be bound.');
      return {folder: f, snapshot_hex: 'cd'};
    },
    addFolder: async (a, s, f) => { calls.push(['addFolder', a, s, f]); return {folder: f, snapshot_hex: 'ef'}; },
    revoke: async (a, s) => { calls.push(['revoke', a, s]); },
  };
  const access = (level) => ({fileAccess: async () => { if (level instanceof Error) throw level; return level; }});
  const ws = {workspace_id: 'w1', name: 'Notes', last_known_path: '/home/u/Notes'};
  const folders = () => (bindingOf('s1') ? bindingOf('s1').folders.map((f) => [f.path, f.access, f.workspace]) : null);

  await bindWorkspace({agentname: 'scribe', sessionId: 's1', workspace: ws, api, access: access('read')});
  assert.deepEqual(folders(), [['/home/u/Notes', 'read', true]], 'a member recorded "read" reads only');
  await bindWorkspace({agentname: 'scribe', sessionId: 's1', workspace: ws, api, access: access(new Error('x'))});
  assert.deepEqual(folders(), [['/home/u/Notes', 'read_write', true]], 'no recorded level: read and write');
  await bindFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/one', api});
  assert.deepEqual(folders(), [['/p/one', 'read_write', false]], 'a folder replaces the workspace');
  await addFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/two', api});
  await addFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/two', api});
  assert.deepEqual(folders(), [['/p/one', 'read_write', false], ['/p/two', 'read_write', false]], 'added once in the list');
  const before = bindingChanges.value;
  await assert.rejects(bindFolder({agentname: 'scribe', sessionId: 's1', folder: '/home/u/QuillmereData', api}), /instance data/);
  assert.deepEqual(folders().map((f) => f[0]), ['/p/one', '/p/two'], 'a refused bind leaves the binding as it was');
  assert.equal(bindingChanges.value, before, 'and tells no panel of a change');
  await addFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/three', api});
  assert.equal(bindingChanges.value, before + 1, 'a change is counted, so that a panel open on the chat shows it');
  assert.equal(bindingOf('s2'), null, 'another session has its own folders');
  assert.equal(await bindWorkspace({agentname: 'scribe', sessionId: 's1', workspace: {workspace_id: 'gone'}, api, access: access('read')}), null);
  assert.equal(bindingOf('s1'), null, 'no scope resolved: the chat is unbound');
  await bindFolder({agentname: 'scribe', sessionId: 's1', folder: '/p/one', api});
  await unbind({agentname: 'scribe', sessionId: 's1', api});
  assert.equal(bindingOf('s1'), null);
  assert.deepEqual(calls.at(-1), ['revoke', 'scribe', 's1']);
  assert.ok(calls.every((c) => c[1] === 'scribe' && c[2] === 's1'), 'the agent and the session are the binding key');
});

test('file activity rows: time, operation, path, outcome and the reason of a refusal', () => {
  const rows = activityRows([
    {ts_secs: 1700000000, agent_id: 'scribe', session_id: 's1', op: 'Read', path: '/w/a', decision: 'Allow', deny_reason: null, chain_index: 4},
    {ts_secs: 1700000060, agent_id: 'scribe', session_id: 's1', op: 'Write', path: '/etc/x', decision: 'Deny',
      deny_reason: 'KernelLandlock', chain_index: 9},
  ]);
  assert.deepEqual(rows.map((r) => [r.key, r.time.toISOString(), r.op, r.path, r.allowed, r.reason]), [
    [4, '2023-11-14T22:13:20.000Z', 'Read', '/w/a', true, null],
    [9, '2023-11-14T22:14:20.000Z', 'Write', '/etc/x', false, 'KernelLandlock'],
  ]);
  assert.deepEqual(activityRows(null), []);
});
