// Runs the tiling extension's installed entry file (the 43/44 format) on the desktop shell's own
// script engine with the real Gio on the test's session bus, in place of the shell: its windows
// and monitors are stand-ins that keep what the bridge does to them (a window given "focused"
// has the focus until another is activated), and it owns the shell's bus name with a window list
// that refuses other programs, as the stock shell's does.
//   gjs extension_host.js <extension.js> '<windows JSON>'
// Standard input takes one command a line: {"open": {window}} maps a new window (created, then
// shown), {"disable": true} stops the extension, {"enable": true} starts it again. "ready" is
// printed once the extension is enabled.
const {Gio, GLib} = imports.gi;

const [entryPath, windowsJson] = ARGV;
// Lines to the test at once (print() is buffered on a pipe).
const stdout = new Gio.UnixOutputStream({fd: 1, close_fd: false});
const say = (line) => { stdout.write_all(new TextEncoder().encode(line + '\n'), null); stdout.flush(null); };
const decoder = new TextDecoder();
const source = decoder.decode(GLib.file_get_contents(entryPath)[1]);

function makeWindow(props) {
  const handlers = new Map();
  let next = 1;
  const w = {
    props: {...props},
    get_stable_sequence: () => w.props.seq,
    get_wm_class: () => w.props.wm_class,
    get_title: () => w.props.title,
    get_pid: () => w.props.pid,
    get_window_type: () => w.props.type,
    get_frame_rect: () => ({x: w.props.x, y: w.props.y, width: w.props.width, height: w.props.height}),
    get_maximized: () => (w.props.maximized ? 3 : 0),
    unmaximize: () => { w.props.maximized = false; },
    move_resize_frame: (_user, x, y, width, height) => Object.assign(w.props, {x, y, width, height}),
    activate: () => { w.props.activated = true; focused = w; },
    connect: (name, fn) => { const id = next++; handlers.set(id, [name, fn]); return id; },
    disconnect: (id) => handlers.delete(id),
    fire: (name) => { for (const [n, fn] of [...handlers.values()]) if (n === name) fn(w); },
  };
  return w;
}

const windows = JSON.parse(windowsJson).map(makeWindow);
let focused = windows.find((w) => w.props.focused) || null;
const displayHandlers = new Map();
let nextHandler = 1;
const monitors = [
  {geometry: {x: 0, y: 0, width: 1920, height: 1080}, work: {x: 0, y: 27, width: 1920, height: 1053}},
  {geometry: {x: -1920, y: 0, width: 1920, height: 1080}, work: {x: -1920, y: 0, width: 1920, height: 1080}},
];
const shell = {
  get_window_actors: () => windows.map((w) => ({get_meta_window: () => w})),
  get_current_time: () => 0,
  display: {
    connect: (name, fn) => { const id = nextHandler++; displayHandlers.set(id, [name, fn]); return id; },
    disconnect: (id) => displayHandlers.delete(id),
    get_n_monitors: () => monitors.length,
    get_monitor_geometry: (i) => monitors[i].geometry,
    get_primary_monitor: () => 0,
    get focus_window() { return focused && windows.includes(focused) ? focused : null; },
  },
  workspace_manager: {get_active_workspace: () => ({get_work_area_for_monitor: (i) => monitors[i].work})},
};
const Meta = {MaximizeFlags: {BOTH: 3}};
const Shell = {
  WindowTracker: {
    get_default: () => ({get_window_app: (w) => (w.props.app_id ? {get_id: () => w.props.app_id} : null)}),
  },
};

// The shell's own window list refuses other programs, as the stock shell does.
const INTROSPECT = `<node><interface name="org.gnome.Shell.Introspect">
  <method name="GetWindows"><arg type="a{ta{sv}}" direction="out"/></method></interface></node>`;
const introspect = Gio.DBusExportedObject.wrapJSObject(INTROSPECT, {
  GetWindowsAsync(_params, invocation) {
    invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied', 'App introspection not allowed');
  },
});
introspect.export(Gio.DBus.session, '/org/gnome/Shell/Introspect');
Gio.bus_own_name(Gio.BusType.SESSION, 'org.gnome.Shell', Gio.BusNameOwnerFlags.NONE, null, null, null);

// The entry file as the shell loads it: its imports.gi and global are the host's.
const init = new Function('imports', 'global', `${source}\nreturn init;`)({gi: {Gio, GLib, Meta, Shell}}, shell);
const extension = init();
extension.enable();
say('ready');

const loop = new GLib.MainLoop(null, false);
const input = new Gio.DataInputStream({base_stream: new Gio.UnixInputStream({fd: 0, close_fd: false})});
function readNext() {
  input.read_line_async(GLib.PRIORITY_DEFAULT, null, (stream, result) => {
    const [line] = stream.read_line_finish_utf8(result);
    if (line === null) { loop.quit(); return; }
    // A command that fails is answered in words, so the test fails instead of waiting.
    try {
      const command = JSON.parse(line);
      if (command.open) {
        const w = makeWindow(command.open);
        windows.push(w);
        for (const [name, fn] of [...displayHandlers.values()]) if (name === 'window-created') fn(shell.display, w);
        GLib.idle_add(GLib.PRIORITY_DEFAULT, () => { w.fire('shown'); return GLib.SOURCE_REMOVE; });
      }
      if (command.disable) extension.disable();
      if (command.enable) extension.enable();
      say('done');
    } catch (e) {
      say(`failed: ${e}`);
    }
    readNext();
  });
}
readNext();
loop.run();
