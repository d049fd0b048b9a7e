"""Road steps of the Files page and of Settings → Focus, called from ui_e2e.py.

The data folder browsed from its tree and its list (the program's folders marked and kept), the
files an agent received with the scanner's verdict in words and its reasons, a picture's
thumbnail, a file imported from the computer (a second import asks before it replaces), renamed,
copied and moved into another folder and deleted after a confirmation; the focus text of the code
editor shown built in, saved as the user's own and reset. Both screens are checked in German too.
"""
import json
import os

from road_kit import data_folder, expect, open_settings, rgb_png


def gradient_png(width, height):
    """A small RGB picture with a gradient."""
    return rgb_png(width, height, lambda x, y: bytes((x * 255 // width, y * 255 // height, 128)))


def row(name):
    return f"document.querySelector('#files-list tr[data-name={json.dumps(name)}]')"


def open_folder(app, name):
    """Opens a folder of the list by its name, as a user clicks it."""
    app.click(f"#files-list tr[data-name={json.dumps(name)}] .folder-open")
    app.wait(f"[...document.querySelectorAll('.crumbs button')].at(-1)?.textContent === {json.dumps(name)} && "
             "document.querySelector('#files-list, #files-empty')", f'the folder {name} listed')


def files_road(app, home):
    """The Files page on Veska's received files, then the changes at the top of the data folder."""
    received = data_folder(home, 'agents', 'veska', 'Files', 'Received')
    expect(os.path.isdir(received), f'the agent has no received folder: {received}')
    with open(os.path.join(received, 'invoice.pdf'), 'wb') as f:
        f.write(b'MZ\x90\x00\x03 a program that calls itself a document')
    with open(os.path.join(received, 'holiday.png'), 'wb') as f:
        f.write(gradient_png(240, 160))
    with open(os.path.join(received, 'minutes.txt'), 'w') as f:
        f.write('Minutes of the garden committee.\n')
    outside = os.path.join(home, 'Documents', 'report.txt')
    with open(outside, 'w') as f:
        f.write('first version\n')

    app.click('#nav-files')
    app.wait("document.querySelector('.files-tree [role=treeitem]') && document.querySelector('#files-list')", 'the Files page')
    # The tree holds the data folder's folders; the list shows sizes and dates.
    open_folder(app, 'agents')
    open_folder(app, 'veska')
    marks = app.js("return JSON.stringify(Object.fromEntries([...document.querySelectorAll('#files-list tr[data-name]')]"
                   ".map((r) => [r.dataset.name, [!!r.querySelector('.canon-mark'), !!r.querySelector('.file-rename')]])))")
    for name in ('IDENTITY', 'Files', 'References'):
        expect(marks.get(name) == [True, False], f'{name} is not marked as the program\'s and kept: {marks}')
    # The program's folders cannot be moved or deleted even when chosen.
    app.click(f"#files-list tr[data-name='IDENTITY'] input[type=checkbox]")
    app.wait("document.querySelector('#files-move').disabled && document.querySelector('#files-delete').disabled && "
             "!document.querySelector('#files-copy').disabled", 'move and delete refused for a program folder')
    app.click(f"#files-list tr[data-name='IDENTITY'] input[type=checkbox]")
    open_folder(app, 'Files')
    open_folder(app, 'Received')
    app.wait(f"{row('invoice.pdf')}?.querySelector('.scan') && {row('minutes.txt')}?.querySelector('.scan')",
             'the scanner\'s verdicts on the received files')
    verdicts = app.js("""return JSON.stringify(Object.fromEntries([...document.querySelectorAll('#files-list tr[data-name]')].map((r) =>
        [r.dataset.name, {verdict: r.querySelector('.scan')?.dataset.verdict, words: r.querySelector('.scan strong')?.textContent,
          reasons: [...r.querySelectorAll('.scan-reasons li')].map((li) => li.textContent),
          size: r.querySelector('.file-size').textContent, date: r.querySelector('.file-date').textContent}])))""")
    invoice = verdicts.get('invoice.pdf', {})
    expect(invoice.get('verdict') == 'dangerous' and invoice.get('words') == 'Dangerous: do not open or run it' and
           any('executable disguise' in r and 'document' in r for r in invoice.get('reasons', [])),
           f'the disguised program is not called dangerous with its reason: {invoice}')
    minutes = verdicts.get('minutes.txt', {})
    expect(minutes.get('verdict') == 'clean' and minutes.get('words') == 'No known dangerous pattern found',
           f'the plain text file: {minutes}')
    expect(minutes.get('size') == '33\u00a0B' and minutes.get('date') not in ('', '—'), f'the size and date of a file: {minutes}')
    expect('not a virus scan' in app.js("return JSON.stringify(document.querySelector('#files-scan-note')?.textContent)"),
           'the page does not say what the scan is')
    # The picture's thumbnail: a real picture from the cache, downscaled to the list's width.
    app.wait(f"{row('holiday.png')}?.querySelector('img.file-thumb')?.complete && "
             f"{row('holiday.png')}.querySelector('img.file-thumb').naturalWidth > 0", 'the picture\'s thumbnail', 30)
    size = app.js(f"const i = {row('holiday.png')}.querySelector('img.file-thumb'); return JSON.stringify([i.naturalWidth, i.naturalHeight])")
    expect(size == [96, 64], f'the thumbnail is not the picture downscaled to 96 px wide: {size}')
    app.screenshot('files-received-verdicts')

    # At the top of the data folder: import from the computer, then again (the question), rename,
    # copy and move into another folder, delete with a confirmation.
    app.click('.crumbs li:first-child button')
    app.wait("document.querySelector('#files-list tr[data-name=agents]')", 'the data folder listed')
    # The folders that hold the agents and the account are kept as the program's too.
    kept = app.js("return JSON.stringify(['agents', 'user'].map((n) => { const r = document.querySelector(`#files-list tr[data-name=${n}]`); "
                  "return [n, !!r?.querySelector('.canon-mark'), !!r?.querySelector('.file-rename')]; }))")
    expect(kept == [['agents', True, False], ['user', True, False]], f'the agents and user folders are not kept: {kept}')
    app.click('#files-import')
    app.choose_file('Import a file', outside)
    app.wait(f"document.querySelector('#files-status')?.textContent === 'Imported report.txt.' && {row('report.txt')}",
             'the imported file listed')
    with open(outside, 'w') as f:
        f.write('second version, longer\n')
    app.click('#files-import')
    app.choose_file('Import a file', outside)
    app.wait("document.querySelector('.dialog')?.textContent.includes('“report.txt” is already in this folder')",
             'the question before replacing a file')
    app.screenshot('files-replace-question')
    app.click('.dialog .danger')
    app.wait("!document.querySelector('.dialog') && document.querySelector('#files-status')?.textContent === 'Imported report.txt.'",
             'the file replaced')
    with open(data_folder(home, 'report.txt')) as f:
        expect(f.read() == 'second version, longer\n', 'the import did not replace the file')

    app.click(f"#files-list tr[data-name='report.txt'] .file-rename")
    app.type_into('#files-rename-input', 'a/b')
    app.key('Return')
    app.wait("document.querySelector('.rename-form .error')?.textContent.includes('cannot contain /')", 'a path refused as a name')
    app.type_into('#files-rename-input', 'garden-report.txt')
    app.key('Return')
    app.wait(f"{row('garden-report.txt')} && !{row('report.txt')}", 'the renamed file')
    expect(os.path.isfile(data_folder(home, 'garden-report.txt')), 'the file was not renamed on disk')

    app.click(f"#files-list tr[data-name='garden-report.txt'] input[type=checkbox]")
    app.click('#files-copy')
    app.wait("document.querySelector('#files-held')?.textContent.includes('1 item(s) to copy')", 'the file held for copying')
    open_folder(app, 'agents')
    app.click('#files-put')
    app.wait(f"document.querySelector('#files-status')?.textContent === 'Copied 1 item(s).' && {row('garden-report.txt')}",
             'the copy in the agents folder')
    app.click(f"#files-list tr[data-name='garden-report.txt'] input[type=checkbox]")
    app.click('#files-move')
    app.click('.crumbs li:first-child button')
    app.wait("document.querySelector('#files-list tr[data-name=agents]')", 'the data folder listed again')
    app.wait("document.querySelector('#files-put')", 'the move held')
    app.click('#files-put')
    app.wait("document.querySelector('.files-page .error')?.textContent.startsWith('Target already exists:')",
             'a move onto a taken name refused in words')
    app.click('.files-held button:not(.primary)')

    app.click(f"#files-list tr[data-name='garden-report.txt'] input[type=checkbox]")
    app.click('#files-delete')
    app.wait("document.querySelector('.dialog')?.textContent.includes('Delete 1 item(s) for good: garden-report.txt?')",
             'the confirmation before deleting')
    app.click('.dialog .danger')
    app.wait(f"document.querySelector('#files-status')?.textContent === 'Deleted 1 item(s).' && !{row('garden-report.txt')}",
             'the file deleted')
    expect(not os.path.exists(data_folder(home, 'garden-report.txt')) and
           os.path.isfile(data_folder(home, 'agents', 'garden-report.txt')),
           'the delete did not remove just the one file')
    # The tree follows: the agents folder opened in it shows Veska among its folders.
    app.click(".files-tree li[data-path$='/agents'] .tree-toggle")
    app.wait("[...document.querySelectorAll('.files-tree .tree-name')].some((b) => b.textContent === 'veska')", 'the tree opened')
    app.screenshot('files-data-folder')
    focus_road(app)


def focus_road(app):
    """Settings → Focus for the code editor: the built-in text, the user's own saved, reset again."""
    open_settings(app, 'settings-focus')
    app.wait("document.querySelector('#focus-text')?.dataset.source === 'default' && "
             "document.querySelector('#focus-text').value.includes('## Behavioral Focus: Code Editor')", 'the built-in focus text')
    app.screenshot('focus-built-in')
    app.type_into('#focus-text', 'Answer with code first, words after.')
    app.click('#focus-save')
    app.wait("document.querySelector('#focus-status')?.textContent.startsWith('Saved') && "
             "document.querySelector('#focus-text').dataset.source === 'custom'", 'the own focus text saved')
    stored = app.js("return JSON.stringify(await window.quillmere.invoke('app_focus_load', {appMode: 'thimraeditor'}))")
    expect(stored == 'Answer with code first, words after.', f'the focus text as stored: {stored!r}')
    app.screenshot('focus-own-text')
    app.click('#focus-reset')
    app.wait("document.querySelector('.dialog')?.textContent.includes('Remove your own focus text for Code editor?')",
             'the question before the reset')
    app.click('.dialog .danger')
    app.wait("document.querySelector('#focus-text')?.dataset.source === 'default' && "
             "document.querySelector('#focus-text').value.includes('## Behavioral Focus') && "
             "document.querySelector('#focus-reset').disabled", 'the built-in text again after the reset')
    stored = app.js("return JSON.stringify(await window.quillmere.invoke('app_focus_load', {appMode: 'thimraeditor'}))")
    expect(stored is None, f'the own focus text outlived the reset: {stored!r}')


def german(app):
    """Both screens in German: the Files page on the received files, and the focus settings."""
    app.click('#nav-files')
    app.wait("document.querySelector('#nav-files')?.textContent === 'Dateien' && document.querySelector('.files-tree')",
             'the Files page in German')
    open_folder(app, 'agents')
    open_folder(app, 'veska')
    open_folder(app, 'Files')
    open_folder(app, 'Received')
    app.wait(f"{row('invoice.pdf')}?.querySelector('.scan strong')?.textContent === 'Gefährlich: nicht öffnen oder ausführen'",
             'the verdict in German')
    words = app.js("return JSON.stringify([document.querySelector('#files-import').textContent, "
                   "[...document.querySelectorAll('.files-list th')].map((h) => h.textContent).join('|')])")
    expect(words[0] == 'Vom Computer importieren…' and 'Größe' in words[1] and 'Geändert' in words[1], f'the Files page in German: {words}')
    app.check_layout('files-german')
    open_settings(app, 'settings-focus')
    app.wait("document.querySelector('#settings-focus')?.textContent === 'Fokus' && "
             "document.querySelector('#focus-text-hint')?.textContent === 'Der eingebaute Text wird verwendet.'", 'the focus settings in German')
    wide = app.js("const f = document.querySelector('.focus-settings'); return JSON.stringify([f.scrollWidth, f.clientWidth])")
    expect(wide[0] <= wide[1] + 1, f'the focus settings are wider than their column in German: {wide}')
    app.screenshot('focus-german')
