// The tiling bridge for desktop shells 43 and 44 (their extension format: an init() that returns
// the extension). Written by Quillmere when it installs the extension; the bridge follows.
const {Gio, GLib, Meta, Shell} = imports.gi;

/* @BRIDGE@ */

function init() {
  return makeTilingBridge({Gio, GLib, Meta, Shell}, () => global);
}
