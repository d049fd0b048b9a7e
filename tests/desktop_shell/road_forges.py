"""Road steps of Settings → Forges, called from ui_e2e.py.

A GitHub token checked at the forge stand-in (its scopes and expiry shown, the token itself never
in the page) and stored in ~/.git-credentials, a token of a self-hosted instance refused without
its host and then filed under it, a second token set as its host's default, one removed after the
confirmation, and the section in German.
"""
import os
import subprocess

from road_kit import LoopbackServer, QuietHandler, choose, expect, scroll_into_view, shot


GITHUB_TOKEN = 'ghp_roadtoken1234'
SECOND_TOKEN = 'ghp_laptoptoken99'
GITEA_TOKEN = 'gitea-road-token-77'


class ForgeStandIn:
    """The GitHub API host and a Gitea instance (git.example) on one loopback HTTPS server with a
    certificate of the road's own; the program sends those hosts' requests here under the driver."""

    def __init__(self, home):
        owner = self
        self.asked = []
        # Answers POST requests (a release, its uploads) when a road step sets it:
        # on_post(path, headers, body) -> (status, JSON body).
        self.on_post = None
        self.cert = os.path.join(home, 'forge-host.pem')
        key = os.path.join(home, 'forge-host.key')
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', self.cert,
                        '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'],
                       check=True, capture_output=True, timeout=60)

        class Forge(QuietHandler):
            def do_GET(self):
                auth = self.headers.get('Authorization') or ''
                owner.asked.append((self.path, auth))
                if self.path == '/user' and auth.startswith('token ghp_'):
                    self.answer(200, {'login': 'road-ada', 'id': 7},
                                headers={'X-OAuth-Scopes': 'repo, workflow',
                                         'GitHub-Authentication-Token-Expiration': '2027-12-31 23:59:59 UTC'})
                elif self.path == '/api/v1/user' and auth == 'token ' + GITEA_TOKEN:
                    self.answer(200, {'id': 3, 'login': 'road-grace'})
                else:
                    self.answer(401, {'message': 'Bad credentials'})

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get('Content-Length') or 0))
                owner.asked.append((self.path, self.headers.get('Authorization') or ''))
                if owner.on_post is None:
                    return self.answer(404, {'message': 'Not Found'})
                self.answer(*owner.on_post(self.path, self.headers, body))

        self.http = LoopbackServer(Forge, (self.cert, key))
        base = self.http.url
        self.env = {'QUILLMERE_E2E_FORGE_HOSTS': f'api.github.com={base},uploads.github.com={base},git.example={base}',
                    'QUILLMERE_E2E_FORGE_CA': self.cert}


def add_token(app, forge, name, token, host='', account=''):
    choose(app, '#forge-f-forge', forge)
    app.type_into('#forge-f-name', name)
    app.type_into('#forge-f-token', token)
    if account:
        app.type_into('#forge-f-account', account)
    if host:
        app.type_into('#forge-f-host', host)
    app.click('.forge-add button[type=submit]')


def credential_lines(home):
    path = os.path.join(home, '.git-credentials')
    with open(path) as f:
        return f.read().splitlines(), oct(os.stat(path).st_mode & 0o777)


def forge_settings(app, home):
    scroll_into_view(app, '#settings-forges', 'start')
    add_token(app, 'github', 'road ci', GITHUB_TOKEN)
    app.wait("document.querySelector('.forge-token[data-name=\"road ci\"]')", 'the GitHub token listed')
    row = app.js("return JSON.stringify(document.querySelector('.forge-token[data-name=\"road ci\"]').innerText)")
    expect('repo, workflow' in row and '2027-12-31' in row and 'can write' in row and 'road-ada' in row,
           f'the token row with its scopes, expiry and account: {row!r}')
    page = app.js('return JSON.stringify(document.documentElement.outerHTML + document.body.innerText)')
    expect(GITHUB_TOKEN not in page, 'the token is shown in the page')
    lines, mode = credential_lines(home)
    expect(f'https://road-ada:{GITHUB_TOKEN}@api.github.com/' in lines, f'the token in git\'s credential file: {lines}')
    expect(mode == '0o600', f'the credential file is owner-only: {mode}')
    shot(app, '.forge-group', 'forges-token-added')

    # A self-hosted instance's token needs the instance, and is sent there only.
    add_token(app, 'gitea', 'home server', GITEA_TOKEN)
    app.wait("document.querySelector('.forge-add .error')?.textContent.includes('needs its host')",
             'the refusal of a self-hosted token without its host')
    app.type_into('#forge-f-host', 'git.example')
    app.click('.forge-add button[type=submit]')
    app.wait("document.querySelector('.forge-token[data-forge=\"gitea\"][data-name=\"home server\"]')",
             'the Gitea token listed')
    lines, _ = credential_lines(home)
    expect(f'https://road-grace:{GITEA_TOKEN}@git.example/' in lines, f'the Gitea token under its host: {lines}')
    gitea_asks = [path for path, auth in app_asked(app) if auth == 'token ' + GITEA_TOKEN]
    expect(gitea_asks == ['/api/v1/user'], f'the Gitea token went only to its instance: {gitea_asks}')

    # A second GitHub token (of another account: one account holds one token per host) made the
    # default: git then finds it first.
    add_token(app, 'github', 'laptop', SECOND_TOKEN, account='road-bob')
    app.wait("document.querySelector('.forge-token[data-name=\"laptop\"]')", 'the second token listed')
    app.click("[data-name='laptop'] .row button:first-child")
    app.wait("document.querySelector('.forge-token[data-name=\"laptop\"] [data-default=\"true\"]')",
             'the second token as the default')
    lines, _ = credential_lines(home)
    github = [line for line in lines if line.endswith('@api.github.com/')]
    expect(len(github) == 2 and SECOND_TOKEN in github[0], f'the default first among its host\'s lines: {github}')
    shot(app, '.forge-group', 'forges-default')

    app.click_text("[data-name='road ci'] .row button", 'Remove')
    app.wait("document.querySelector('.dialog')?.textContent.includes('road ci')", 'the removal asked first')
    app.click('.dialog button.danger')
    app.wait("!document.querySelector('.forge-token[data-name=\"road ci\"]')", 'the token removed')
    lines, _ = credential_lines(home)
    expect(not any(GITHUB_TOKEN in line for line in lines), f'the removed token left the file: {lines}')
    # Typing goes on as before once the token's field has had the focus.
    app.type_into('#forge-f-name', 'Gießkanne')
    app.type_into('#forge-f-name', '')


def app_asked(app):
    return app.forge_stand_in.asked


def german_forges(app):
    scroll_into_view(app, '#settings-forges', 'start')
    words = app.js("return JSON.stringify(document.querySelector('.forge-settings').innerText)")
    expect('Token hinzufügen' in words and 'Als Standard setzen' in words, f'the forges section in German: {words[:300]}')
    app.screenshot('forges-german')
