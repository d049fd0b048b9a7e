"""Road steps of the windows settings and the hub's start size, called from ui_e2e.py.

The hub opens at the onboarding wizard's size (1248 by 900 on this display's scale 1). Settings ->
Windows: the auto-arrange switch stored in the window-layout preferences and kept after the page
is left and opened again; the tiling extension's state in words (this display runs no desktop
with an extension manager, so it says so and offers no switch); the section in German.
"""
import time

from road_kit import expect, invoke, open_settings, scroll_into_view


def wizard_size(app):
    """At the first-run screen, before the road changes the window's size.

    The first-run screen paints before the boot's later steps run, and the step that gives the
    hub its native size runs among them: the window reaches the wizard's size a little after the
    screen shows, so the size is awaited rather than read once.
    """
    deadline = time.time() + 30
    while True:
        size = invoke(app, 'plugin:window|inner_size')
        if size == {'width': 1248, 'height': 900}:
            return
        expect(time.time() < deadline, f'the onboarding wizard is not at its start size: {size}')
        time.sleep(0.1)


def windows_settings(app):
    open_settings(app, 'settings-windows')
    app.wait("document.querySelector('#windows-extension')?.dataset.phase", 'the tiling extension state', 30)
    line = app.js("return JSON.stringify(document.querySelector('#windows-extension').textContent)")
    expect(line == 'This desktop offers no extension manager: windows are not arranged.',
           f'the extension state on a desktop without an extension manager: {line}')
    expect(app.js("return JSON.stringify(!!document.querySelector('#windows-extension-enable'))") is False,
           'a switch for an extension this desktop cannot load')
    expect(app.js("return JSON.stringify(document.querySelector('#windows-arrange').disabled)") is True,
           'arranging offered without the extension')
    app.wait("document.querySelector('#windows-auto')?.checked === true && !document.querySelector('#windows-auto').disabled",
             'auto-arrange on by default')
    app.click('#windows-auto')
    app.wait("document.querySelector('#windows-auto').checked === false", 'auto-arrange switched off')
    layout = invoke(app, 'get_window_layout')
    expect(layout.get('auto_arrange_children') is False and layout.get('restore_windows_on_boot') is True,
           f'the stored window layout after switching auto-arrange off: {layout}')
    app.screenshot('settings-windows')
    # Left and opened again, the section shows what is stored.
    app.click('#nav-files')
    open_settings(app, 'settings-windows')
    app.wait("document.querySelector('#windows-auto') && !document.querySelector('#windows-auto').disabled",
             'the windows section again')
    expect(app.js("return JSON.stringify(document.querySelector('#windows-auto').checked)") is False,
           'auto-arrange shown on again after it was switched off')
    app.click('#windows-auto')
    app.wait("document.querySelector('#windows-auto').checked === true", 'auto-arrange switched on again')


def german_section(app):
    # The side list was driven in English; here the section is only brought into view.
    scroll_into_view(app, '#settings-windows', 'start')
    app.wait("document.querySelector('#windows-extension')?.dataset.phase", 'the tiling extension state in German', 30)
    words = app.js("return JSON.stringify([document.querySelector('#settings-windows').textContent, "
                   "document.querySelector('#windows-extension').textContent])")
    expect(words == ['Fenster', 'Dieser Desktop bietet keine Erweiterungsverwaltung: Fenster werden nicht angeordnet.'],
           f'the windows section in German: {words}')
    app.screenshot('settings-windows-german')
