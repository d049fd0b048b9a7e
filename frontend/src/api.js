// The one typed layer between the screens and the shell's bridge (window.quillmere). Every
// command goes through `call`, so every failure reaches the screens as an Error with a readable
// message: a CommandError carries the command's own error value unchanged; a TransportError says
// that the call never got an answer from the back end.
import {backendText} from './i18n.js';

export class CommandError extends Error {
  constructor(command, value) {
    super(describeError(value));
    this.name = 'CommandError';
    this.command = command;
    this.value = value;
  }
}

export class TransportError extends Error {
  constructor(command, cause) {
    super(`The program did not answer "${command}": ${cause && cause.message ? cause.message : String(cause)}`);
    this.name = 'TransportError';
    this.command = command;
  }
}

// A readable text for any error value a command can give: a message key of the back end's
// catalogue (in the interface language), a plain text, an envelope ({error: {code, message}}), a
// {code, message} body or, last, the value as JSON.
export function describeError(value) {
  if (value === null || value === undefined) return 'Unknown error';
  if (typeof value === 'string') return backendText(value) ?? value;
  if (typeof value === 'object') {
    if (typeof value.message === 'string' && value.message) return value.message;
    if (value.error) return describeError(value.error);
  }
  try { return JSON.stringify(value); } catch { return String(value); }
}

function bridge() {
  const q = typeof window !== 'undefined' ? window.quillmere : undefined;
  if (!q) throw new TransportError('bridge', new Error('the page has no bridge to the program'));
  return q;
}

// Runs one command. A bridge that already rejects with Error objects marks a transport failure
// with `transport: true` and a command's value with `value`; a bare value is a command's error.
export async function call(name, args = {}, {signal} = {}) {
  const q = bridge();
  try {
    return await q.invoke(name, args, signal ? {signal} : undefined);
  } catch (e) {
    if (e instanceof CommandError || e instanceof TransportError) throw e;
    if (e instanceof Error) {
      if (e.name === 'AbortError') throw e;
      if ('value' in e) throw new CommandError(name, e.value);
      throw new TransportError(name, e);
    }
    throw new CommandError(name, e);
  }
}

export function listen(event, handler) {
  return bridge().listen(event, handler);
}

export function channel(onMessage) {
  const q = bridge();
  return new q.Channel(onMessage);
}

// Commands grouped by what they are about; each returns the command's result as it comes.
export const account = {
  isCreated: () => call('is_account_created'),
  isOnboardingComplete: () => call('is_onboarding_complete'),
  isUnlocked: () => call('is_session_unlocked'),
  loginInfo: () => call('get_login_info'),
  login: (password) => call('login', {password}),
  logout: () => call('logout'),
  completeOnboarding: (input) => call('complete_onboarding', {input}),
  quickSettings: (input) => call('update_onboarding_quick_settings', {input}),
  finishOnboarding: () => call('finish_onboarding'),
  changePassword: (oldPassword, newPassword) => call('change_password', {oldPassword, newPassword}),
  stayLoggedInEnabled: () => call('is_stay_logged_in_enabled'),
  setStayLoggedIn: (enabled) => call('set_stay_logged_in', {enabled}),
  tryStayLoggedInUnlock: () => call('try_stay_logged_in_unlock'),
  profile: () => call('get_user_profile'),
  saveProfile: (input) => call('save_user_profile', {input}),
  authPreferences: () => call('get_auth_preferences'),
  setAuthPreferences: (prefs) => call('set_auth_preferences', {prefs}),
  windowLayout: () => call('get_window_layout'),
  saveWindowLayout: (prefs) => call('save_window_layout', {prefs}),
  shortcuts: () => call('get_chat_app_shortcuts'),
  saveShortcuts: (shortcuts) => call('save_chat_app_shortcuts', {shortcuts}),
  fileAssociations: () => call('get_file_associations'),
  saveFileAssociations: (associations) => call('save_file_associations', {associations}),
  pictureDataUrl: () => call('get_profile_picture_data_url'),
  pickPicture: () => call('pick_profile_picture', {}),
  wipe: () => call('wipe_instance'),
};

