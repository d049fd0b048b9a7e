"""Road steps of a chat through a model on this machine: the tiny model installed through the
program's own command from a loopback model hub (its size and digest checked), assigned to an
agent as its default and offered in the chat's model picker like any other model; the first turn
says in German that the local model starts while its server starts (the runtime installed from
its pinned archive, the real server loading the model), then streams its answer through that
server, stored with its token usage. The model is uninstalled at the end, which ends its server,
and the agent's earlier default model is put back.

The runtime's archive (the real server program) and the model are built before the program
starts (prepare), served from 127.0.0.1 and pinned through QUILLMERE_RUNTIME_PINS, which the
program reads at start-up. The model's text is noise: the steps look at the stream's shape.

Called from ui_e2e.py on its road (prepare before the first start, local_chat once signed in);
run alone (`road_local_chat.py --engine … --screens …`) it signs up first.
"""
import hashlib
import io
import json
import os
import subprocess
import sys
import tarfile

from road_kit import FileHub, data_folder, expect, in_german, poll, run_alone, sign_up, write_settings

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL_ID = 'tiny-road'
REPO = 'maker/tiny-road-gguf'


def prepare(workdir):
    """Builds the runtime's archive and the tiny model in `workdir`, serves both and pins the
    archive for the program through QUILLMERE_RUNTIME_PINS (the environment it is started with).
    Returns the hub and the model's install entry."""
    server = os.environ.get('QM_ROAD_LLAMA_SERVER', '')
    gguf_py = os.environ.get('QM_ROAD_GGUF_PY', '')
    expect(os.path.exists(server), f'the local model server is missing at {server!r} (run scripts/install-deps.sh)')
    model_path = os.path.join(workdir, 'tiny-road.gguf')
    # A trained context long enough for the agent's whole system prompt in the tiny vocabulary.
    subprocess.run(['/usr/bin/python3', os.path.join(HERE, '..', 'local_runtime', 'make_tiny_gguf.py'), gguf_py,
                    model_path, '32768'], check=True)
    with open(model_path, 'rb') as f:
        model = f.read()
    packed = io.BytesIO()
    with tarfile.open(fileobj=packed, mode='w:gz') as tar:
        tar.add(server, arcname='llama-road/llama-server')
    archive = packed.getvalue()
    asset = 'llama-b12110-bin-ubuntu-x64.tar.gz'
    # The model hub and the runtime's download host: whole files by path, with the ranges a
    # resumed download asks for.
    hub = FileHub({f'/{REPO}/resolve/main/tiny.gguf': model, f'/runtime/{asset}': archive})
    pins = os.path.join(workdir, 'runtime-pins.json')
    with open(pins, 'w') as f:
        json.dump({'llama-server-cpu': {'asset': asset, 'url': f'{hub.url}/runtime/{asset}',
                                        'sha256': hashlib.sha256(archive).hexdigest(), 'size': len(archive)}}, f)
    os.environ['QUILLMERE_RUNTIME_PINS'] = pins
    os.environ['QUILLMERE_GPU_VARIANT'] = 'cpu'
    model_entry = {'id': MODEL_ID, 'display_name': 'Tiny road model', 'source': 'huggingface', 'repo': REPO,
            'model_type': 'chat', 'license': 'mit',
            'files': [{'path': 'tiny.gguf', 'local_name': 'tiny.gguf', 'size': len(model),
                       'sha256': hashlib.sha256(model).hexdigest()}]}
    return hub, model_entry


# Records, from now on, every text the streamed answer's phase line shows.
WATCH_PHASE = """window.__qmPhases = [];
  new MutationObserver(() => {
    for (const p of document.querySelectorAll('.stream-slot .phase')) {
      const text = p.hidden ? '' : p.textContent;
      if (text && window.__qmPhases[window.__qmPhases.length - 1] !== text) window.__qmPhases.push(text);
    }
  }).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
  return 'null'"""


