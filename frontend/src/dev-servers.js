// The dev servers that programs in the terminals announced (an agent's front-end server printing
// its local address), as the back end lists them, kept up to date by its change events, and the
// opening of one in the user's browser.
import {signal} from '@preact/signals';
import {call, listen} from './api.js';
import {EVENTS} from './events.js';

export const devServers = signal([]);

let following = null;

// Reads the list once and follows its changes from then on (once per page).
export async function followDevServers(api = {list: () => call('list_dev_servers'), listen}) {
  if (!following) {
    following = api.listen(EVENTS.devServersChanged, (list) => { devServers.value = rows(list); });
  }
  devServers.value = rows(await api.list());
}

// Only entries with a local http(s) address are shown: the list comes from programs' output.
function rows(list) {
  return (Array.isArray(list) ? list : []).filter((s) => s && typeof s.url === 'string' && /^https?:\/\//.test(s.url));
}

const openApi = {
  options: () => call('desktop_url_open_options'),
  openWith: (url, appId) => call('desktop_open_url_with', {url, appId}),
  copy: (text) => navigator.clipboard.writeText(text),
};

// Opens a dev server's address in the user's default browser; without one, the address is copied
// for the user to paste. Resolves 'opened' or 'copied'; a failure of either rejects.
export async function openDevServer(url, api = openApi) {
  const options = await api.options();
  const browser = options && options.default && typeof options.default.app_id === 'string' ? options.default.app_id : null;
  if (!browser) {
    await api.copy(url);
    return 'copied';
  }
  await api.openWith(url, browser);
  return 'opened';
}

// For tests.
export function forgetDevServers() {
  if (typeof following === 'function') following();
  following = null;
  devServers.value = [];
}