export const agents = {
  list: () => call('list_agents'),
  create: (input) => call('create_agent', {input}),
  config: (agentname) => call('get_agent_config', {input: {agentname}}),
  saveConfig: (agentname, config) => call('save_agent_config', {input: {agentname}, config}),
  bindings: (agentname) => call('get_agent_plugin_bindings', {input: {agentname}}),
  saveBindings: (agentname, bindings) => call('save_agent_plugin_bindings', {input: {agentname}, bindings}),
  assignPicture: (agentname, dataUrl, poolFilename) =>
    call('assign_agent_profile_picture', poolFilename ? {agentname, dataUrl, poolFilename} : {agentname, dataUrl}),
  pictureDataUrl: (agentname) => call('get_agent_profile_picture_data_url', {agentname}),
  pickPicture: (agentname) => call('pick_agent_profile_picture', {agentname}),
  faceImages: (agentname) => call('list_agent_face_images', {agentname}),
  remove: (agentname) => call('delete_agent', {agentname}),
  recentSessions: (args = {}) => call('list_recent_sessions', args),
  memberWorkspaces: (agentname) => call('list_agent_member_workspaces', {agentname}),
};

// The agent's media: reference pictures, the wizard's picture pool, voice samples and their
// status, files read as data URLs and the pickers.
export const media = {
  references: (agentname, subfolder) => call('list_agent_reference_images', {agentname, subfolder}),
  saveReference: (agentname, subfolder, filename, imageUrl) =>
    call('save_agent_reference_image', {agentname, subfolder, filename, imageUrl}),
  removeReference: (agentname, subfolder, filename) => call('delete_agent_reference_image', {agentname, subfolder, filename}),
  pool: (agentname, assetType) => call('list_wizard_images', {agentname, assetType}),
  saveToPool: (agentname, assetType, filename, imageSource) =>
    call('save_wizard_image', {agentname, assetType, filename, imageSource}),
  removeFromPool: (agentname, assetType, filename) => call('delete_wizard_image', {agentname, assetType, filename}),
  clearPool: (agentname, assetType) => call('clear_wizard_images', {agentname, assetType}),
  voiceSamples: (agentname, slot) => call('list_agent_reference_audio', {agentname, slot}),
  saveVoiceSample: (agentname, slot, filename, audioSource) =>
    call('save_agent_reference_audio', {agentname, slot, filename, audioSource}),
  removeVoiceSample: (agentname, slot, filename) => call('delete_agent_reference_audio', {agentname, slot, filename}),
  voiceStatus: (agentname) => call('voice_reference_status', {agentname}),
  imageDataUrl: (path) => call('read_image_as_data_url', {path}),
  audioDataUrl: (path) => call('read_audio_as_data_url', {path}),
  pickImage: () => call('pick_image_file'),
  pickAudio: () => call('pick_audio_file'),
};

// An agent's standing behavioural rules ({preset, custom_rules, traits}).
export const mindControl = {
  load: (agentId) => call('mind_control_load_profile', {agentId}),
  save: (agentId, profile) => call('mind_control_save_profile', {agentId, profile}),
};

export const memory = {
  status: (agentname) => call('memory_status', {agentname}),
  ingest: (sessionId) => call('memory_ingest_session', {sessionId, trigger: 'manual'}),
};

export const workspaces = {
  recent: () => call('list_recent_workspaces'),
  create: (args) => call('create_workspace', args),
  homePath: () => call('get_home_workspace_path'),
  rename: (workspaceId, newName) => call('v1_rename_workspace', {workspaceId, newName}),
  setType: (workspaceId, newType) => call('v1_set_workspace_type', {workspaceId, newType}),
  members: (workspaceId) => call('v1_list_workspace_members', {workspaceId}),
  addMember: (workspaceId, agentname, access) => call('v1_add_workspace_member', {workspaceId, agentname, access}),
  removeMember: (workspaceId, agentname) => call('v1_remove_workspace_member', {workspaceId, agentname}),
  setMemberAccess: (workspaceId, agentname, access) =>
    call('v1_set_workspace_member_access', {workspaceId, agentname, access}),
  integrity: () => call('check_workspace_integrity'),
  dissolve: (workspaceId) => call('dissolve_workspace', {workspaceId}),
  remove: (workspaceId, cascade) => call('delete_workspace', {workspaceId, cascadeDistantChildren: cascade}),
  defaultWorkspace: () => call('get_default_workspace'),
  setDefault: (workspaceId) => call('set_default_workspace', {workspaceId}),
};

