// The tools a chat turn offers the model, and the running of the calls it makes. The model is
// offered the tools of its agent's enabled plugin bindings, each described by its plugin; the
// page runs every call through the tool dispatcher and answers the model with the result.
import {agents, plugins} from './api.js';
import {WEB_DESCRIPTIONS, WEB_PLUGIN, WEB_SCHEMAS, isWebBinding, webCallAsks} from './web-search.js';
import {DESKTOP_ASKS, PAGE_TOOLS, runPageTool} from './desktop-page-tools.js';
import {MEDIA_PLUGIN, MEDIA_SCHEMAS} from './media-cards.js';
import {OFFICE_SCHEMAS} from './office-tool-schemas.js';
import {MAIL_PLUGIN, MAIL_SCHEMAS} from './mail-tools.js';
import {CARD_SCHEMAS} from './proposal-cards.js';

const path = (what) => ({type: 'string', description: what});
// One find-and-replace step of the editor's edit tools (a batch step replaces the first occurrence).
const STEP = {
  old_text: {type: 'string', description: 'The exact text to find (case and whitespace as in the file).'},
  new_text: {type: 'string', description: 'Its replacement.'}};
// A command run of the shell tools.
const RUN = {type: 'object', properties: {
  command: {type: 'string', description: 'The command line, run by sh -c.'},
  cwd: path('The folder to run in, relative to the workspace root (default: the root).'),
  timeout_s: {type: 'integer', minimum: 1, maximum: 300, description: 'Seconds before the run is stopped (1-300).'},
  env: {type: 'object', additionalProperties: {type: 'string'}, description: 'Extra environment variables.'},
  head_lines: {type: 'integer', minimum: 0, description: 'Keep only the first lines of the output.'},
  tail_lines: {type: 'integer', minimum: 0, description: 'Keep only the last lines of the output.'}}, required: ['command']};
const PTY_ID = {type: 'integer', minimum: 0, description: 'The session, as shell_run_interactive or shell_list gave it.'};
const NONE = {type: 'object', properties: {}};
const BATCH_EDIT = {type: 'object', properties: STEP, required: ['old_text', 'new_text']};
const EDIT = {type: 'object', properties: {...STEP,
  replace_all: {type: 'boolean', description: 'Replace every occurrence, not only the first.'}}, required: ['old_text', 'new_text']};

// The task-manager tools: tasks and calendar events, times in Unix seconds (UTC).
const seconds = (what) => ({type: 'integer', description: what});
const TASK_ID = {task_id: {type: 'string', description: 'The task, by its id (task_list shows them).'}};
const EVENT_ID = {event_id: {type: 'string', description: 'The event, by its id (event_list shows them).'}};
const EVENT_FIELDS = {
  title: {type: 'string'}, description: {type: 'string'},
  start_at: seconds('Start, unix seconds UTC.'), end_at: seconds('End, unix seconds UTC.'),
  all_day: {type: 'boolean'},
  recurrence_rule: {type: 'string', description: 'An RRULE (FREQ=DAILY, WEEKLY, MONTHLY or YEARLY; INTERVAL, UNTIL, COUNT, BYDAY); null makes a series a one-shot event.'},
  place: {type: 'string'}, place_lat: {type: 'number'}, place_lon: {type: 'number'},
  reminders: {type: 'array', items: {type: 'integer'}, description: 'Reminder offsets, seconds before the start.'}};
