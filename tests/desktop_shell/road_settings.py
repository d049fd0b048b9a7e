"""Road steps of the settings, the agent's page and the providers, called from ui_e2e.py.

The setup page's model step starting on the provider just connected; the agent's page in its
sections (plugins named in words, none offered without tools, the default model marked, the
memory seeded through its commands and searched); the settings' side list; a catalogue update and
an app install whose host cannot be reached, said in words with the raw text under Details.
"""
import json
import subprocess

from road_kit import data_folder, expect, open_settings, section_link, shot


def main_window(app):
    # The program's largest window (its main window): its id and where it is.
    best = None
    for w in subprocess.run(['xdotool', 'search', '--onlyvisible', '--pid', str(app.proc.pid)],
                            capture_output=True, text=True, timeout=20).stdout.split():
        shell = subprocess.run(['xdotool', 'getwindowgeometry', '--shell', w], capture_output=True, text=True, timeout=10).stdout
        values = dict(line.split('=', 1) for line in shell.split() if '=' in line)
        if 'WIDTH' in values and (best is None or int(values['WIDTH']) * int(values['HEIGHT']) > best[0]):
            best = (int(values['WIDTH']) * int(values['HEIGHT']), w, int(values['X']), int(values['Y']))
    return best[1:] if best else None


def setup_starts_on_the_provider_just_connected(app, fake_url, key):
    """With no provider connected yet: the home page's banner opens the setup page, a provider of
    the user's own is added in its first step, and the second step starts on it, not on the first
    built-in provider. The provider is removed again, so the rest of the road starts from none."""
    app.click('#side-agents button')
    app.click('#open-setup')
    app.wait("document.querySelector('#setup-title') && document.querySelector('#assign-provider')", 'the setup page')
    before = app.js("return JSON.stringify(document.querySelector('#assign-provider').value)")
    app.type_into('#custom-name', 'Homebox')
    app.type_into('#custom-url', fake_url)
    app.type_into('#custom-key', key)
    app.click('#custom-add')
    app.wait("document.querySelector(\".custom-provider[data-provider='custom/homebox']\")", 'the provider of my own added')
    app.wait("document.querySelector('#assign-provider')?.value === 'custom/homebox'",
             f'the model step on the provider just connected (it was on {before})')
    order = app.js("return JSON.stringify([...document.querySelectorAll('#assign-provider option')].map((o) => o.value).slice(0, 2))")
    expect(order[0] == 'custom/homebox', f'the user\'s own provider is not first in the model step: {order}')
    shot(app, '#assign-provider', 'setup-provider-preselected')
    app.click(".custom-provider[data-provider='custom/homebox'] .danger")
    app.click('.dialog .danger')
    app.wait("!document.querySelector(\".custom-provider[data-provider='custom/homebox']\")", 'the provider of my own removed')


def agent_sections(app):
    """The agent's page of Scribe (its model assigned) in its sections, one tab at a time."""
    tabs = app.js("return JSON.stringify([...document.querySelectorAll('.agent-tabs [role=tab]')].map((b) => b.id))")
    expect(tabs == ['agent-tab-' + n for n in ('profile', 'identity', 'models', 'plugins', 'memory', 'media', 'access')],
           f'the agent page\'s tabs: {tabs}')
    shown = "[...document.querySelectorAll('.agent-tab-panel')].filter((p) => !p.hidden).map((p) => p.id).join()"
    app.wait(f"{shown} === 'agent-panel-models'", 'the models section shown alone')
    mark = app.js("return JSON.stringify(document.querySelector('.assignments .default-model')?.closest('li').textContent)")
    expect(mark and 'loopback-chat' in mark and 'Default model' in mark, f'the default model is not marked: {mark}')
    app.click('#agent-tab-plugins')
    app.wait(f"{shown} === 'agent-panel-plugins' && document.querySelector('li[data-plugin] .plugin-tools')", 'the plugins section')
    # No plugin without tools is offered (only one already switched on would stay, to be switched off).
    offered = app.js("""
        const described = await window.quillmere.invoke('plugin_list_plugins', {});
        const tools = Object.fromEntries(described.map((p) => [p.id, p.tools.length]));
        return JSON.stringify([...document.querySelectorAll('#agent-panel-plugins li[data-plugin]')].map((li) =>
          [li.dataset.plugin, tools[li.dataset.plugin] ?? null, li.querySelector(':scope > label input').checked]));""")
    empty = [row for row in offered if row[1] == 0 and not row[2]]
    expect(not empty and any(row[1] == 0 for row in app.js(
        "return JSON.stringify((await window.quillmere.invoke('plugin_list_plugins', {})).map((p) => [p.id, p.tools.length]))")),
        f'plugins without tools offered: {empty}')
    editor = app.js("return JSON.stringify([...document.querySelectorAll('#agent-panel-plugins li[data-plugin]')]"
                    ".find((li) => li.querySelector(\"li[data-tool='workspace_read_file']\"))?.dataset.plugin)")
    app.click(f"li[data-plugin='{editor}'] .plugin-tools summary")
    words = app.js("return JSON.stringify(document.querySelector(\"li[data-tool='workspace_read_file']\").textContent)")
    expect(words == 'Read file content from the workspace', f'the tool is not named in words: {words}')
    app.screenshot('agent-plugins-in-words')
    app.click(f"li[data-plugin='{editor}'] .plugin-tools summary")
    app.click('#agent-tab-access')
    app.wait(f"{shown} === 'agent-panel-access'", 'the access section')
    app.screenshot('agent-access-section')
    app.click('#agent-tab-profile')
    app.wait(f"{shown} === 'agent-panel-profile' && document.querySelector('#agent-display')?.value === 'Scribe'", 'the profile section')