// What one member of a workspace ("user" or an agent) does there: {content, label}.
export const jobDescriptions = {
  read: (workspace_id, who) => call('read_jobdescription', {req: {workspace_id, who}}),
  save: (workspace_id, who, content, label) => call('save_jobdescription', {req: {workspace_id, who, content, label}}),
};

export const windowControls = {
  startDragging: () => call('plugin:window|start_dragging'),
  startResizeDragging: (direction) => call('plugin:window|start_resize_dragging', {value: direction}),
  minimize: () => call('plugin:window|minimize'),
  close: () => call('plugin:window|close'),
  version: () => call('plugin:app|version'),
};

// The editor window's files, search, settings and PDF export.
export const editorFiles = {
  list: (path) => call('app_list_directory', {relativePath: path}),
  read: (path) => call('app_read_text_file', {relativePath: path}),
  write: (path, content) => call('app_write_text_file', {relativePath: path, content}),
  createFile: (path) => call('app_create_file', {relativePath: path}),
  createFolder: (path) => call('app_create_directory', {relativePath: path}),
  remove: (path) => call('app_delete_file', {relativePath: path}),
  rename: (path, newName) => call('app_rename_file', {relativePath: path, newName}),
  search: (path, query) => call('app_search_in_directory', {relativePath: path, query}),
  settings: () => call('read_editor_settings'),
  saveSettings: (patch) => call('write_editor_settings', {patch}),
  pdf: (typstMarkup, images = [], fonts = []) => call('generate_pdf', {typstMarkup, images, fonts}),
  readBase64: (path) => call('read_local_file_base64', {path}),
  saveBinary: (contentBase64, defaultName, filters) => call('save_binary_file_to_device', {contentBase64, defaultName, filters}),
  // A window of its own for the folder; the window it already has is brought forward.
  async openWindow(folder, label, url, title) {
    try {
      await call('plugin:webview|create_webview_window', {options: {label, url, title, width: 1100, height: 760}});
    } catch (e) {
      await call('plugin:window|set_focus', {label});
    }
  },
};

export const dialogs = {
  // A folder chosen in the native dialog, or null when it was cancelled.
  pickFolder: (title) => call('plugin:dialog|open', {options: {directory: true, multiple: false, title}}),
  // One file chosen in the native dialog, or null.
  pickFile: (title, filters) => call('plugin:dialog|open', {options: {directory: false, multiple: false, title, filters}}),
  // Where to save a new file (the name offered first), or null.
  pickSavePath: (title, defaultPath, filters) => call('plugin:dialog|save', {options: {title, defaultPath, filters}}),
};

// Backups: making one (its progress on "backup-progress"), the recent ones, what one holds, and a
// restore (its progress on "restore-progress").
export const backup = {
  create: (targetPath) => call('backup_create', {targetPath}),
  cancel: () => call('backup_cancel_export'),
  recent: () => call('backup_list_recent'),
  inspect: (archivePath) => call('backup_inspect', {archivePath}),
  restore: (archivePath) => call('backup_restore', {archivePath, confirm: true}),
};

export const access = {
  homeGrants: () => call('get_home_grants'),
  setHomeGrants: (grantedPaths) => call('set_home_grants', {grantedPaths}),
  grantCandidates: () => call('list_os_grant_candidates'),
  volumes: () => call('list_grant_volumes'),
  fileAccess: (workspaceId, agentname) => call('get_agent_file_access', {workspaceId, agentname}),
  setFileAccess: (workspaceId, agentname, fileAccess) => call('set_agent_file_access', {workspaceId, agentname, fileAccess}),
  rules: (workspaceId, agentname) => call('list_agent_permission_rules', {workspaceId, agentname}),
  setRule: (workspaceId, agentname, pattern, action) =>
    call('set_agent_permission_rule', {workspaceId, agentname, pattern, action}),
  deleteRule: (workspaceId, agentname, pattern) => call('delete_agent_permission_rule', {workspaceId, agentname, pattern}),
  autoApprove: (workspaceId, agentname) => call('get_agent_auto_approve', {workspaceId, agentname}),
  setAutoApprove: (workspaceId, agentname, enabled) => call('set_agent_auto_approve', {workspaceId, agentname, enabled}),
};