const TASK_SCHEMAS = {
  task_list: {type: 'object', properties: {}},
  task_get: {type: 'object', properties: TASK_ID, required: ['task_id']},
  task_create: {type: 'object', properties: {
    title: {type: 'string'}, description: {type: 'string', description: 'The instructions the assigned agents get.'},
    workspace_id: {type: 'string', description: 'The workspace the task belongs to (absent: none).'},
    temporality: {type: 'string', enum: ['one_off', 'recurrent']},
    interval_seconds: seconds('For a recurrent task: the time between fires.'),
    next_fire_at: seconds('The first fire, unix seconds UTC.'),
    retry_policy: {type: 'string'}, retry_max: {type: 'integer', minimum: 0}},
  required: ['title', 'temporality']},
  task_update: {type: 'object', properties: {...TASK_ID, title: {type: 'string'}, description: {type: 'string'},
    next_fire_at: seconds('The next fire, unix seconds UTC; null clears it.'),
    retry_policy: {type: 'string'}, retry_max: {type: 'integer', minimum: 0}}, required: ['task_id']},
  task_assign: {type: 'object', properties: {...TASK_ID, assignments: {type: 'array', maxItems: 32, items: {type: 'object',
    properties: {agentname: {type: 'string'}, role: {type: 'string', description: 'What this agent does on the task.'}},
    required: ['agentname', 'role']}}}, required: ['task_id', 'assignments']},
  task_complete: {type: 'object', properties: TASK_ID, required: ['task_id']},
  task_run_now: {type: 'object', properties: TASK_ID, required: ['task_id']},
  event_list: {type: 'object', properties: {from: seconds('Range start, unix seconds UTC.'), to: seconds('Range end, unix seconds UTC.')},
    required: ['from', 'to']},
  event_create: {type: 'object', properties: {...EVENT_FIELDS, workspace_id: {type: 'string'}},
    required: ['title', 'start_at', 'end_at']},
  event_update: {type: 'object', properties: {...EVENT_ID, ...EVENT_FIELDS}, required: ['event_id']},
  event_delete: {type: 'object', properties: EVENT_ID, required: ['event_id']},
};

// The desktop-assistant tools: applications, windows, files outside the agent's folders, the
// machine's state, a screen capture and one approved command.
const APP = {app: {type: 'string', description: 'An app_id, a display name or a window class (list_running_apps shows them).'}};
const SCOPE = {scope: {type: 'string', description: 'The folder to look in, absolute or "~/..." (default the home folder).'}};
const most = (largest) => ({type: 'integer', minimum: 1, maximum: largest, description: `How many at most (largest ${largest}).`});
const DESKTOP_PLUGIN = 'desktop-assistant';
const DESKTOP_SCHEMAS = {
  search_apps: {type: 'object', properties: {query: {type: 'string', description: 'Part of the application\'s name.'}},
    required: ['query']},
  launch_app: {type: 'object', properties: {app_id: {type: 'string', description: 'The app_id from search_apps.'},
    file: {type: 'string', description: 'A document to open the application on, absolute or "~/...".'}}, required: ['app_id']},
  list_running_apps: {type: 'object', properties: {}},
  focus_app: {type: 'object', properties: APP, required: ['app']},
  close_app: {type: 'object', properties: APP, required: ['app']},
  close_app_force: {type: 'object', properties: APP, required: ['app']},
  search_files: {type: 'object', properties: {query: {type: 'string', description: 'Words of the file name.'},
    search_content: {type: 'boolean', description: 'Also match the files\' content (default false).'}, ...SCOPE,
    max_results: most(50)}, required: ['query']},
  find_recent: {type: 'object', properties: {...SCOPE, max_results: most(50)}},
  list_directory: {type: 'object', properties: {path: {type: 'string', description: 'The directory, absolute or "~/...".'},
    max_results: most(512)}, required: ['path']},
  read_file: {type: 'object', properties: {path: {type: 'string', description: 'The text file, absolute or "~/...".'}},
    required: ['path']},
  file_scan: {type: 'object', properties: {path: {type: 'string', description: 'The file to scan, absolute or "~/...".'}},
    required: ['path']},
  open_url: {type: 'object', properties: {url: {type: 'string', description: 'The web address (http or https).'}},
    required: ['url']},
  system_info: {type: 'object', properties: {}},
  open_file: {type: 'object', properties: {path: {type: 'string', description: 'The file, absolute or "~/...".'},
    app: {type: 'string', description: 'The app_id (from search_apps) to open it with; absent: the suitable application.'}},
  required: ['path']},
  take_screenshot: {type: 'object', properties: {}},
  open_files: {type: 'object', properties: {paths: {type: 'array', minItems: 1, maxItems: 20,
    items: {type: 'string'}, description: 'The files, absolute or "~/...".'}}, required: ['paths']},
  bind_workspace: {type: 'object', properties: {workspace_name: {type: 'string',
    description: 'The name of a workspace you are a member of.'}}, required: ['workspace_name']},
  run_command: {type: 'object', properties: {
    command: {type: 'string', description: 'The command line, run by sh -c.'},
    cwd: {type: 'string', description: 'The folder it runs in (absolute).'},
    env: {type: 'object', additionalProperties: {type: 'string'}, description: 'Variables added to its environment.'},
    timeout_s: {type: 'integer', minimum: 1, maximum: 300, description: 'Seconds before it is stopped (default 120).'},
    head_lines: {type: 'integer', minimum: 1, description: 'Keep only the first lines of its output.'},
    tail_lines: {type: 'integer', minimum: 1, description: 'Keep only the last lines of its output.'}},
  required: ['command']},
  place_search: {type: 'object', properties: {query: {type: 'string', minLength: 3, description: 'A place or an address.'},
    limit: {type: 'integer', minimum: 1, maximum: 10, description: 'How many matches at most (default 6).'}},
  required: ['query']},
};

