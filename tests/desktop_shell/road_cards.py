"""Road steps of the cards an agent's card tools put in the chat, called from ui_e2e.py in the
files chat (bound to Alpha's folder, a git repository, with the editor plugin on), after the
forges' tokens were added in Settings.

A release proposed by the agent: its card lists the artefact from the chat's folder and nothing
reaches the forge until the user publishes; then the release is created at the forge stand-in
with the default GitHub token, the file's bytes are uploaded, the card shows the release's link,
and the outcome is kept with the chat. An identity proposed for the project: "For this project"
writes it into the repository's own settings. A workflow project made in the chat's folder once
approved. An SSH key proposed by the agent, declined: no key is made. Last, the cards in German.
"""
import json
import os
import subprocess

from road_kit import expect, shot


RELEASE_URL = 'https://github.com/road-ada/alpha/releases/tag/v1.0'
LAST = '.message-list > li:last-child'


def ask_agent(app, tool, args):
    app.type_into('#composer', f'companion road {tool} ' + json.dumps(args, separators=(',', ':')))
    app.key('Return')
    app.wait(f"!document.querySelector('.stream-slot') && document.querySelector({json.dumps(LAST + ' .proposal-card')})",
             f'the answer with the card of {tool}', 60)


def stored_card(app, session, field):
    """The card of the chat's newest answer that carries `field`, as the session store holds it."""
    return json.loads(app.js(f"""const page = await window.quillmere.invoke('load_chat_session_page',
        {{req: {{session_id: {json.dumps(session)}, offset: 0, limit: 50, tail: true}}}});
        const list = (page.data || page).messages.filter((m) => Array.isArray(m[{json.dumps(field)}]));
        return JSON.stringify(JSON.stringify(list.length ? list[list.length - 1][{json.dumps(field)}][0] : null));"""))


