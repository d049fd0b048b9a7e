// The texts of every screen past the first one (the main frame, its views and panels, the editor
// window), in the five interface languages. The first-run and lock screens need none of them, so
// they are read with the main frame (lazy-main-frame.js) and the editor window, not before the
// first screen: importing this module adds them to the interface's texts.
import {addTexts} from './i18n.js';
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

addTexts(FRAME_TEXTS);
addTexts(CHAT_TEXTS, IDENTITY_TEXTS, FILE_TEXTS, RUN_TEXTS, MEMORY_TEXTS, TASK_ACCESS_TEXTS, DESKTOP_TEXTS, EDITOR_TEXTS, LSP_TEXTS,
  TASK_TEXTS, MEDIA_TEXTS, WEB_TEXTS, IMAGE_TEXTS, COMPANION_TOOL_TEXTS, PROFILE_TEXTS);

// The companion apps' page.
addTexts(COMPANION_APP_TEXTS);
// The Models page.
addTexts(MODEL_TEXTS);
addTexts(OFFICE_TEXTS);
addTexts(ATTACH_TEXTS);
// The media-generation cards of the chat.
addTexts(MEDIA_CARD_TEXTS);
addTexts(SETTINGS_TEXTS);
// The Files page and the focus settings.
addTexts(EXPLORER_TEXTS);
// Settings → Backup.
addTexts(BACKUP_TEXTS);
addTexts(UPDATE_TEXTS);
addTexts(WINDOW_TEXTS);
addTexts(MAIL_TEXTS);
addTexts(MAIL_DUTY_TEXTS);
addTexts(MAIL_ROUTE_TEXTS);
addTexts(GIT_TEXTS);
addTexts(FORGE_TEXTS);
// Voice calls and Settings → Voice.
addTexts(VOICE_TEXTS);
addTexts(VOICE_SETTINGS_TEXTS);
addTexts(READ_ALOUD_TEXTS);
addTexts(CARD_TEXTS);
// The device panel beside a chat.
addTexts(DEVICE_TEXTS);
