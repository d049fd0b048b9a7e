// The texts of every screen past the first one (the main frame, its views and panels, the editor
// window), in the five interface languages. The first-run and lock screens need none of them. The
// page reads only the current language's (texts-screens.<code>.js, one language each, which the
// build reduces to that language's texts; see i18n.js screenTextsReady).
import {LANGUAGES} from './i18n.js';
import {FRAME_TEXTS} from './texts-frame.js';
import {CHAT_TEXTS} from './texts-chat.js';
import {COMPANION_APP_TEXTS} from './texts-companion-apps.js';
import {IDENTITY_TEXTS} from './texts-identity.js';
import {FILE_TEXTS} from './texts-files.js';
import {TASK_ACCESS_TEXTS} from './texts-task-access.js';
import {DESKTOP_TEXTS} from './texts-desktop.js';
import {COMPANION_TOOL_TEXTS} from './texts-companion-tools.js';
import {RUN_TEXTS} from './texts-runs.js';
import {MEMORY_TEXTS} from './texts-memory.js';
import {EDITOR_TEXTS} from './texts-editor.js';
import {LSP_TEXTS} from './texts-lsp.js';
import {TASK_TEXTS} from './texts-tasks.js';
import {MEDIA_TEXTS} from './texts-media.js';
import {WEB_TEXTS} from './texts-web.js';
import {IMAGE_TEXTS} from './texts-images.js';
import {MEDIA_CARD_TEXTS} from './texts-media-cards.js';
import {PROFILE_TEXTS} from './texts-profiles.js';
import {SETTINGS_TEXTS} from './texts-settings.js';
import {EXPLORER_TEXTS} from './texts-explorer.js';
import {BACKUP_TEXTS} from './texts-backup.js';
import {UPDATE_TEXTS} from './texts-updates.js';
import {WINDOW_TEXTS} from './texts-windows.js';
import {MAIL_TEXTS} from './texts-mail.js';
import {MAIL_DUTY_TEXTS} from './texts-mail-duty.js';
import {MAIL_ROUTE_TEXTS} from './texts-mail-route.js';
import {GIT_TEXTS} from './texts-git.js';
import {FORGE_TEXTS} from './texts-forges.js';
import {VOICE_TEXTS} from './texts-voice.js';
import {VOICE_SETTINGS_TEXTS} from './texts-voice-settings.js';
import {READ_ALOUD_TEXTS} from './texts-read-aloud.js';
import {CARD_TEXTS} from './texts-cards.js';
import {MODEL_TEXTS} from './texts-models.js';
import {OFFICE_TEXTS} from './texts-office.js';
import {ATTACH_TEXTS} from './texts-attach.js';
import {DEVICE_TEXTS} from './texts-device.js';

// Every table, {key: [en, fr, it, de, es]}.
export const SCREEN_TABLES = Object.assign({},
  FRAME_TEXTS, CHAT_TEXTS, IDENTITY_TEXTS, FILE_TEXTS, RUN_TEXTS, MEMORY_TEXTS, TASK_ACCESS_TEXTS,
  DESKTOP_TEXTS, EDITOR_TEXTS, LSP_TEXTS, TASK_TEXTS, MEDIA_TEXTS, WEB_TEXTS, IMAGE_TEXTS,
  COMPANION_TOOL_TEXTS, PROFILE_TEXTS, COMPANION_APP_TEXTS, MODEL_TEXTS, OFFICE_TEXTS,
  ATTACH_TEXTS, MEDIA_CARD_TEXTS, SETTINGS_TEXTS, EXPLORER_TEXTS, BACKUP_TEXTS, UPDATE_TEXTS,
  WINDOW_TEXTS, MAIL_TEXTS, MAIL_DUTY_TEXTS, MAIL_ROUTE_TEXTS, GIT_TEXTS, FORGE_TEXTS, VOICE_TEXTS,
  VOICE_SETTINGS_TEXTS, READ_ALOUD_TEXTS, CARD_TEXTS, DEVICE_TEXTS);

// The texts in the language `code`, {key: text}: English where that language has none.
export function screenTexts(code) {
  const at = LANGUAGES.findIndex((l) => l.code === code);
  return Object.fromEntries(Object.entries(SCREEN_TABLES).map(([key, row]) => [key, row[at] || row[0]]));
}