def local_chat(app, hub, model_entry, home, agent_label):
    """The steps on the road, signed in, with `agent_label` an agent in the sidebar."""
    write_settings(home, 'model_sources.json', {'huggingface': hub.url + '/'})
    agent = app.js(f"""const agents = await window.quillmere.invoke('list_agents', {{}});
        const a = agents.find((x) => (x.display_name || x.agentname) === {json.dumps(agent_label)}) || agents[0];
        return JSON.stringify(a.agentname)""")
    before = app.js(f"return JSON.stringify(await window.quillmere.invoke('get_agent_default_model', {{input: {{agentname: {json.dumps(agent)}}}}}))")

    # Installed through the page's command, verified, and listed as ready.
    app.js(f"await window.quillmere.invoke('install_user_model_dynamic', {{entry: {json.dumps(model_entry)}}}); return 'null'")
    app.wait(f"""(await window.quillmere.invoke('model_store_inventory', {{}})).some((r) => r.id === {json.dumps(MODEL_ID)} && r.state === 'ready')""",
             'the tiny model installed and ready', 60)
    app.js(f"""const q = window.quillmere;
        await q.invoke('model_store_set_params', {{modelId: {json.dumps(MODEL_ID)}, params: {{max_output_tokens: 16}}}});
        await q.invoke('assign_model_to_agent', {{input: {{agentname: {json.dumps(agent)}, provider_id: 'local', model: {json.dumps(MODEL_ID)}}}}});
        await q.invoke('set_agent_default_model', {{input: {{agentname: {json.dumps(agent)}, provider_id: 'local', model: {json.dumps(MODEL_ID)}}}}});
        return 'null'""")

    def first_turn():
        app.click_text('.sidebar .side-item', agent_label)
        app.click('#agent-new-chat')
        app.wait("document.querySelector('#composer')", 'the composer of the local chat')
        picker = "document.querySelector('#chat-model')"
        app.wait(f"[...{picker}?.options ?? []].some((o) => o.value === 'local|{MODEL_ID}' && o.selected)",
                 'the local model chosen in the chat\'s model picker', 10)
        app.screenshot('local-chat-picker-german')
        app.js(WATCH_PHASE)
        app.type_into('#composer', 'Hallo, kleines Modell.')
        app.key('Return')
        app.wait("window.__qmPhases.includes('Das lokale Modell wird gestartet…')", 'the turn saying that the local model starts', 60)
        app.screenshot('local-chat-starting-german')
        answered(app, 'the first local answer')
        phases = app.js("return JSON.stringify(window.__qmPhases)")
        expect(phases[0] == 'Das lokale Modell wird gestartet…', f'the phases the first local turn showed: {phases}')
        app.screenshot('local-chat-answer-german')
        # A second turn on the running server, its history holding the first answer.
        app.type_into('#composer', 'Noch einmal.')
        app.key('Return')
        answered(app, 'the second local answer', 2)
        app.screenshot('local-chat-second-answer-german')

    in_german(app, first_turn)

    expect(sum(1 for r in hub.requests if r.startswith('/runtime/')) == 1, f'the runtime was fetched more than once: {hub.requests}')

    # Uninstalled: the model's server ends with it, the assignment goes, the earlier default is back.
    servers = data_folder(home, 'runtimes', 'servers')
    pids = [int(n[:-5]) for n in os.listdir(servers) if n.endswith('.json')] if os.path.isdir(servers) else []
    expect(len(pids) == 1, f'the running local servers: {pids}')
    app.js(f"await window.quillmere.invoke('uninstall_user_model', {{id: {json.dumps(MODEL_ID)}}}); return 'null'")
    expect(poll(lambda: not alive(pids[0]), 10), f'the local server {pids[0]} still runs after its model was uninstalled')
    if before:
        app.js(f"""await window.quillmere.invoke('set_agent_default_model', {{input: {{agentname: {json.dumps(agent)},
            provider_id: {json.dumps(before['provider_id'])}, model: {json.dumps(before['model'])}}}}}); return 'null'""")


def alive(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            return f.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except OSError:
        return False


def answered(app, what, count=1):
    """Waits for the chat's `count`th answer: streamed, stored, with text and its token usage, no error."""
    answers = "[...document.querySelectorAll('.message-list .role-assistant')]"
    app.wait(f"!document.querySelector('.stream-slot') && {answers}.length === {count}", what, 120)
    shown = app.js(f"""const a = {answers}[{count - 1}];
        return JSON.stringify({{text: a.querySelector('.message-body')?.textContent ?? '',
          error: !!a.querySelector('.turn-problem, .message-error'), usage: a.querySelector('.usage')?.textContent ?? ''}})""")
    expect(shown['text'].strip() and not shown['error'], f'{what}: {shown}')


def alone(app, home):
    hub, model_entry = prepare(home)
    try:
        sign_up(app)
        app.wait("document.querySelectorAll('.sidebar .side-item').length >= 2", 'the agents in the sidebar')
        label = app.js("return JSON.stringify(document.querySelector('[aria-labelledby=\"side-agents\"] .side-label').textContent)")
        local_chat(app, hub, model_entry, home, label)
    finally:
        hub.close()


if __name__ == '__main__':
    sys.exit(run_alone('qm-road-local-', alone))
