// The events the back end sends to the page, by name. The list is the back end's event catalogue
// (src/app/event_catalog.h); a test there holds the two equal, so listen to these names only.
export const EVENTS = Object.freeze({
  catalogUpdated: 'catalog://updated',
  fileAssociationsChanged: 'file-associations-changed',
  fsChanged: 'fs-changed',
  workspaceFileChanged: 'workspace_file_changed',
  chatBindChanged: 'qm-chat-bind-changed',
  chatLabelChanged: 'qm-chat-label-changed',
  chatSessionChanged: 'qm-chat-session-changed',
  removableVolumesChanged: 'qm-removable-volumes-changed',
  workspacesChanged: 'qm-workspaces-changed',
  jobProgress: 'job-progress',
  settingsChanged: 'settings-changed',
  // Families: the name carries the session's id in place of {id} (eventName below).
  ptyOutput: 'pty-output-{id}',
  ptyExit: 'pty-exit-{id}',
  devServersChanged: 'dev-servers-changed',
  taskFire: 'task-fire',
  taskClock: 'task-clock',
  taskReminder: 'task-reminder',
  eventReminder: 'event-reminder',
  missedFiresDigest: 'missed-fires-digest',
  tasksChanged: 'tasks-changed',
  eventsChanged: 'events-changed',
  runCommandStarted: 'run-command-started',
  runOutput: 'run-output-{id}',
  internalWindowOpen: 'qm-internal-window-open',
  tesselInstallProgress: 'tessel-install-progress',
  tesselLiveChanged: 'tessel-live-changed',
  mediaGenerationProgress: 'media-generation-progress',
  localRuntimeStatus: 'local-runtime-status',
  modelStoreStatus: 'model-store-status',
  backupProgress: 'backup-progress',
  restoreProgress: 'restore-progress',
  gitIdentityChanged: 'git-identity-changed',
  lspDiagnostics: 'lsp-diagnostics',
  activeWindowChanged: 'active-window-changed',
  visibleWindowsChanged: 'visible-windows-changed',
  windowGeometryChanged: 'window-geometry-changed',
  dialogueStream: 'dialogue-stream',
  dialogueWs: 'dialogue-ws',
  ttsStream: 'tts-stream',
  officeSessionChanged: 'onlyoffice-session-changed',
  composerInsertRef: 'composer:insert-ref',
  officeCopyPath: 'onlyoffice:copy-path',
});

// The name of one event of a family ('pty-output-{id}' with its id).
export function eventName(family, id) {
  return family.replace('{id}', String(id));
}
