// The mail client bridge in the window: the page's mail commands, and what Settings → Mail says
// of the client, the add-on and each agent's grants. Account names and addresses come from the
// mail client: they reach the page as text only.
import {call} from './api.js';
import {MAIL_PLUGIN} from './mail-tools.js';

export const mail = {
  status: () => call('thunderbird_status'),
  detect: () => call('thunderbird_detect'),
  launch: () => call('thunderbird_launch'),
  provision: () => call('thunderbird_provision'),
  accounts: () => call('thunderbird_accounts_state'),
  sharing: () => call('thunderbird_sharing'),
};

export const TIERS = ['read', 'write', 'full'];

// The state line of the client and its add-on: [text key, values].
export function clientLine(detect, status, provisioned) {
  if (!detect) return null;
  if (!detect.installed) return ['mail.not_installed', {}];
  if (status && status.connected) return ['mail.linked', {version: status.tb_version || '?'}];
  if (provisioned === 'disabled_by_client') return ['mail.disabled', {}];
  if (!detect.profile_path) return ['mail.no_profile', {}];
  if (!detect.extension_installed) return ['mail.not_provisioned', {}];
  return [detect.running ? 'mail.not_linked_running' : 'mail.not_linked', {version: detect.extension_version || '?'}];
}

// What a provisioning told: [text key, values].
export function provisionLine(outcome) {
  if (outcome === 'already_up_to_date') return ['mail.prov_up_to_date', {}];
  if (outcome === 'provisioned') return ['mail.prov_done', {}];
  if (outcome === 'disabled_by_client') return ['mail.disabled', {}];
  if (outcome && typeof outcome === 'object' && outcome.upgraded) return ['mail.prov_upgraded', {from: outcome.upgraded.from || '?'}];
  return null;
}

// The account the add-on reported, as one line: its name and first address.
export function accountLabel(account) {
  if (!account || typeof account !== 'object') return '';
  const ids = Array.isArray(account.identities) ? account.identities : [];
  const email = ids.length && ids[0] && typeof ids[0].email === 'string' ? ids[0].email : '';
  const name = typeof account.name === 'string' ? account.name : String(account.id ?? '');
  return email ? `${name} (${email})` : name;
}

// The tier an agent's mail binding grants on one account, or '' for none.
export function grantedTier(bindings, accountId) {
  const b = mailBinding(bindings);
  if (!b || b.enabled !== true) return '';
  const v = b.config && b.config.accounts ? b.config.accounts[accountId] : undefined;
  const tier = typeof v === 'string' ? v : (v && typeof v.tier === 'string' ? v.tier : '');
  return TIERS.includes(tier) ? tier : '';
}

function mailBinding(bindings) {
  const list = bindings && Array.isArray(bindings.bindings) ? bindings.bindings : [];
  return list.find((b) => b && b.plugin_id === MAIL_PLUGIN) || null;
}

// The bindings with one account's grant set ('' removes it). A grant turns the mail binding on;
// the other bindings and the binding's other settings stay as they are.
export function withGrant(bindings, accountId, tier) {
  const list = bindings && Array.isArray(bindings.bindings) ? bindings.bindings.slice() : [];
  let i = list.findIndex((b) => b && b.plugin_id === MAIL_PLUGIN);
  if (i < 0) {
    list.push({plugin_id: MAIL_PLUGIN, enabled: false, config: {}});
    i = list.length - 1;
  }
  const b = {...list[i], config: {...(list[i].config || {})}};
  const accounts = {...(b.config.accounts || {})};
  if (tier) accounts[accountId] = tier; else delete accounts[accountId];
  b.config.accounts = accounts;
  if (tier) b.enabled = true;
  list[i] = b;
  return {...(bindings || {}), bindings: list};
}
