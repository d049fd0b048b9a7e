// The interface's own texts in the five interface languages, and the current language as a
// signal. Unknown keys fall back to English, then to the key itself, so a missing text is seen.
// Only the first screens' texts are here in every language; the other screens' are read in the
// current language alone, once a screen past the first needs them (screenTextsReady).
import {signal} from '@preact/signals';
import {EVERYDAY_TEXTS} from './texts-everyday.js';

export const LANGUAGES = [
  {code: 'en', name: 'English'},
  {code: 'fr', name: 'Français'},
  {code: 'it', name: 'Italiano'},
  {code: 'de', name: 'Deutsch'},
  {code: 'es', name: 'Español'},
];

// The first-run, quick-settings and lock screens' texts and the window frame's, [en, fr, it, de, es].
const TEXTS = {
  'app.minimize': ['Minimize', 'Réduire', 'Riduci', 'Minimieren', 'Minimizar'],
  'app.close': ['Close', 'Fermer', 'Chiudi', 'Schließen', 'Cerrar'],
  'app.loading': ['Starting…', 'Démarrage…', 'Avvio…', 'Wird gestartet…', 'Iniciando…'],
  'first.title': ['Welcome to Quillmere', 'Bienvenue dans Quillmere', 'Benvenuto in Quillmere', 'Willkommen bei Quillmere', 'Bienvenido a Quillmere'],
  'first.intro': ['Create your local account. Your data stays on this computer, encrypted with your password.',
    'Créez votre compte local. Vos données restent sur cet ordinateur, chiffrées avec votre mot de passe.',
    'Crea il tuo account locale. I tuoi dati restano su questo computer, cifrati con la tua password.',
    'Legen Sie Ihr lokales Konto an. Ihre Daten bleiben auf diesem Rechner, mit Ihrem Passwort verschlüsselt.',
    'Crea tu cuenta local. Tus datos se quedan en este ordenador, cifrados con tu contraseña.'],
  'first.username': ['User name', "Nom d'utilisateur", 'Nome utente', 'Benutzername', 'Nombre de usuario'],
  'first.username_hint': ['3 to 32 lower-case letters or digits, groups joined by single hyphens.',
    '3 à 32 lettres minuscules ou chiffres, groupes reliés par un seul trait d’union.',
    'Da 3 a 32 lettere minuscole o cifre, gruppi uniti da un solo trattino.',
    '3 bis 32 Kleinbuchstaben oder Ziffern, Gruppen durch einzelne Bindestriche verbunden.',
    'De 3 a 32 letras minúsculas o dígitos, grupos unidos por un solo guion.'],
  'first.display_name': ['Display name', 'Nom affiché', 'Nome visualizzato', 'Anzeigename', 'Nombre visible'],
  'first.password': ['Password', 'Mot de passe', 'Password', 'Passwort', 'Contraseña'],
  'first.password_again': ['Password again', 'Confirmez le mot de passe', 'Ripeti la password', 'Passwort wiederholen', 'Repite la contraseña'],
  'first.mismatch': ['The two passwords differ.', 'Les deux mots de passe diffèrent.', 'Le due password sono diverse.', 'Die beiden Passwörter unterscheiden sich.', 'Las dos contraseñas no coinciden.'],
  'first.username_invalid': ['This user name does not follow the rule below the field.', "Ce nom d'utilisateur ne suit pas la règle indiquée.", 'Questo nome utente non segue la regola indicata.', 'Dieser Benutzername folgt nicht der Regel unter dem Feld.', 'Este nombre de usuario no sigue la regla indicada.'],
  'first.language': ['Interface language', "Langue de l'interface", "Lingua dell'interfaccia", 'Sprache der Oberfläche', 'Idioma de la interfaz'],
  'first.stay': ['Stay logged in on this computer', 'Rester connecté sur cet ordinateur', 'Resta connesso su questo computer', 'Auf diesem Rechner angemeldet bleiben', 'Mantener la sesión en este ordenador'],
  'first.create': ['Create account', 'Créer le compte', 'Crea account', 'Konto anlegen', 'Crear cuenta'],
  'first.creating': ['Creating your account…', 'Création du compte…', 'Creazione dell’account…', 'Konto wird angelegt…', 'Creando la cuenta…'],
  'quick.title': ['A few settings', 'Quelques réglages', 'Alcune impostazioni', 'Ein paar Einstellungen', 'Algunos ajustes'],
  'quick.timezone': ['Time zone', 'Fuseau horaire', 'Fuso orario', 'Zeitzone', 'Zona horaria'],
  'quick.native': ['Native language', 'Langue maternelle', 'Lingua madre', 'Muttersprache', 'Lengua materna'],
  'quick.finish': ['Start', 'Commencer', 'Inizia', 'Los geht’s', 'Empezar'],
  'strength.empty': ['', '', '', '', ''],
  'strength.weak': ['Weak password', 'Mot de passe faible', 'Password debole', 'Schwaches Passwort', 'Contraseña débil'],
  'strength.fair': ['Fair password', 'Mot de passe moyen', 'Password discreta', 'Mittleres Passwort', 'Contraseña aceptable'],
  'strength.strong': ['Strong password', 'Mot de passe fort', 'Password robusta', 'Starkes Passwort', 'Contraseña fuerte'],
  'lock.title': ['Unlock Quillmere', 'Déverrouiller Quillmere', 'Sblocca Quillmere', 'Quillmere entsperren', 'Desbloquear Quillmere'],
  'lock.hello': ['Welcome back, {name}.', 'Bon retour, {name}.', 'Bentornato, {name}.', 'Willkommen zurück, {name}.', 'Hola de nuevo, {name}.'],
  'lock.login': ['Log in', 'Se connecter', 'Accedi', 'Anmelden', 'Iniciar sesión'],
  'lock.wrong': ['Wrong password. Try again.', 'Mot de passe incorrect. Réessayez.', 'Password errata. Riprova.', 'Falsches Passwort. Bitte erneut versuchen.', 'Contraseña incorrecta. Inténtalo de nuevo.'],
  'lock.checking': ['Checking…', 'Vérification…', 'Verifica…', 'Wird geprüft…', 'Comprobando…'],
  'common.cancel': ['Cancel', 'Annuler', 'Annulla', 'Abbrechen', 'Cancelar'],
  'common.confirm': ['Confirm', 'Confirmer', 'Conferma', 'Bestätigen', 'Confirmar'],
  'common.create': ['Create', 'Créer', 'Crea', 'Anlegen', 'Crear'],
  'common.working': ['Working…', 'En cours…', 'In corso…', 'Wird ausgeführt…', 'Trabajando…'],
  'common.dismiss': ['Dismiss', 'Fermer', 'Chiudi', 'Schließen', 'Cerrar'],
  'common.copied': ['Copied', 'Copié', 'Copiato', 'Kopiert', 'Copiado'],
  'common.copy': ['Copy', 'Copier', 'Copia', 'Kopieren', 'Copiar'],
};