// The vision tools: a picture or a video described, or a picture's text read, by a vision-capable
// chat model the call names. The media travels in the call as a base64 data URL.
const VISION_MODEL = {
  provider_id: {type: 'string', description: 'The provider of the vision-capable model that looks at it.'},
  model_id: {type: 'string', description: 'That model, by its id at the provider.'}};
const VISION_SCHEMAS = {
  analyze_image: {type: 'object', properties: {
    image_data: {type: 'string', description: 'The image as a base64 data URL (data:image/png;base64,...).'},
    ...VISION_MODEL,
    prompt: {type: 'string', description: 'What to ask about the image (default: "Describe this image in detail.").'}},
  required: ['image_data', 'provider_id', 'model_id']},
  analyze_video: {type: 'object', properties: {
    video_data: {type: 'string', description: 'The video as a base64 data URL (data:video/mp4;base64,...).'},
    ...VISION_MODEL,
    prompt: {type: 'string', description: 'What to ask about the video (default: "Describe this video in detail.").'}},
  required: ['video_data', 'provider_id', 'model_id']},
  extract_text: {type: 'object', properties: {
    image_data: {type: 'string', description: 'The image as a base64 data URL (data:image/png;base64,...); its visible text is returned.'},
    ...VISION_MODEL},
  required: ['image_data', 'provider_id', 'model_id']},
};