def agent_memory_listed(app):
    """Scribe's memory, seeded through the memory's commands (a session stored and ingested), is
    searched on its page: each entry with its kind, its source session by name and its date."""
    report = app.js("""
        const q = window.quillmere;
        await q.invoke('ensure_chat_session', {req: {session_id: 'garden-memory', agentname: 'scribe', label: 'Garden plans'}});
        await q.invoke('persist_user_message', {req: {session_id: 'garden-memory',
          content: 'My tomatoes grow on the south balcony. I water them every morning at seven.'}});
        await q.invoke('persist_assistant_message', {req: {session_id: 'garden-memory',
          content: 'Noted: tomatoes on the south balcony, watered at seven.'}});
        return JSON.stringify(await q.invoke('memory_ingest_session', {sessionId: 'garden-memory'}));""")
    expect(report.get('entries_added', 0) >= 1, f'the seeded session gave no memory entry: {report}')
    app.click('#agent-tab-memory')
    app.type_into('#agent-memory-query', 'balcony')
    app.click('#agent-memory-search')
    app.wait("document.querySelector('#agent-memory-hits li')", 'the memory entries found', 30)
    hit = app.js("""const li = document.querySelector('#agent-memory-hits li');
        return JSON.stringify({text: li.querySelector('.memory-text').textContent, session: li.querySelector('.memory-session')?.textContent,
          date: li.querySelector('.memory-date')?.textContent || ''});""")
    expect('south balcony' in hit['text'] and hit['session'] == 'from Garden plans' and hit['date'].startswith('dated '),
           f'the memory entry as listed: {hit}')
    app.screenshot('agent-memory-listed')
    app.type_into('#agent-memory-query', 'submarine')
    app.click('#agent-memory-search')
    app.wait("document.querySelector('#agent-memory-none')?.textContent.includes('submarine')", 'nothing found said in words')
    app.click('#agent-tab-profile')


def settings_side_list(app):
    """The settings reached section by section from the side list, which stays in view and marks
    the section shown; the user's own providers above the built-in ones."""
    app.click('#nav-settings')
    app.wait("document.querySelector('.settings-nav a[aria-current]')", 'the side list of the settings')
    words = app.js("return JSON.stringify(document.querySelector('.settings-nav').innerText)")
    expect('ProfileIdentity' not in words and 'Profile\n' in words, f'the side list runs its entries together: {words!r}')
    for section in ('settings-catalog', 'grants-title', 'settings-providers'):
        app.click(section_link(section))
        app.wait(f"document.querySelector({json.dumps(section_link(section))}).getAttribute('aria-current') === 'location'",
                 f'{section} marked as the current section')
        place = app.js(f"""const c = document.querySelector('.content').getBoundingClientRect();
            const n = document.querySelector('.settings-nav').getBoundingClientRect();
            const h = document.getElementById({json.dumps(section)}).getBoundingClientRect();
            return JSON.stringify({{nav: n.top - c.top, navBottom: n.bottom - c.top, height: c.height, heading: h.top - c.top,
              above: n.width > c.width * 0.6}});""")
        expect(0 <= place['nav'] and place['navBottom'] <= place['height'], f'the side list scrolled out of view: {place}')
        # The chosen heading is shown at the top of the sections, not under the list.
        room = place['navBottom'] if place['above'] else 0
        expect(place['heading'] >= room - 2 and (place['heading'] < room + 120 or section == 'grants-title'),
               f'{section} is not shown at the top: {place}')
        if section == 'settings-catalog':
            app.screenshot('settings-side-list')
    own_first = app.js("""const own = document.querySelector('#settings-providers ~ section .custom-providers, .custom-providers');
        const builtIn = document.querySelector('ul.providers');
        return JSON.stringify(!!own && !!builtIn && !!(own.compareDocumentPosition(builtIn) & Node.DOCUMENT_POSITION_FOLLOWING));""")
    expect(own_first, 'the user\'s own providers are not above the built-in ones')
    lines = app.js("return JSON.stringify([...document.querySelectorAll('.custom-provider')].map((c) => "
                   "[...c.querySelectorAll('p')].filter((p) => /remove/i.test(p.textContent)).length))")
    expect(all(n == 1 for n in lines), f'a provider of one\'s own says twice how to change its key: {lines}')