def cards_road(app, home, workspace_folder, forge):
    session = 'file-road'
    releases = []

    def on_post(path, headers, body):
        releases.append((path, headers.get('Authorization') or '', body))
        if path == '/repos/road-ada/alpha/releases':
            return 201, {'id': 42, 'html_url': RELEASE_URL, 'tag_name': json.loads(body)['tag_name']}
        if path == '/repos/road-ada/alpha/releases/42/assets?name=notes.txt':
            return 201, {'id': 7, 'name': 'notes.txt', 'size': len(body)}
        return 404, {'message': 'Not Found'}

    forge.on_post = on_post
    try:
        ask_agent(app, 'forge_create_release', {'forge': 'github', 'owner': 'road-ada', 'repo': 'alpha', 'tag': 'v1.0',
                                                'title': 'First release', 'body': 'The first notes.',
                                                'artifacts': ['notes.txt']})
        card = f"{LAST} .proposal-card[data-card='forge_release']"
        app.wait(f"document.querySelector({json.dumps(card)})?.dataset.status === 'proposed' && "
                 f"[...document.querySelectorAll({json.dumps(card + ' .card-file')})].map((li) => li.textContent).join() === 'notes.txt'",
                 'the release card listing its artefact, waiting for the user')
        words = app.js(f"return JSON.stringify(document.querySelector({json.dumps(card)}).innerText)")
        expect('api.github.com' in words and workspace_folder in words, f'the card names the host and the folder: {words!r}')
        expect(releases == [], f'the forge was asked before the user published: {releases}')
        shot(app, card, 'card-release-proposed')
        app.click(card + ' .card-approve')
        app.wait(f"document.querySelector({json.dumps(card)})?.dataset.status === 'done' && "
                 f"document.querySelector({json.dumps(card + ' .card-release-link')})?.textContent === {json.dumps(RELEASE_URL)}",
                 "the release's link on its card", 60)
        expect([p for p, _, _ in releases] == ['/repos/road-ada/alpha/releases',
                                              '/repos/road-ada/alpha/releases/42/assets?name=notes.txt'],
               f'the creation and the upload at the forge: {[p for p, _, _ in releases]}')
        expect(all(auth == 'token ghp_laptoptoken99' for _, auth, _ in releases),
               f'the default GitHub token authorised both: {[a for _, a, _ in releases]}')
        created = json.loads(releases[0][2])
        expect(created['tag_name'] == 'v1.0' and created['name'] == 'First release' and created['body'] == 'The first notes.',
               f'the release as proposed: {created}')
        with open(os.path.join(workspace_folder, 'notes.txt'), 'rb') as f:
            expect(releases[1][2] == f.read(), 'the uploaded bytes are not the artefact\'s')
        kept = stored_card(app, session, 'forge_release')
        expect(kept and kept['status'] == 'done' and kept['outcome'] == {'release_url': RELEASE_URL},
               f'the published card kept with the chat: {kept}')
        page = app.js('return JSON.stringify(document.documentElement.outerHTML)')
        expect('ghp_laptoptoken99' not in page, 'the token is in the page')
        app.screenshot('card-release-published')
    finally:
        forge.on_post = None

    # The identity made in Settings → Git, proposed for this project.
    identity = json.loads(app.js("""const list = await window.quillmere.invoke('git_identities_list');
        return JSON.stringify(JSON.stringify(list.find((i) => i.label === 'Road work')));"""))
    expect(identity and identity['email'] == 'road@example.invalid', f'the identity of Settings → Git: {identity}')
    ask_agent(app, 'git_identity_propose', {'identity_id': identity['id'], 'remote': 'origin',
                                            'reason': 'The project is published under the work account.'})
    card = f"{LAST} .proposal-card[data-card='git_identity']"
    app.wait(f"document.querySelector({json.dumps(card)})?.textContent.includes('road@example.invalid')", 'the identity card')
    shot(app, card, 'card-identity-proposed')
    app.click(card + ' .card-project')
    app.wait(f"document.querySelector({json.dumps(card)})?.dataset.status === 'done'", 'the identity applied to the project', 30)
    email = subprocess.run(['git', 'config', '--local', 'user.email'], cwd=workspace_folder, capture_output=True, text=True,
                           timeout=30).stdout.strip()
    expect(email == 'road@example.invalid', f"the repository's own user.email: {email!r}")
    expect(stored_card(app, session, 'git_identity')['outcome']['choice'] == 'project', 'the decision kept with the chat')

    # A workflow project inside the chat's folder, made once approved.
    ask_agent(app, 'propose_workflow_project', {'display_name': 'Lighthouse', 'project_filename': 'lighthouse'})
    card = f"{LAST} .proposal-card[data-card='workflow_proposal']"
    context = os.path.join(workspace_folder, 'lighthouse', 'workflow', 'lighthouse.md')
    app.wait(f"document.querySelector({json.dumps(card + ' .card-tree')})?.textContent.startsWith({json.dumps(workspace_folder + '/lighthouse/')})",
             'the workflow card with the folders it makes')
    expect(not os.path.exists(os.path.join(workspace_folder, 'lighthouse')), 'the project was made before the user approved it')
    app.click(card + ' .card-approve')
    app.wait(f"document.querySelector({json.dumps(card)})?.dataset.status === 'done'", 'the workflow project made', 30)
    with open(context, encoding='utf-8') as f:
        expect(f.readline() == '# Lighthouse \u2014 Project Context\n', 'the project context file')
    expect(os.path.isdir(os.path.join(workspace_folder, 'lighthouse', 'repo')), 'the repository folder')
    shot(app, card, 'card-workflow-made')

    # An SSH key proposed and declined: nothing is made.
    ask_agent(app, 'ssh_setup', {'label': 'Card Key', 'alias': 'cardforge', 'host': 'no-such-host.invalid'})
    card = f"{LAST} .proposal-card[data-card='ssh_setup']"
    app.wait(f"document.querySelector({json.dumps(card + ' .card-passphrase')})", 'the SSH card with its passphrase field')
    app.screenshot('card-ssh-proposed')
    app.click(card + ' .card-decline')
    app.wait(f"document.querySelector({json.dumps(card)})?.dataset.status === 'declined'", 'the SSH card declined', 30)
    expect(not os.path.exists(os.path.join(home, '.ssh', 'id_ed25519_quillmere_card-key')), 'a declined key was made')
    expect(stored_card(app, session, 'ssh_setup')['status'] == 'declined', 'the declined card kept with the chat')


def german_cards(app):
    """The files chat's cards in German (the chat is open)."""
    release = ".proposal-card[data-card='forge_release']"
    app.wait(f"document.querySelector({json.dumps(release)})?.textContent.includes('Veröffentlicht:') && "
             "document.querySelector(\".proposal-card[data-card='ssh_setup']\")?.textContent.includes('Von Ihnen abgelehnt')",
             'the cards in German')
    shot(app, release, 'cards-german')