// The parameter schemas of the tools of the plugins built into this program, by plugin id and
// tool name. A plugin's description names its tools but carries no schema of their parameters;
// a tool that has no row here is not offered, since the model could not call it correctly. Each
// plugin adds the rows of its own tools here (the program's tests hold every tool a built-in
// plugin lists to a row).
export const TOOL_SCHEMAS = {
  memory: {
    memory_search: {type: 'object', properties: {
      query: {type: 'string', description: 'What to recall: words, names or a question.'},
      limit: {type: 'integer', minimum: 1, maximum: 50, description: 'How many hits at most (default 10).'}},
    required: ['query']},
    memory_read: {type: 'object', properties: {
      entry_id: {type: 'integer', description: 'The entry_id of a memory_search hit.'}}, required: ['entry_id']},
  },
  'sandboxed-fs': {
    proto_file_read: {type: 'object', properties: {path: path('The file to read, within the bound folder.')},
      required: ['path']},
    proto_file_write: {type: 'object', properties: {path: path('The file to write, within the bound folder.'),
      data: {type: 'string', description: 'The new content of the file, as text.'}}, required: ['path', 'data']},
    proto_file_list: {type: 'object', properties: {path: path('The directory to list, within the bound folder.')},
      required: ['path']},
  },
  thimraeditor: {
    workspace_read_file: {type: 'object', properties: {relative_path: path('The file, relative to the workspace root.'),
      offset: {type: 'integer', minimum: 0, description: 'The first line to read (1 for the first); absent reads the whole file.'},
      limit: {type: 'integer', minimum: 0, description: 'At most this many lines from offset on.'}}, required: ['relative_path']},
    batch_read: {type: 'object', properties: {paths: {type: 'array', maxItems: 20, items: {type: 'string'},
      description: 'Up to 20 files, relative to the workspace root.'}}, required: ['paths']},
    workspace_path_exists: {type: 'object', properties: {relative_path: path('The path, relative to the workspace root.')},
      required: ['relative_path']},
    workspace_list_directory: {type: 'object', properties: {
      relative_path: path('The folder, relative to the workspace root (default: the root).'),
      recursive: {type: 'boolean', description: 'Also list what the sub-folders hold (default false).'},
      max_depth: {type: 'integer', minimum: 0, description: 'How many folder levels to list at most.'}}},
    workspace_find_files: {type: 'object', properties: {
      pattern: {type: 'string', description: 'Text the name contains, or a glob: *.rs, src/*.ts, **/test_*.py.'},
      type: {type: 'string', enum: ['any', 'file', 'directory'], description: 'What to find (default any).'},
      max_depth: {type: 'integer', minimum: 0, description: 'How many folder levels to search at most.'},
      max_results: {type: 'integer', minimum: 0, description: 'At most this many hits (default 50).'}},
    required: ['pattern']},
    workspace_create_directory: {type: 'object', properties: {
      relative_path: path('The new folder, relative to the workspace root; missing parents are made too.')},
    required: ['relative_path']},
    workspace_delete_file: {type: 'object', properties: {
      relative_path: path('The file or folder to delete, relative to the workspace root.')}, required: ['relative_path']},
    workspace_rename_file: {type: 'object', properties: {relative_path: path('The file or folder to move.'),
      new_relative_path: path('Its new path, relative to the workspace root; it must not exist yet.')},
    required: ['relative_path', 'new_relative_path']},
    copy_path: {type: 'object', properties: {source_path: path('The file or folder to copy.'),
      destination_path: path('Where the copy goes, relative to the workspace root.')},
    required: ['source_path', 'destination_path']},
    workspace_search: {type: 'object', properties: {
      query: {type: 'string', description: 'A regular expression, or plain text with fixed_strings.'},
      case_sensitive: {type: 'boolean', description: 'Match case exactly (default false).'},
      fixed_strings: {type: 'boolean', description: 'Take the query as plain text (default false).'},
      max_results: {type: 'integer', minimum: 0, description: 'At most this many hits (default 50).'},
      includes: {type: 'array', items: {type: 'string'}, description: 'File-name patterns such as *.rs; a pattern without "*." matches names that contain it.'},
    }, required: ['query']},
    workspace_write_file: {type: 'object', properties: {relative_path: path('The file, relative to the workspace root.'),
      content: {type: 'string', description: 'The whole new content of the file.'}}, required: ['relative_path', 'content']},
    workspace_edit_file: {type: 'object', properties: {relative_path: path('The file, relative to the workspace root.'),
      edits: {type: 'array', description: 'Applied in order, each to the text the previous left.', items: EDIT}},
    required: ['relative_path', 'edits']},
    workspace_apply_edit: {type: 'object', properties: {relative_path: path('The file of the proposal.'),
      proposed: {type: 'string', description: 'The proposal\'s proposed text.'},
      original: {type: 'string', description: 'The proposal\'s original text; refused when the file no longer holds it.'}},
    required: ['relative_path', 'proposed', 'original']},
    workspace_create_file: {type: 'object', properties: {relative_path: path('The new file, relative to the workspace root.')},
      required: ['relative_path']},
    batch_edit: {type: 'object', properties: {edits: {type: 'array', maxItems: 20, items: {type: 'object', properties: {
      relative_path: path('The file, relative to the workspace root.'),
      edits: {type: 'array', items: BATCH_EDIT}}, required: ['relative_path', 'edits']}}}, required: ['edits']},
    watch_path: {type: 'object', properties: {
      relative_path: path('The folder (or file) to watch, relative to the workspace root.'),
      duration_ms: {type: 'integer', minimum: 0, maximum: 60000,
        description: 'How long to watch, in milliseconds (default 5000; at most 60000).'},
      recursive: {type: 'boolean', description: 'Also watch the sub-folders (default true).'}},
    required: ['relative_path']},
    apply_patch: {type: 'object', properties: {patch: {type: 'string',
      description: 'A unified diff: ---/+++ headers per file, @@ hunks whose old lines must match the file exactly.'}},
    required: ['patch']},
    shell_run: RUN,
    shell_run_privileged: RUN,
    shell_list: NONE,
    shell_run_interactive: {type: 'object', properties: {command: {type: 'string', description: 'The first command line typed into the shell.'},
      cwd: path('The folder to start in, relative to the workspace root (default: the root).'),
      cols: {type: 'integer', minimum: 1, maximum: 500, description: 'Terminal width in columns (default 80).'},
      rows: {type: 'integer', minimum: 1, maximum: 200, description: 'Terminal height in rows (default 24).'}}, required: ['command']},
    shell_read: {type: 'object', properties: {pty_id: PTY_ID,
      wait_ms: {type: 'integer', minimum: 0, maximum: 60000, description: 'Wait up to this long for the command to complete.'}}},
    shell_send: {type: 'object', properties: {pty_id: PTY_ID,
      data: {type: 'string', description: 'The keystrokes; end with "\\n" to press Enter.'}}, required: ['pty_id', 'data']},
    shell_stop: {type: 'object', properties: {pty_id: PTY_ID}, required: ['pty_id']},
    dev_toolchain_status: NONE,
    android_sdk_bootstrap: {type: 'object', properties: {packages: {type: 'array', items: {type: 'string'}, minItems: 1,
      description: 'SDK package ids the project needs, e.g. "platform-tools", "platforms;android-36", "build-tools;36.0.0".'}},
    required: ['packages']},
    device_preview_start: {type: 'object', properties: {
      source: {type: 'string', enum: ['auto', 'avd', 'usb'], description: 'Where the app runs (default auto: the emulator, else a USB device).'},
      avd_name: {type: 'string', description: 'The virtual device to run (default the program\'s own).'},
      build_outputs_dir: path('The build\'s APK output folder, e.g. app/build/outputs/apk.'),
      apk_path: path('The exact APK, when known (wins over build_outputs_dir).'),
      package: {type: 'string', description: 'The Android package to launch.'}}},
    device_preview_stop: {type: 'object', properties: {
      session: {type: 'string', description: 'The preview session (default your last one).'},
      stop_device: {type: 'boolean', description: 'Also stop an emulator that was already running (default false).'}}},
    // The git tools run in the chat's bound folder (the dispatcher gives them its root).
    git_status: {type: 'object', properties: {}},
    git_diff: {type: 'object', properties: {
      staged: {type: 'boolean', description: 'Show the staged changes instead of the unstaged ones (default false).'},
      paths: {type: 'array', items: {type: 'string'}, description: 'Limit the diff to these paths.'}}},
    git_add: {type: 'object', properties: {paths: {type: 'array', minItems: 1, items: {type: 'string'},
      description: 'The paths to stage, relative to the repository.'}}, required: ['paths']},
    git_commit: {type: 'object', properties: {message: {type: 'string', description: 'The commit message.'},
      amend: {type: 'boolean', description: 'Amend the last commit instead of making a new one (default false).'}},
    required: ['message']},
    git_log: {type: 'object', properties: {
      max_count: {type: 'integer', minimum: 0, maximum: 1000, description: 'At most this many commits (default 20).'},
      oneline: {type: 'boolean', description: 'Short form: abbreviated hash and subject only (default false).'}}},
    git_branch: {type: 'object', properties: {
      list: {type: 'boolean', description: 'List all local branches (default true); false gives the current branch only.'}}},
    git_checkout: {type: 'object', properties: {branch: {type: 'string', description: 'The branch to check out or create.'},
      create: {type: 'boolean', description: 'Create the branch and check it out (default false).'}}, required: ['branch']},
    forge_pats_status: NONE,
    git_identities: NONE,
    // The card tools: the call proposes, the card on the answer asks the user.
    ...CARD_SCHEMAS,
  },
  'task-manager': TASK_SCHEMAS,
  vision: VISION_SCHEMAS,
  'desktop-assistant': DESKTOP_SCHEMAS,
  onlyoffice: OFFICE_SCHEMAS,
  [WEB_PLUGIN]: WEB_SCHEMAS,
  [MEDIA_PLUGIN]: MEDIA_SCHEMAS,
  [MAIL_PLUGIN]: MAIL_SCHEMAS,
};