def catalogue_unreachable(app, home):
    """A catalogue update whose hosts cannot be reached: each provider's outcome says so in words
    ("No connection to fal.ai."), its raw text under Details; in a wide window the table uses the
    page's width and the settings are walked by their side list beside them."""
    hosts = data_folder(home, 'system', 'catalog', 'hosts.json')
    with open(hosts) as f:
        kept = f.read()
    size = app.js('return JSON.stringify([innerWidth, innerHeight])')
    # The whole width of the display: the window moved to its left edge first.
    window = main_window(app)
    if window:
        subprocess.run(['xdotool', 'windowmove', window[0], '0', '0'], timeout=10)
    app.resize(1280, 1000)
    try:
        ids = list(json.loads(kept).keys())
        with open(hosts, 'w') as f:
            json.dump({i: 'http://127.0.0.1:1' for i in ids}, f)
        open_settings(app, 'settings-catalog')
        app.click('#catalog-update')
        app.wait(f"document.querySelectorAll('.catalog-sync-outcomes li').length === {len(ids)}", 'the outcome of every provider', 60)
        fal = ".catalog-sync-outcomes li[data-provider='fal-ai']"
        said = app.js(f"""const li = document.querySelector({json.dumps(fal)});
            return JSON.stringify({{kind: li.querySelector('.plain-error')?.dataset.kind, words: li.querySelector('.plain-error-words')?.textContent,
              raw: li.querySelector('.plain-error-details pre')?.textContent}});""")
        expect(said['kind'] == 'err.unreachable' and said['words'] == 'No connection to fal.ai.', f'the unreachable host in words: {said}')
        expect(said['raw'] and 'fal.ai fetch' in said['raw'], f'the raw text under Details: {said}')
        app.click(f'{fal} .plain-error-details summary')
        app.wait(f"document.querySelector({json.dumps(fal + ' .plain-error-details')}).open", 'the details of the failure')
        app.screenshot('catalogue-unreachable-in-words')
        width = app.js("""const t = document.querySelector('.catalog-table').getBoundingClientRect().width;
            const m = document.querySelector('.settings-main').getBoundingClientRect().width;
            return JSON.stringify({table: t, main: m, window: innerWidth});""")
        expect(width['table'] >= width['main'] - 2 and width['table'] > 700, f'the catalogue table does not use the width: {width}')
        shot(app, '.catalog-table', 'catalogue-wide', 'start')
        settings_side_list(app)
    finally:
        with open(hosts, 'w') as f:
            f.write(kept)
        app.resize(*size)
        if window:
            subprocess.run(['xdotool', 'windowmove', window[0], str(window[1]), str(window[2])], timeout=10)


def installer_unreachable(app, home):
    """An app install whose release server cannot be reached says so in words, the raw text under
    Details."""
    settings = data_folder(home, 'system', 'tessel_installer.json')
    with open(settings) as f:
        kept = f.read()
    try:
        with open(settings, 'w') as f:
            json.dump({**json.loads(kept), 'forge_origin': 'http://127.0.0.1:1'}, f)
        grid = "section[data-app-id='arttessel-launcher']"
        app.click('#nav-apps')
        app.click(f'{grid} .app-install')
        app.wait(f"document.querySelector({json.dumps(grid + ' .app-outcome .plain-error')})", 'the failed install', 60)
        said = app.js(f"""const e = document.querySelector({json.dumps(grid + ' .app-outcome .plain-error')});
            return JSON.stringify({{kind: e.dataset.kind, words: e.querySelector('.plain-error-words')?.textContent,
              raw: e.querySelector('pre')?.textContent}});""")
        expect(said['kind'] == 'err.unreachable' and said['words'].startswith('No connection to ') and said['raw'],
               f'the unreachable release server in words: {said}')
        app.screenshot('companion-install-unreachable')
    finally:
        with open(settings, 'w') as f:
            f.write(kept)


def german_side_list(app):
    """The settings' side list in German."""
    words = app.js("return JSON.stringify([...document.querySelectorAll('.settings-nav a')].map((a) => a.textContent))")
    expect('Profil' in words and 'Anbieter' in ' '.join(words), f'the side list in German: {words}')
    app.click(section_link('settings-catalog'))
    app.wait(f"document.querySelector({json.dumps(section_link('settings-catalog'))}).getAttribute('aria-current') === 'location'",
             'the catalogue marked in German')
    app.screenshot('settings-side-list-german')
    app.click(section_link('settings-profile'))