// A chat's folder binding (the binding key is the agent and the session) and its file activity.
export const binder = {
  // Binds the chat to its workspace's scope; null when no scope resolves (the chat is unbound then).
  bindSession: (agentId, sessionId, workspaceId) => call('bind_session_sandbox', {agentId, sessionId, workspaceId}),
  bindFolder: (agentId, sessionId, folder) => call('bind_folder', {agentId, sessionId, folder}),
  addFolder: (agentId, sessionId, additionalPath) => call('elevate_binding', {agentId, sessionId, additionalPath}),
  revoke: (agentId, sessionId) => call('revoke_binding', {agentId, sessionId}),
  // Every decided file operation of the session, in the order of the log.
  audit: (sessionId) => call('list_fs_audit_records', {sessionId}),
};

// The repositories below a folder: {statuses: {path: 'new' | 'staged' | 'modified'}, repos:
// [{root, branch, dirty}]}; a folder that is none gives empty ones.
export const git = {
  snapshot: (workspaceRoot) => call('git_status_snapshot', {workspaceRoot}),
};

// The user's tasks and their run ledger. A change answers with the stored task and is followed by
// the event "tasks-changed".
export const tasks = {
  list: (status = null) => call('task_manager_list', status ? {status} : {}),
  get: (id) => call('task_manager_get', {id}),
  create: (task) => call('task_manager_create', {new: task}),
  patch: (id, patch) => call('task_manager_patch', {id, patch}),
  remove: (id) => call('task_manager_delete', {id}),
  setStatus: (id, status) => call('task_manager_set_status', {id, status}),
  runNow: (id) => call('task_manager_run_now', {id}),
  runs: (id, limit = 20) => call('task_manager_list_runs', {id, limit}),
  runsInRange: (from, to) => call('task_manager_runs_in_range', {from, to}),
};

// The calendar's events; a recurring event is one series record, expanded by the page. A change
// is followed by the event "events-changed".
export const calendar = {
  inRange: (from, to) => call('event_list_in_range', {from, to}),
  create: (event) => call('event_create', {new: event}),
  update: (id, patch) => call('event_update', {id, patch}),
  remove: (id) => call('event_delete', {id}),
  moveOccurrence: (id, occurrenceStart, newStartAt, newEndAt) =>
    call('event_move_occurrence', {id, occurrenceStart, newStartAt, newEndAt}),
  skipOccurrence: (id, occurrenceStart) => call('event_delete_occurrence', {id, occurrenceStart}),
  changeOccurrence: (id, occurrenceStart, patch) => call('event_update_occurrence', {id, occurrenceStart, patch}),
};

export const sessions = {
  ensure: (session_id, agentname, label) => call('ensure_chat_session', {req: {session_id, agentname, label}}),
  load: (session_id) => call('load_chat_session', {req: {session_id}}),
  page: (session_id, offset, limit, tail) => call('load_chat_session_page', {req: {session_id, offset, limit, tail}}),
  rename: (session_id, new_title) => call('rename_chat_session', {req: {session_id, new_title}}),
  archive: (session_id, archived) => call('archive_chat_session', {req: {session_id, archived}}),
  // Removes the message `message_id` (when given) and every later one, else every message stored
  // at or after `before_ts` but the first `keep_first` of those.
  truncate: (session_id, before_ts, message_id = null, keep_first = 0) =>
    call('truncate_chat_session', {req: message_id ? {session_id, before_ts, message_id} : {session_id, before_ts, keep_first}}),
  remove: (sessionId) => call('delete_chat_session', {sessionId}),
  dropErrors: (session_id, agentname) => call('drop_trailing_error_messages', {req: {session_id, agentname}}),
  updateContent: (session_id, agentname, message_id, content) =>
    call('update_message_content', {req: {session_id, agentname, message_id, content}}),
  // Replaces the card state `field` (ssh_setup, forge_release, git_identity, proposal, workflow_proposal) of a message.
  updateCard: (session_id, agentname, message_id, field, value) =>
    call(`update_message_${field}`, {req: {session_id, agentname, message_id, [field]: value}}),
  generateTitle: (sessionId) => call('generate_session_title', {sessionId}),
};