// The companion desktop apps. Their descriptions name each app's own tools; the model calls them
// as "<plugin id>_<tool>", the name the dispatcher takes. The apps document their parameters
// themselves (their list_commands tools, the descriptions), so each tool takes an open object.
// A tool the plugin marks as asking runs only with the user's proof, whatever the binding says.
export const COMPANION_PLUGINS = Object.freeze(['wordtessel', 'gridtessel', 'pdftessel']);
export const COMPANION_PARAMETERS = Object.freeze({type: 'object', properties: {}, additionalProperties: true});

// The offer of one turn from the agent's bindings ({bindings: [PluginBinding]}) and the plugins'
// descriptions (plugin id as bound -> PluginInfo): `definitions`, the ToolDefinitions sent to the
// model, and `routes`, tool name -> {plugin_id, tool_name, requires_approval} for the dispatcher
// (`proof: true` besides for a call that carries the user's proof once allowed). A disabled
// binding offers nothing, nor does a tool switched off in the binding's overrides (keyed by the
// plugin's own tool name); a tool asks the user before each call when its plugin says so, unless
// the binding's override says otherwise (a web tool when the binding's approval switch of it is
// on); when two plugins name a tool alike, the first binding keeps the name. A plugin bound twice
// follows its first binding, on or off, as the back end does when it reads the binding's switches
// and settings (either id of the web plugin counts as that plugin); a later one offers nothing.
export function toolOffer(bindings, infos, schemas = TOOL_SCHEMAS) {
  const definitions = [];
  const routes = new Map();
  const bound = new Set();
  for (const binding of (bindings && Array.isArray(bindings.bindings)) ? bindings.bindings : []) {
    if (!binding || typeof binding.plugin_id !== 'string') continue;
    const plugin = isWebBinding(binding) ? WEB_PLUGIN : binding.plugin_id;
    if (bound.has(plugin)) continue;
    bound.add(plugin);
    if (binding.enabled === false) continue;
    const info = infos.get(binding.plugin_id);
    if (!info || !Array.isArray(info.tools)) continue;
    const companion = COMPANION_PLUGINS.includes(info.id);
    const rows = schemas[info.id] || (companion ? {} : null);
    if (!rows) continue;
    const overrides = binding.tool_overrides || {};
    for (const tool of info.tools) {
      const name = companion ? `${info.id}_${tool.name}` : tool.name;
      if ((!companion && !Object.hasOwn(rows, tool.name)) || routes.has(name)) continue;
      const override = overrides[tool.name] || {};
      if (override.enabled === false) continue;
      const web = info.id === WEB_PLUGIN;
      definitions.push({name, description: (web && WEB_DESCRIPTIONS[tool.name]) || tool.description,
        parameters: Object.hasOwn(rows, tool.name) ? rows[tool.name] : COMPANION_PARAMETERS});
      if (companion && tool.requires_approval) {
        routes.set(name, {plugin_id: info.id, tool_name: name, requires_approval: true, proof: true});
        continue;
      }
      // The web tools ask when the binding's switch of the tool says so (true), and only then.
      // A desktop call that changes something outside the agent's folders asks too.
      const asks = !!tool.requires_approval || (info.id === DESKTOP_PLUGIN && DESKTOP_ASKS.has(tool.name));
      const approval = web ? webCallAsks(binding, tool.name)
        : typeof override.requires_approval === 'boolean' ? override.requires_approval : asks;
      routes.set(name, {plugin_id: info.id, tool_name: name, requires_approval: approval});
    }
  }
  return {definitions, routes};
}

