// Settings → Windows as the page uses it: whether new windows are arranged beside the hub (the
// window-layout preference the tiling supervisor reads), the tiling extension's state with its
// switch, and arranging the windows now. Also the pure helpers: what the extension's state means
// for the user, and the preference record with one flag changed.
import {call} from './api.js';

export const tiling = {
  layout: () => call('get_window_layout'),
  saveLayout: (prefs) => call('save_window_layout', {prefs}),
  extensionState: () => call('tiling_extension_state'),
  setExtensionEnabled: (enabled) => call('tiling_extension_set_enabled', {enabled: !!enabled}),
  arrangeNow: () => call('tiling_apply_default', {hubSide: 'third-right', animate: true}),
};

// The extension's state as [text key, what the user can do]: 'enable' (installed but switched
// off: switched on live), 'install' (not installed: the program's own is installed and switched
// on), 'logout' (on disk but not yet seen by this session), 'none'.
export function extensionLine(state) {
  if (!state) return null;
  switch (state.phase) {
    case 'linked': return ['win.ext_linked', 'none'];
    case 'disabled': return ['win.ext_disabled', 'enable'];
    case 'missing':
      return String(state.detail || '').includes('never scanned') ? ['win.ext_logout', 'logout'] : ['win.ext_missing', 'install'];
    default:
      return state.enabled ? ['win.ext_silent', 'none'] : ['win.ext_unavailable', 'none'];
  }
}

// The stored preferences with auto-arrange set, every other field kept as it was.
export function withAutoArrange(prefs, on) {
  return {...(prefs || {}), auto_arrange_children: !!on};
}