export const providers = {
  configs: () => call('list_provider_configs'),
  saveConfig: (input) => call('save_provider_config', {input}),
  setKey: (provider_id, api_key) => call('set_provider_api_key', {input: {provider_id, api_key}}),
  testKey: (provider_id) => call('test_provider_api_key', {input: {provider_id}}),
  removeKey: (provider_id) => call('remove_provider_api_key', {input: {provider_id}}),
  maskedKey: (provider_id) => call('get_masked_provider_key', {input: {provider_id}}),
  custom: () => call('list_custom_providers'),
  createCustom: (input) => call('create_custom_provider', {input}),
  removeCustom: (provider_id) => call('remove_custom_provider', {input: {provider_id}}),
  addCustomModel: (input) => call('add_custom_model_to_provider', {input}),
  removeCustomModel: (provider_id, model_id) => call('remove_custom_model', {input: {provider_id, model_id}}),
  assignments: (agentname) => call('get_agent_model_assignments', {input: {agentname}}),
  assign: (agentname, provider_id, model) => call('assign_model_to_agent', {input: {agentname, provider_id, model}}),
  unassign: (agentname, provider_id, model) => call('unassign_model_from_agent', {input: {agentname, provider_id, model}}),
  defaultModel: (agentname) => call('get_agent_default_model', {input: {agentname}}),
  setDefault: (agentname, provider_id, model) => call('set_agent_default_model', {input: {agentname, provider_id, model}}),
};

// Web search: the provider, the results per search and the keys of the two keyed services.
export const internet = {
  settings: () => call('internet_get_settings'),
  save: (search_provider, max_results) => call('internet_save_settings', {input: {search_provider, max_results}}),
  setKey: (provider, api_key) => call('internet_set_api_key', {input: {provider, api_key}}),
  removeKey: (provider) => call('internet_remove_api_key', {provider}),
  testSearch: () => call('internet_test_search'),
};

export const plugins = {
  list: () => call('plugin_list_plugins'),
  info: (pluginId) => call('plugin_get_info', {pluginId}),
  // One tool call of the model through the dispatcher; it answers a ToolResult, never an error.
  execute: (toolCall, options) => call('plugin_execute_tool', {call: toolCall}, options),
};

// The Android device preview: what this machine can run, a start (progress arrives as
// "device-preview-progress" events with the start's nonce) and a stop.
export const devicePreview = {
  see: () => call('device_preview_see'),
  start: (args) => call('device_preview_start_chain', args),
  stop: (agentId, session, stopDevice = false) => call('device_preview_stop_chain', {agentId, session, stopDevice}),
};

// A fired task's run, settled by the page once its agents answered; and each agent's task access.
export const taskRuns = {
  finish: (runId, outcome, startedAt) => call('task_manager_run_finish', {runId, outcome, startedAt}),
  setSession: (id, sessionId) => call('task_manager_set_session', {id, sessionId}),
};

export const taskAccess = {
  get: (agentname) => call('task_manager_get_agent_config', {agentname}),
  save: (agentname, config) => call('task_manager_save_agent_config', {agentname, config}),
};

// Image generation on fal or Venice; `command` is fal_generate_image or fal_transform_image, and
// the answer is always a result record (success, image_url, saved_path, error, request_id).
export const images = {
  run: (command, args, signal) => call(command, {args}, {signal}),
  // The data directory, in which the page names an agent's output folder.
  dataDir: () => call('get_instance_data_summary').then((s) => (s && s.quillmere_data_dir) || null),
};

export const catalog = {
  get: () => call('get_model_catalog'),
  sync: () => call('sync_model_catalog'),
  userModels: () => call('get_user_models'),
};