export const NO_TOOLS = Object.freeze({definitions: [], routes: new Map()});

// The agent's own memory, which every agent may read: its two tools join every offer (the memory
// plugin is internal, so no binding switches it and no plugin list describes it).
export const MEMORY_TOOLS = [
  {name: 'memory_search', description: 'Search YOUR long-term memory of past conversations with the user across all workspaces'},
  {name: 'memory_read', description: "Read one memory entry's full content and its linked entities/relations"},
];
export function withMemoryTools(offer, schemas = TOOL_SCHEMAS) {
  const definitions = [...offer.definitions];
  const routes = new Map(offer.routes);
  for (const tool of MEMORY_TOOLS) {
    if (routes.has(tool.name)) continue;
    definitions.push({name: tool.name, description: tool.description, parameters: schemas.memory[tool.name]});
    routes.set(tool.name, {plugin_id: 'memory', tool_name: tool.name, requires_approval: false});
  }
  return {definitions, routes};
}

// The offer of `agentname`'s next turn, read through the commands. A plugin that the program does
// not describe (an id from an older or newer program) offers nothing; a bindings file that cannot
// be read fails the offer with the command's error.
// The descriptions of the tools offered lately, by name: the cards title a call by them.
const described = new Map();

export function toolDescription(name) {
  return described.get(name) ?? null;
}

export async function loadToolOffer(agentname, api = {bindings: agents.bindings, info: plugins.info}) {
  const bindings = await api.bindings(agentname);
  const ids = [...new Set((bindings && Array.isArray(bindings.bindings) ? bindings.bindings : [])
    .filter((b) => b && b.enabled !== false).map((b) => b.plugin_id))];
  const infos = new Map();
  await Promise.all(ids.map(async (id) => {
    try { infos.set(id, await api.info(id)); } catch { /* not described by this program */ }
  }));
  const offer = withMemoryTools(toolOffer(bindings, infos));
  for (const d of offer.definitions || []) if (d && typeof d.description === 'string') described.set(d.name, d.description);
  return offer;
}

