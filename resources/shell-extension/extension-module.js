// The tiling bridge for desktop shells 45 and later (their extension format: an ES module whose
// default export is the extension). Written by Quillmere when it installs the extension; the
// bridge follows.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

/* @BRIDGE@ */

export default class QuillmereTilingBridge extends Extension {
  enable() {
    this._bridge = makeTilingBridge({Gio, GLib, Meta, Shell}, () => global);
    this._bridge.enable();
  }

  disable() {
    if (this._bridge) this._bridge.disable();
    this._bridge = null;
  }
}