export const chat = {
  // One streamed turn: its deltas go to `onDelta` in order, before the call's answer (the
  // response envelope {ok, data, error}).
  stream: async (req, onDelta) => {
    const ch = channel((message) => onDelta(message));
    try {
      return await call('send_chat_message_with_tools_stream', {req, onStream: ch});
    } finally {
      ch.close();
    }
  },
  cancel: (requestId) => call('cancel_chat_session', {requestId}),
  persistAssistant: (req) => call('persist_assistant_message', {req}),
  // The store's marker of a stopped run ("⏹ Stopped by …").
  stopMarker: (session_id) => call('persist_system_message', {req: {session_id}}),
  move: (session_id, new_workspace_scope) => call('move_chat_session', {req: {session_id, new_workspace_scope}}),
};

// Commands answering in the response envelope: its data, or its error thrown as a CommandError
// (whose value keeps the code and the details, such as the field the error belongs to).
async function enveloped(name, args) {
  const answer = await call(name, args);
  if (answer && answer.ok === false) throw new CommandError(name, answer.error || answer);
  return answer ? answer.data : answer;
}

export const identity = {
  readDocument: (target_kind, target_id, file_slug) =>
    enveloped('ivra_read_identity_document', {req: {target_kind, target_id, scope: 'core', file_slug}}),
  // The approval is the user's own, declared by this page when the user presses save.
  saveDocument: (target_kind, target_id, file_slug, md_text, reason) =>
    enveloped('ivra_save_identity_document', {req: {target_kind, target_id, scope: 'core', file_slug, md_text, reason,
      approval: {approved_by: 'user', approved_at: new Date().toISOString()}}}),
  bootstrap: (agentname) => enveloped('build_agent_session_bootstrap', {input: {agentname}}),
  readUserBond: (agentname) => call('read_user_bond', {req: {agentname}}),
  saveUserBond: (agentname, md_text) => call('save_user_bond', {req: {agentname, md_text}}),
  agentBonds: (agentname) => call('list_agent_bonds', {agentname}),
  readAgentBond: (agentname, target) => call('read_agent_bond', {req: {agentname, target}}),
  saveAgentBond: (agentname, target, md_text) => call('save_agent_bond', {req: {agentname, target, md_text}}),
  deleteAgentBond: (agentname, target) => call('delete_agent_bond', {req: {agentname, target}}),
  contacts: () => call('list_contacts_v2'),
  saveContacts: (entries) => call('save_contacts_v2', {entries}),
  revokeContact: (agentname, value) => call('revoke_contact_from_agent', {agentname, value}),
};

// Git identities, the machine's SSH setups and the SSH assistant.
export const forges = {
  list: (forge) => call('forge_pat_list', {forge}),
  add: (req) => call('forge_pat_add', {req}),
  introspect: (req) => call('forge_pat_introspect', {req}),
  star: (forge, name) => call('forge_pat_star', {forge, name}),
  remove: (forge, name) => call('forge_pat_remove', {forge, name}),
  vaultStatus: () => call('forge_vault_tokens_status'),
  vaultMove: () => call('forge_vault_tokens_move'),
  release: (req) => call('forge_create_release', {req}),
};

// The workflow project's folders, made once the user approved the agent's proposal.
export const workflows = {
  scaffold: (req) => call('scaffold_workflow_project', {req}),
};

export const gitIdentities = {
  list: () => call('git_identities_list'),
  save: (identity) => call('git_identities_set', {identity}),
  remove: (id, machineMode) => call('git_identities_remove', machineMode ? {id, machineMode} : {id}),
  activate: (id) => call('git_identities_activate', {id}),
  setIcon: (id, sourcePath) => call('git_identities_set_icon', {id, sourcePath}),
  rescan: () => call('git_identities_rescan'),
  machineSetups: () => call('git_identities_machine_setups'),
  applyToRepo: (repoPath, identityId) => call('git_identity_apply_to_repo', {repoPath, identityId}),
  keygen: (req) => call('ssh_assist_keygen', {req}),
  testHost: (host) => call('ssh_assist_test', {req: {host}}),
  showBlock: (alias) => call('ssh_assist_show_block', {req: {alias}}),
};