// The text the model receives for a ToolResult: the plugin's result as JSON text (a text result
// as it is), or the error text.
export function resultText(result) {
  if (!result || typeof result !== 'object') return 'The tool gave no result.';
  if (!result.success) return String(result.error ?? 'The tool failed.');
  return typeof result.result === 'string' ? result.result : JSON.stringify(result.result ?? null);
}

// Runs one call of the model (an LlmToolCall {id, name, arguments, args_truncated}) and answers
// {content, error} for the model. A tool the offer does not hold, arguments that did not parse and
// a dispatcher that fails are answered as errors the model can act on; nothing here throws.
// `approval` is the user's proof for a call that runs only with it (run-approval.js); `signal`
// stops the call in the back end, and a stopped call answers {aborted: true}.
export async function runToolCall(call, {routes, sessionId, agentname, execute = plugins.execute, approval = null,
  signal = null, runPage = runPageTool}) {
  const route = routes.get(call.name);
  if (!route) return {content: `The tool "${call.name}" is not available in this chat.`, error: true};
  if (call.args_truncated) {
    return {content: `The arguments of this call are not valid JSON (${call.args_truncated}); call the tool again with complete arguments.`,
      error: true};
  }
  // The desktop tools that the page carries out itself never reach the dispatcher.
  if (route.plugin_id === DESKTOP_PLUGIN && Object.hasOwn(PAGE_TOOLS, route.tool_name)) {
    return runPage(route.tool_name, call.arguments ?? {}, {agentname, sessionId});
  }
  try {
    const result = await execute({id: call.id, plugin_id: route.plugin_id, tool_name: route.tool_name,
      parameters: call.arguments ?? {}, agent_id: agentname, session_id: sessionId, ...(approval ? {approval} : {})},
    signal ? {signal} : undefined);
    return {content: resultText(result), error: !(result && result.success)};
  } catch (e) {
    if (signal && signal.aborted) return {content: 'Stopped.', error: true, aborted: true};
    return {content: `The tool could not be run: ${e && e.message ? e.message : String(e)}`, error: true};
  }
}

// Every plugin the program describes: its plugin list, and the sandboxed file-system plugin,
// which the list leaves out but the description lookup knows.
export async function describedPlugins(api = {list: plugins.list, info: plugins.info}) {
  const listed = await api.list();
  const out = Array.isArray(listed) ? [...listed] : [];
  if (!out.some((p) => p.id === 'sandboxed-fs')) {
    try { out.push(await api.info('sandboxed-fs')); } catch { /* not in this program */ }
  }
  return out;
}

// The switches of an agent's plugins: its bindings in their order, then each described plugin it
// has not bound yet (off). A plugin described without tools would give the agent nothing, so it
// is not offered; only one the agent has switched on stays, so that it can be switched off.
// Each row: {plugin_id, name, tools (count), enabled, bound}.
export function switchRows(bindings, described) {
  const byId = new Map(described.map((p) => [p.id, p]));
  const list = bindings && Array.isArray(bindings.bindings) ? bindings.bindings : [];
  const toolless = (info) => !!info && Array.isArray(info.tools) && info.tools.length === 0;
  const rows = list.flatMap((b) => {
    const info = byId.get(b.plugin_id);
    const enabled = b.enabled !== false;
    if (!enabled && toolless(info)) return [];
    return [{plugin_id: b.plugin_id, name: info ? info.name : b.plugin_id, tools: info ? info.tools.length : 0, enabled, bound: true}];
  });
  const bound = new Set(list.map((b) => b.plugin_id));
  for (const p of described) {
    if (!bound.has(p.id) && !toolless(p)) rows.push({plugin_id: p.id, name: p.name, tools: p.tools.length, enabled: false, bound: false});
  }
  return rows;
}

// The bindings record with `pluginId` switched on or off: a bound plugin keeps every other key of
// its binding; a plugin not bound yet is added, enabled, with the record's defaults.
export function withSwitch(bindings, pluginId, on) {
  const list = bindings && Array.isArray(bindings.bindings) ? bindings.bindings : [];
  const next = list.some((b) => b.plugin_id === pluginId)
    ? list.map((b) => (b.plugin_id === pluginId ? {...b, enabled: on} : b))
    : [...list, {plugin_id: pluginId, enabled: on}];
  return {...(bindings || {}), bindings: next};
}