const ORDER = LANGUAGES.map((l) => l.code);
// The sidebar's edge, the context menu of text (on the first screen too), the sign-in's details and
// the task screen's words.
Object.assign(TEXTS, EVERYDAY_TEXTS);

export const language = signal('en');

// The other screens' texts, one module per language ({key: text}, English where the language has
// none), so that the page holds the current language's alone.
const SCREEN_TEXT_LOADERS = {
  en: () => import('./texts-screens.en.js'),
  fr: () => import('./texts-screens.fr.js'),
  it: () => import('./texts-screens.it.js'),
  de: () => import('./texts-screens.de.js'),
  es: () => import('./texts-screens.es.js'),
};
let screenLoaders = SCREEN_TEXT_LOADERS;
const screenLoading = new Map();
const screenTexts = new Map();
// Set once a screen past the first has asked for its texts: from then on a language is switched to
// only once its texts are in.
let screenTextsWanted = false;
// The language asked for last, so that a slower load asked for earlier does not win.
let wantedLanguage = null;

// Resolves once the other screens' texts in `code` (the current language by default) are in; a
// failed load is tried again on the next call. `loaders` stands in for the page's modules in tests.
export function screenTextsReady(code = language.value, loaders) {
  if (loaders) screenLoaders = loaders;
  screenTextsWanted = true;
  let pending = screenLoading.get(code);
  if (!pending) {
    pending = Promise.resolve().then(() => screenLoaders[code]()).then((m) => { screenTexts.set(code, m.default); });
    pending.catch(() => { screenLoading.delete(code); });
    screenLoading.set(code, pending);
  }
  return pending;
}

function apply(code) {
  language.value = code;
  if (typeof document !== 'undefined') document.documentElement.lang = code;
}

// Switches the interface to `code`. Once the other screens are shown, their texts in that language
// are loaded first and the switch happens then (the promise rejects when they cannot be loaded, and
// the language stays as it was).
export function setLanguage(code) {
  if (!ORDER.includes(code)) return Promise.resolve();
  wantedLanguage = code;
  if (!screenTextsWanted || screenTexts.has(code)) {
    apply(code);
    return Promise.resolve();
  }
  return screenTextsReady(code).then(() => { if (wantedLanguage === code) apply(code); });
}

// The text of `key` in the current language, with "{name}" placeholders filled from `values`.
export function t(key, values) {
  const row = TEXTS[key];
  let text = row ? (row[ORDER.indexOf(language.value)] || row[0]) : (screenTexts.get(language.value)?.[key] ?? key);
  if (values) text = text.replace(/\{(\w+)\}/g, (m, k) => (k in values ? String(values[k]) : m));
  return text;
}

export function hasText(key) {
  return key in TEXTS || key in (screenTexts.get(language.value) ?? {});
}

// Adds a table of texts ({key: [en, fr, it, de, es]}) to the first screens' (the tests read every
// screen's texts so).
export function addTexts(...tables) {
  Object.assign(TEXTS, ...tables);
}

// The back end's message catalogue ({locale: {key: text}}), loaded once at start.
let backendCatalogue = null;

export function setBackendCatalogue(catalogue) {
  backendCatalogue = catalogue && typeof catalogue === 'object' ? catalogue : null;
}

// The text of a back-end message key ("errors.auth.vault_locked") in the current language,
// English when the language lacks it; undefined for anything that is not a known key.
export function backendText(key) {
  if (!backendCatalogue || !/^[a-z_]+(\.[a-z_]+)+$/.test(key)) return undefined;
  const own = backendCatalogue[language.value];
  if (own && typeof own[key] === 'string') return own[key];
  const en = backendCatalogue.en;
  return en && typeof en[key] === 'string' ? en[key] : undefined;
}
