// The tiling bridge inside the desktop shell: owns org.quillmere.ShellTiling on the session bus and
// lists the shell's windows with their frame rectangles, moves and resizes one, raises and focuses
// one, tells which one has the focus, gives the work area of the monitor under a point, and announces each window the shell
// begins to manage once it is shown (so its class and title are set). Window ids are the shell's
// stable sequence numbers, which grow with each new window. This file imports nothing: the
// extension's entry file of each shell generation hands it the shell's modules.
function makeTilingBridge(gi, shellGlobal) {
  const {Gio, GLib, Meta, Shell} = gi;
  const NAME = 'org.quillmere.ShellTiling';
  const PATH = '/org/quillmere/ShellTiling';
  const VERSION = '0.6.0';
  const XML = `<node><interface name="${NAME}">
    <method name="MoveWindow"><arg type="s" direction="in"/><arg type="i" direction="in"/><arg type="i" direction="in"/>
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="b" direction="in"/><arg type="b" direction="out"/></method>
    <method name="ListWindows"><arg type="a(ssssuiiiii)" direction="out"/></method>
    <method name="WorkAreaAt"><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="i" direction="out"/>
      <arg type="i" direction="out"/><arg type="i" direction="out"/><arg type="i" direction="out"/></method>
    <method name="ActivateWindow"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
    <method name="FocusedWindow"><arg type="s" direction="out"/></method>
    <method name="Version"><arg type="s" direction="out"/></method>
    <signal name="WindowOpened"><arg type="s"/><arg type="s"/><arg type="s"/><arg type="s"/><arg type="u"/><arg type="i"/></signal>
  </interface></node>`;

  const int32 = (v) => {
    const n = Math.trunc(Number(v));
    return Number.isFinite(n) ? Math.max(-2147483648, Math.min(2147483647, n)) : 0;
  };
  const uint32 = (v) => {
    const n = Math.trunc(Number(v));
    return Number.isFinite(n) && n > 0 ? Math.min(4294967295, n) : 0;
  };
  const text = (v) => (typeof v === 'string' ? v : '');
  const idOf = (w) => String(w.get_stable_sequence());
  const appIdOf = (w) => {
    const app = Shell.WindowTracker.get_default().get_window_app(w);
    return app ? text(app.get_id()) : '';
  };
  const managed = () => shellGlobal().get_window_actors().map((a) => a.get_meta_window()).filter((w) => !!w);
  const find = (id) => managed().find((w) => idOf(w) === id) || null;

  const impl = {
    MoveWindow(id, x, y, width, height, _animate) {
      const w = find(id);
      if (!w || width <= 0 || height <= 0) return false;
      if (w.get_maximized()) w.unmaximize(Meta.MaximizeFlags.BOTH);
      w.move_resize_frame(true, x, y, width, height);
      return true;
    },
    ListWindows() {
      return managed().map((w) => {
        const r = w.get_frame_rect();
        return [idOf(w), text(w.get_wm_class()), appIdOf(w), text(w.get_title()), uint32(w.get_pid()),
          int32(r.x), int32(r.y), int32(r.width), int32(r.height), int32(w.get_window_type())];
      });
    },
    WorkAreaAt(x, y) {
      const g = shellGlobal();
      const display = g.display;
      let monitor = -1;
      for (let i = 0; i < display.get_n_monitors() && monitor < 0; i++) {
        const m = display.get_monitor_geometry(i);
        if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) monitor = i;
      }
      if (monitor < 0) monitor = display.get_primary_monitor();
      const area = g.workspace_manager.get_active_workspace().get_work_area_for_monitor(monitor);
      return [int32(area.x), int32(area.y), int32(area.width), int32(area.height)];
    },
    ActivateWindow(id) {
      const w = find(id);
      if (!w) return false;
      w.activate(shellGlobal().get_current_time());
      return true;
    },
    // The id of the window that has the keyboard focus; empty when none has.
    FocusedWindow() {
      const w = shellGlobal().display.focus_window;
      return w ? idOf(w) : '';
    },
    Version() {
      return VERSION;
    },
  };

  let exported = null;
  let owner = 0;
  let created = 0;
  const pending = new Map();  // window -> its 'shown' handler, until it is shown or the bridge stops

  const announce = (w) => {
    if (!exported) return;
    exported.emit_signal('WindowOpened', new GLib.Variant('(ssssui)', [idOf(w), text(w.get_wm_class()), appIdOf(w),
      text(w.get_title()), uint32(w.get_pid()), int32(w.get_window_type())]));
  };
  const onCreated = (_display, w) => {
    const handler = w.connect('shown', () => {
      w.disconnect(handler);
      pending.delete(w);
      announce(w);
    });
    pending.set(w, handler);
  };

  return {
    enable() {
      exported = Gio.DBusExportedObject.wrapJSObject(XML, impl);
      exported.export(Gio.DBus.session, PATH);
      owner = Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, null, null, null);
      created = shellGlobal().display.connect('window-created', onCreated);
    },
    disable() {
      if (created) shellGlobal().display.disconnect(created);
      created = 0;
      for (const [w, handler] of pending) w.disconnect(handler);
      pending.clear();
      if (owner) Gio.bus_unown_name(owner);
      owner = 0;
      if (exported) exported.unexport();
      exported = null;
    },
  };
}
