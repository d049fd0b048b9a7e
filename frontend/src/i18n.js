// The interface's own texts in the five interface languages, and the current language as a
// signal. Unknown keys fall back to English, then to the key itself, so a missing text is seen.
import {signal} from '@preact/signals';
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
import {EVERYDAY_TEXTS} from './texts-everyday.js';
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

export const LANGUAGES = [
  {code: 'en', name: 'English'},
  {code: 'fr', name: 'Français'},
  {code: 'it', name: 'Italiano'},
  {code: 'de', name: 'Deutsch'},
  {code: 'es', name: 'Español'},
];

// [en, fr, it, de, es]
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
  'nav.agents': ['Agents', 'Agents', 'Agenti', 'Agenten', 'Agentes'],
  'nav.sessions': ['Recent sessions', 'Sessions récentes', 'Sessioni recenti', 'Letzte Sitzungen', 'Sesiones recientes'],
  'nav.workspaces': ['Workspaces', 'Espaces de travail', 'Spazi di lavoro', 'Arbeitsbereiche', 'Espacios de trabajo'],
  'nav.settings': ['Settings', 'Réglages', 'Impostazioni', 'Einstellungen', 'Ajustes'],
  'nav.logout': ['Log out', 'Se déconnecter', 'Esci', 'Abmelden', 'Cerrar sesión'],
  'sessions.search': ['Search sessions', 'Rechercher des sessions', 'Cerca sessioni', 'Sitzungen suchen', 'Buscar sesiones'],
  'sessions.none': ['No sessions yet.', 'Aucune session pour l’instant.', 'Ancora nessuna sessione.', 'Noch keine Sitzungen.', 'Aún no hay sesiones.'],
  'sessions.more': ['Show more', 'Afficher plus', 'Mostra altro', 'Mehr anzeigen', 'Mostrar más'],
  'agents.create': ['New agent', 'Nouvel agent', 'Nuovo agente', 'Neuer Agent', 'Nuevo agente'],
  'agents.name': ['Agent name', "Nom de l'agent", "Nome dell'agente", 'Agentenname', 'Nombre del agente'],
  'agents.name_hint': ['Letters, digits, "-" or "_", up to 32; no "--", no "-" at either end.',
    'Lettres, chiffres, « - » ou « _ », 32 au plus ; pas de « -- », pas de « - » aux extrémités.',
    'Lettere, cifre, "-" o "_", fino a 32; niente "--", niente "-" agli estremi.',
    'Buchstaben, Ziffern, „-“ oder „_“, höchstens 32; kein „--“, kein „-“ am Rand.',
    'Letras, dígitos, "-" o "_", hasta 32; sin "--" ni "-" en los extremos.'],
  'agents.edit': ['Edit', 'Modifier', 'Modifica', 'Bearbeiten', 'Editar'],
  'agents.delete': ['Delete agent', "Supprimer l'agent", 'Elimina agente', 'Agent löschen', 'Eliminar agente'],
  'agents.delete_consequences': ['Deleting {name} removes its folder, its sessions, its memory, its bonds and its workspace memberships. This cannot be undone.',
    'Supprimer {name} efface son dossier, ses sessions, sa mémoire, ses liens et ses adhésions aux espaces. Irréversible.',
    'Eliminare {name} rimuove la cartella, le sessioni, la memoria, i legami e le appartenenze agli spazi. Non si può annullare.',
    'Das Löschen von {name} entfernt Ordner, Sitzungen, Gedächtnis, Beziehungen und Mitgliedschaften. Nicht umkehrbar.',
    'Eliminar {name} borra su carpeta, sus sesiones, su memoria, sus vínculos y sus membresías. No se puede deshacer.'],
  'agents.save': ['Save', 'Enregistrer', 'Salva', 'Speichern', 'Guardar'],
  'agents.saved': ['Saved.', 'Enregistré.', 'Salvato.', 'Gespeichert.', 'Guardado.'],
  'agents.picture': ['Choose picture…', 'Choisir une image…', 'Scegli immagine…', 'Bild wählen…', 'Elegir imagen…'],
  'agents.plugins': ['Plugins', 'Modules', 'Plugin', 'Plugins', 'Complementos'],
  'agents.plugins_hint': ['A plugin switched on offers its tools to this agent in its chats.',
    'Un module activé propose ses outils à cet agent dans ses discussions.',
    'Un plugin attivo offre i suoi strumenti a questo agente nelle sue chat.',
    'Ein eingeschaltetes Plugin bietet diesem Agenten in seinen Chats seine Werkzeuge an.',
    'Un complemento activado ofrece sus herramientas a este agente en sus chats.'],
  'agents.plugin_tools': ['{n} tools', '{n} outils', '{n} strumenti', '{n} Werkzeuge', '{n} herramientas'],
  'agents.description': ['Description', 'Description', 'Descrizione', 'Beschreibung', 'Descripción'],
  'agents.label': ['Role label', 'Libellé du rôle', 'Etichetta del ruolo', 'Rollenbezeichnung', 'Etiqueta del rol'],
  'ws.create': ['New workspace', 'Nouvel espace', 'Nuovo spazio', 'Neuer Arbeitsbereich', 'Nuevo espacio'],
  'ws.folder': ['Folder (absolute path)', 'Dossier (chemin absolu)', 'Cartella (percorso assoluto)', 'Ordner (absoluter Pfad)', 'Carpeta (ruta absoluta)'],
  'ws.name': ['Name', 'Nom', 'Nome', 'Name', 'Nombre'],
  'ws.type': ['Type', 'Type', 'Tipo', 'Typ', 'Tipo'],
  'ws.rename': ['Rename', 'Renommer', 'Rinomina', 'Umbenennen', 'Renombrar'],
  'ws.members': ['Members', 'Membres', 'Membri', 'Mitglieder', 'Miembros'],
  'ws.add_member': ['Add member', 'Ajouter un membre', 'Aggiungi membro', 'Mitglied hinzufügen', 'Añadir miembro'],
  'ws.remove_member': ['Remove', 'Retirer', 'Rimuovi', 'Entfernen', 'Quitar'],
  'ws.integrity': ['Check integrity', "Vérifier l'intégrité", 'Verifica integrità', 'Integrität prüfen', 'Comprobar integridad'],
  'ws.dissolve': ['Dissolve', 'Dissoudre', 'Dissolvi', 'Auflösen', 'Disolver'],
  'ws.dissolve_confirm': ['Dissolve {name}? Its folder stays; only the workspace marker goes.', 'Dissoudre {name} ? Le dossier reste ; seul le marqueur disparaît.', 'Dissolvere {name}? La cartella resta; sparisce solo il marcatore.', '{name} auflösen? Der Ordner bleibt; nur die Markierung geht.', '¿Disolver {name}? La carpeta se queda; solo se quita el marcador.'],
  'ws.delete': ['Delete', 'Supprimer', 'Elimina', 'Löschen', 'Eliminar'],
  'ws.delete_confirm': ['Delete {name} and its folder with everything in it? This cannot be undone.', 'Supprimer {name} et son dossier avec tout son contenu ? Irréversible.', 'Eliminare {name} e la sua cartella con tutto il contenuto? Non si può annullare.', '{name} und seinen Ordner mit allem Inhalt löschen? Nicht umkehrbar.', '¿Eliminar {name} y su carpeta con todo su contenido? No se puede deshacer.'],
  'ws.home': ['Home', 'Accueil', 'Home', 'Zuhause', 'Inicio'],
  'ws.missing': ['folder missing', 'dossier absent', 'cartella mancante', 'Ordner fehlt', 'carpeta ausente'],
  'access.home': ['Folders granted to Home', 'Dossiers accordés à l’accueil', 'Cartelle concesse a Home', 'Für Zuhause freigegebene Ordner', 'Carpetas concedidas a Inicio'],
  'access.home_hint': ['Agents working in your Home workspace may use these folders too.', 'Les agents de votre espace d’accueil peuvent aussi utiliser ces dossiers.', 'Gli agenti nello spazio Home possono usare anche queste cartelle.', 'Agenten im Zuhause-Arbeitsbereich dürfen auch diese Ordner nutzen.', 'Los agentes de tu espacio Inicio también pueden usar estas carpetas.'],
  'access.drive': ['removable drive', 'disque amovible', 'unità rimovibile', 'Wechseldatenträger', 'unidad extraíble'],
  'access.other': ['Another folder (absolute path)', 'Autre dossier (chemin absolu)', 'Altra cartella (percorso assoluto)', 'Anderer Ordner (absoluter Pfad)', 'Otra carpeta (ruta absoluta)'],
  'access.grant': ['Grant', 'Accorder', 'Concedi', 'Freigeben', 'Conceder'],
  'access.title': ['Workspace access', 'Accès aux espaces', 'Accesso agli spazi', 'Zugriff auf Arbeitsbereiche', 'Acceso a los espacios'],
  'access.no_workspaces': ['This agent is not a member of any workspace.', 'Cet agent n’est membre d’aucun espace.', 'Questo agente non è membro di alcuno spazio.', 'Dieser Agent ist in keinem Arbeitsbereich Mitglied.', 'Este agente no es miembro de ningún espacio.'],
  'access.file_access': ['File access', 'Accès aux fichiers', 'Accesso ai file', 'Dateizugriff', 'Acceso a archivos'],
  'access.level.read_only': ['Read only', 'Lecture seule', 'Sola lettura', 'Nur lesen', 'Solo lectura'],
  'access.level.read_write': ['Read and write', 'Lecture et écriture', 'Lettura e scrittura', 'Lesen und schreiben', 'Lectura y escritura'],
  'access.level.full': ['Full', 'Complet', 'Completo', 'Vollständig', 'Completo'],
  'access.auto_approve': ['Approve its actions automatically', 'Approuver ses actions automatiquement', 'Approva automaticamente le sue azioni', 'Aktionen automatisch genehmigen', 'Aprobar sus acciones automáticamente'],
  'access.rules': ['Path rules', 'Règles de chemins', 'Regole sui percorsi', 'Pfadregeln', 'Reglas de rutas'],
  'access.pattern': ['Pattern, e.g. *.env', 'Motif, p. ex. *.env', 'Schema, es. *.env', 'Muster, z. B. *.env', 'Patrón, p. ej. *.env'],
  'access.allow': ['allow', 'autoriser', 'consenti', 'erlauben', 'permitir'],
  'access.deny': ['deny', 'refuser', 'nega', 'verweigern', 'denegar'],
  'access.add_rule': ['Add rule', 'Ajouter la règle', 'Aggiungi regola', 'Regel hinzufügen', 'Añadir regla'],
  'chat.title': ['Session title', 'Titre de la session', 'Titolo della sessione', 'Titel der Sitzung', 'Título de la sesión'],
  'chat.archive': ['Archive', 'Archiver', 'Archivia', 'Archivieren', 'Archivar'],
  'chat.unarchive': ['Unarchive', 'Désarchiver', 'Ripristina', 'Aus dem Archiv holen', 'Desarchivar'],
  'chat.truncate': ['Truncate from here', 'Tronquer à partir d’ici', 'Tronca da qui', 'Ab hier kürzen', 'Truncar desde aquí'],
  'chat.truncate_confirm': ['Remove this message and every later one?', 'Supprimer ce message et tous les suivants ?', 'Rimuovere questo messaggio e tutti i successivi?', 'Diese und alle späteren Nachrichten entfernen?', '¿Quitar este mensaje y todos los posteriores?'],
  'chat.delete_confirm': ['Delete this session and all its messages? This cannot be undone.', 'Supprimer cette session et tous ses messages ? Irréversible.', 'Eliminare questa sessione e tutti i suoi messaggi? Non si può annullare.', 'Diese Sitzung mit allen Nachrichten löschen? Nicht umkehrbar.', '¿Eliminar esta sesión y todos sus mensajes? No se puede deshacer.'],
  'chat.steps': ['{n} steps', '{n} étapes', '{n} passaggi', '{n} Schritte', '{n} pasos'],
  'chat.usage': ['{prompt} prompt + {completion} answer tokens', '{prompt} + {completion} jetons', '{prompt} + {completion} token', '{prompt} + {completion} Token', '{prompt} + {completion} tokens'],
  'prov.title': ['Providers', 'Fournisseurs', 'Fornitori', 'Anbieter', 'Proveedores'],
  'prov.hint': ['Keys are kept encrypted in your vault and only shown masked.', 'Les clés restent chiffrées dans votre coffre et ne sont montrées que masquées.', 'Le chiavi restano cifrate nel vault e sono mostrate solo mascherate.', 'Schlüssel bleiben verschlüsselt im Tresor und werden nur maskiert gezeigt.', 'Las claves se guardan cifradas y solo se muestran enmascaradas.'],
  'prov.key_set': ['key {masked}', 'clé {masked}', 'chiave {masked}', 'Schlüssel {masked}', 'clave {masked}'],
  'prov.no_key': ['no key', 'pas de clé', 'nessuna chiave', 'kein Schlüssel', 'sin clave'],
  'prov.key': ['API key of {name}', 'Clé API de {name}', 'Chiave API di {name}', 'API-Schlüssel von {name}', 'Clave API de {name}'],
  'prov.save_key': ['Save key', 'Enregistrer la clé', 'Salva chiave', 'Schlüssel speichern', 'Guardar clave'],
  'prov.test_key': ['Test key', 'Tester la clé', 'Prova chiave', 'Schlüssel testen', 'Probar clave'],
  'prov.remove_key': ['Remove key', 'Retirer la clé', 'Rimuovi chiave', 'Schlüssel entfernen', 'Quitar clave'],
  'prov.key_ok': ['{name} accepted the key.', '{name} a accepté la clé.', '{name} ha accettato la chiave.', '{name} hat den Schlüssel angenommen.', '{name} aceptó la clave.'],
  'prov.key_refused': ['{name} did not accept the key.', "{name} n'a pas accepté la clé.", '{name} non ha accettato la chiave.', '{name} hat den Schlüssel nicht angenommen.', '{name} no aceptó la clave.'],
  'prov.address': ['Address of {name}', 'Adresse de {name}', 'Indirizzo di {name}', 'Adresse von {name}', 'Dirección de {name}'],
  'prov.save_address': ['Save address', "Enregistrer l'adresse", 'Salva indirizzo', 'Adresse speichern', 'Guardar dirección'],
  'prov.custom': ['Your own providers (OpenAI-compatible)', 'Vos fournisseurs (compatibles OpenAI)', 'I tuoi fornitori (compatibili OpenAI)', 'Eigene Anbieter (OpenAI-kompatibel)', 'Tus proveedores (compatibles con OpenAI)'],
  'prov.custom_name': ['Provider name', 'Nom du fournisseur', 'Nome del fornitore', 'Name des Anbieters', 'Nombre del proveedor'],
  'prov.base_url': ['Base URL (e.g. http://127.0.0.1:8080/v1)', 'URL de base (p. ex. http://127.0.0.1:8080/v1)', 'URL di base (es. http://127.0.0.1:8080/v1)', 'Basis-URL (z. B. http://127.0.0.1:8080/v1)', 'URL base (p. ej. http://127.0.0.1:8080/v1)'],
  'prov.api_key': ['API key', 'Clé API', 'Chiave API', 'API-Schlüssel', 'Clave API'],
  'prov.add_custom': ['Add provider', 'Ajouter le fournisseur', 'Aggiungi fornitore', 'Anbieter hinzufügen', 'Añadir proveedor'],
  'prov.remove_custom': ['Remove provider', 'Retirer le fournisseur', 'Rimuovi fornitore', 'Anbieter entfernen', 'Quitar proveedor'],
  'prov.remove_confirm': ['Remove {name}, its models and its stored key? Agents assigned to its models lose them.', 'Retirer {name}, ses modèles et sa clé ? Les agents qui utilisent ses modèles les perdent.', 'Rimuovere {name}, i suoi modelli e la chiave? Gli agenti che usano i suoi modelli li perdono.', '{name} mit Modellen und Schlüssel entfernen? Agenten verlieren diese Modelle.', '¿Quitar {name}, sus modelos y su clave? Los agentes que usan sus modelos los pierden.'],
  'prov.model_name': ['Model id', 'Identifiant du modèle', 'Id del modello', 'Modell-ID', 'Id del modelo'],
  'prov.context': ['Context window (tokens)', 'Fenêtre de contexte (jetons)', 'Finestra di contesto (token)', 'Kontextfenster (Token)', 'Ventana de contexto (tokens)'],
  'prov.max_output': ['Longest answer (tokens)', 'Réponse maximale (jetons)', 'Risposta massima (token)', 'Längste Antwort (Token)', 'Respuesta máxima (tokens)'],
  'prov.tools': ['Calls tools', 'Appelle des outils', 'Usa strumenti', 'Ruft Werkzeuge auf', 'Usa herramientas'],
  'prov.thinking': ['Thinks before answering', 'Réfléchit avant de répondre', 'Ragiona prima di rispondere', 'Denkt vor der Antwort nach', 'Razona antes de responder'],
  'prov.add_model': ['Add model', 'Ajouter le modèle', 'Aggiungi modello', 'Modell hinzufügen', 'Añadir modelo'],
  'prov.models': ['Models', 'Modèles', 'Modelli', 'Modelle', 'Modelos'],
  'prov.number': ['{field} must be a whole number.', '{field} doit être un nombre entier.', '{field} deve essere un numero intero.', '{field} muss eine ganze Zahl sein.', '{field} debe ser un número entero.'],
  'models.title': ['Models', 'Modèles', 'Modelli', 'Modelle', 'Modelos'],
  'models.none': ['No model is assigned: this agent cannot answer yet.', "Aucun modèle attribué : cet agent ne peut pas encore répondre.", 'Nessun modello assegnato: questo agente non può ancora rispondere.', 'Kein Modell zugewiesen: dieser Agent kann noch nicht antworten.', 'Sin modelo asignado: este agente aún no puede responder.'],
  'models.provider': ['Provider', 'Fournisseur', 'Fornitore', 'Anbieter', 'Proveedor'],
  'models.model': ['Model', 'Modèle', 'Modello', 'Modell', 'Modelo'],
  'models.assign': ['Assign', 'Attribuer', 'Assegna', 'Zuweisen', 'Asignar'],
  'models.default': ['default', 'par défaut', 'predefinito', 'Standard', 'predeterminado'],
  'models.make_default': ['Make default', 'Par défaut', 'Rendi predefinito', 'Als Standard', 'Predeterminar'],
  'models.unassign': ['Remove', 'Retirer', 'Rimuovi', 'Entfernen', 'Quitar'],
  'chat.thinking': ['Thinking', 'Réflexion', 'Ragionamento', 'Überlegung', 'Razonamiento'],
  'chat.tool': ['Tool', 'Outil', 'Strumento', 'Werkzeug', 'Herramienta'],
  'chat.tool_failed': ['failed', 'échec', 'non riuscito', 'fehlgeschlagen', 'falló'],
  'chat.tool_ask': ['This tool asks for your approval. Run this call?', 'Cet outil demande votre accord. Exécuter cet appel ?',
    'Questo strumento chiede la tua approvazione. Eseguire questa chiamata?', 'Dieses Werkzeug braucht Ihre Zustimmung. Diesen Aufruf ausführen?',
    'Esta herramienta pide tu aprobación. ¿Ejecutar esta llamada?'],
  'chat.tool_allow': ['Allow', 'Autoriser', 'Consenti', 'Erlauben', 'Permitir'],
  'chat.tool_deny': ['Deny', 'Refuser', 'Rifiuta', 'Ablehnen', 'Denegar'],
  'chat.tool_limit': ['The model kept calling tools: the turn stopped after {n} model calls.',
    'Le modèle appelait sans cesse des outils : le tour s’est arrêté après {n} appels du modèle.',
    'Il modello continuava a usare strumenti: il turno si è fermato dopo {n} chiamate al modello.',
    'Das Modell rief immer weiter Werkzeuge auf: Der Durchgang endete nach {n} Modellaufrufen.',
    'El modelo seguía llamando herramientas: el turno se detuvo tras {n} llamadas al modelo.'],
  'chat.tools_unavailable': ['No tools were offered in this turn: {message}',
    'Aucun outil n’a été proposé pour ce tour : {message}',
    'Nessuno strumento offerto in questo turno: {message}',
    'In diesem Durchgang wurden keine Werkzeuge angeboten: {message}',
    'No se ofrecieron herramientas en este turno: {message}'],
  'chat.stopped': ['Stopped', 'Arrêté', 'Interrotto', 'Angehalten', 'Detenido'],
  'chat.composer': ['Message', 'Message', 'Messaggio', 'Nachricht', 'Mensaje'],
  'chat.composer_hint': ['Enter sends, Shift+Enter breaks the line, {stop} stops the answer.', 'Entrée envoie, Maj+Entrée passe à la ligne, {stop} arrête la réponse.', 'Invio invia, Maiusc+Invio va a capo, {stop} ferma la risposta.', 'Enter sendet, Umschalt+Enter bricht die Zeile um, {stop} stoppt die Antwort.', 'Intro envía, Mayús+Intro cambia de línea, {stop} detiene la respuesta.'],
  'chat.composer_placeholder': ['Write a message', 'Écrivez un message', 'Scrivi un messaggio', 'Nachricht schreiben', 'Escribe un mensaje'],
  'chat.send': ['Send', 'Envoyer', 'Invia', 'Senden', 'Enviar'],
  'chat.stop': ['Stop', 'Arrêter', 'Ferma', 'Stopp', 'Detener'],
  'chat.move': ['Move to workspace…', 'Déplacer vers un espace…', 'Sposta in uno spazio…', 'In Arbeitsbereich verschieben…', 'Mover a un espacio…'],
  'chat.new': ['New chat', 'Nouvelle discussion', 'Nuova chat', 'Neuer Chat', 'Nuevo chat'],
  'chat.new_label': ['Chat with {name}', 'Discussion avec {name}', 'Chat con {name}', 'Chat mit {name}', 'Chat con {name}'],
  'cat.title': ['Model catalogue', 'Catalogue des modèles', 'Catalogo dei modelli', 'Modellkatalog', 'Catálogo de modelos'],
  'cat.search': ['Search models', 'Rechercher des modèles', 'Cerca modelli', 'Modelle suchen', 'Buscar modelos'],
  'cat.provider': ['Provider', 'Fournisseur', 'Fornitore', 'Anbieter', 'Proveedor'],
  'cat.model': ['Model', 'Modèle', 'Modello', 'Modell', 'Modelo'],
  'cat.context': ['Context', 'Contexte', 'Contesto', 'Kontext', 'Contexto'],
  'cat.output': ['Longest answer', 'Réponse max.', 'Risposta max', 'Längste Antwort', 'Respuesta máx.'],
  'cat.input_price': ['Input / 1M tokens', 'Entrée / 1M jetons', 'Input / 1M token', 'Eingabe / 1M Token', 'Entrada / 1M tokens'],
  'cat.output_price': ['Output / 1M tokens', 'Sortie / 1M jetons', 'Output / 1M token', 'Ausgabe / 1M Token', 'Salida / 1M tokens'],
  'cat.free': ['free', 'gratuit', 'gratis', 'kostenlos', 'gratis'],
  'cat.version': ['Catalogue {version}, updated {date}', 'Catalogue {version}, mis à jour le {date}', 'Catalogo {version}, aggiornato il {date}', 'Katalog {version}, aktualisiert am {date}', 'Catálogo {version}, actualizado el {date}'],
  'cat.count': ['{shown} of {total} models', '{shown} modèles sur {total}', '{shown} di {total} modelli', '{shown} von {total} Modellen', '{shown} de {total} modelos'],
  'cat.sync': ['Update the catalogue', 'Mettre à jour le catalogue', 'Aggiorna il catalogo', 'Katalog aktualisieren', 'Actualizar el catálogo'],
  'cat.more': ['Show more', 'Afficher plus', 'Mostra altro', 'Mehr anzeigen', 'Mostrar más'],
  'cat.cancel': ['Cancel the update', 'Annuler la mise à jour', "Annulla l'aggiornamento", 'Aktualisierung abbrechen', 'Cancelar la actualización'],
  'cat.updating': ['Updating the catalogue…', 'Mise à jour du catalogue…', 'Aggiornamento del catalogo…', 'Katalog wird aktualisiert…', 'Actualizando el catálogo…'],
  'cat.cancelled': ['The update was cancelled; the catalogue was not changed.', 'La mise à jour a été annulée ; le catalogue est inchangé.', "L'aggiornamento è stato annullato; il catalogo non è cambiato.", 'Die Aktualisierung wurde abgebrochen; der Katalog ist unverändert.', 'Se canceló la actualización; el catálogo no cambió.'],
  'cat.step.waiting': ['waiting', 'en attente', 'in attesa', 'wartet', 'en espera'],
  'cat.step.running': ['asking…', 'interrogation…', 'richiesta…', 'wird gefragt…', 'consultando…'],
  'cat.step.done': ['asked', 'interrogé', 'richiesto', 'gefragt', 'consultado'],
  'cat.changes': ['{added} added, {removed} removed, {repriced} repriced', '{added} ajoutés, {removed} retirés, {repriced} prix changés', '{added} aggiunti, {removed} rimossi, {repriced} prezzi cambiati', '{added} hinzugefügt, {removed} entfernt, {repriced} neu bepreist', '{added} añadidos, {removed} eliminados, {repriced} con precio nuevo'],
  'cat.outcome.ok': ['updated', 'à jour', 'aggiornato', 'aktualisiert', 'actualizado'],
  'cat.outcome.unknown': ['not asked', 'non interrogé', 'non richiesto', 'nicht gefragt', 'no consultado'],
  'cat.removed.title': ['Models removed by the update', 'Modèles retirés par la mise à jour', "Modelli rimossi dall'aggiornamento", 'Durch die Aktualisierung entfernte Modelle', 'Modelos eliminados por la actualización'],
  'cat.removed.superseded': ['{count} removed: the catalogue no longer lists them for this provider. To keep using them, add the provider as your own with the address {address}.', '{count} retirés : le catalogue ne les liste plus pour ce fournisseur. Pour continuer à les utiliser, ajoutez-le comme votre fournisseur avec l’adresse {address}.', '{count} rimossi: il catalogo non li elenca più per questo fornitore. Per continuare a usarli, aggiungilo come tuo fornitore con l’indirizzo {address}.', '{count} entfernt: der Katalog führt sie für diesen Anbieter nicht mehr. Um sie weiter zu nutzen, fügen Sie ihn als eigenen Anbieter mit der Adresse {address} hinzu.', '{count} eliminados: el catálogo ya no los lista para este proveedor. Para seguir usándolos, añádelo como proveedor propio con la dirección {address}.'],
  'cat.removed.unlisted': ['{count} removed: {name} no longer lists them.', '{count} retirés : {name} ne les liste plus.', '{count} rimossi: {name} non li elenca più.', '{count} entfernt: {name} führt sie nicht mehr.', '{count} eliminados: {name} ya no los lista.'],
  'cat.removed.custom': ['{count} removed: they are no longer among your own models.', '{count} retirés : ils ne font plus partie de vos modèles.', '{count} rimossi: non sono più tra i tuoi modelli.', '{count} entfernt: sie gehören nicht mehr zu Ihren eigenen Modellen.', '{count} eliminados: ya no están entre tus modelos.'],
  'cat.refresh': ['Refresh models', 'Actualiser les modèles', 'Aggiorna i modelli', 'Modelle aktualisieren', 'Actualizar modelos'],
  'cat.refreshed': ['Models refreshed: {added} added, {removed} removed, {repriced} repriced', 'Modèles actualisés : {added} ajoutés, {removed} retirés, {repriced} prix changés', 'Modelli aggiornati: {added} aggiunti, {removed} rimossi, {repriced} prezzi cambiati', 'Modelle aktualisiert: {added} hinzugefügt, {removed} entfernt, {repriced} neu bepreist', 'Modelos actualizados: {added} añadidos, {removed} eliminados, {repriced} con precio nuevo'],
  'common.cancel': ['Cancel', 'Annuler', 'Annulla', 'Abbrechen', 'Cancelar'],
  'common.confirm': ['Confirm', 'Confirmer', 'Conferma', 'Bestätigen', 'Confirmar'],
  'common.create': ['Create', 'Créer', 'Crea', 'Anlegen', 'Crear'],
  'common.working': ['Working…', 'En cours…', 'In corso…', 'Wird ausgeführt…', 'Trabajando…'],
  'common.dismiss': ['Dismiss', 'Fermer', 'Chiudi', 'Schließen', 'Cerrar'],
  'common.copied': ['Copied', 'Copié', 'Copiato', 'Kopiert', 'Copiado'],
  'common.copy': ['Copy', 'Copier', 'Copia', 'Kopieren', 'Copiar'],
  'settings.account': ['Account', 'Compte', 'Account', 'Konto', 'Cuenta'],
  'settings.change_password': ['Change password', 'Changer le mot de passe', 'Cambia password', 'Passwort ändern', 'Cambiar contraseña'],
  'settings.current_password': ['Current password', 'Mot de passe actuel', 'Password attuale', 'Aktuelles Passwort', 'Contraseña actual'],
  'settings.new_password': ['New password', 'Nouveau mot de passe', 'Nuova password', 'Neues Passwort', 'Nueva contraseña'],
  'settings.password_changing': ['Re-encrypting your data with the new password…', 'Rechiffrement de vos données…', 'Nuova cifratura dei dati…', 'Ihre Daten werden neu verschlüsselt…', 'Volviendo a cifrar tus datos…'],
  'settings.password_changed': ['Password changed. Your data is encrypted with the new password.', 'Mot de passe changé.', 'Password cambiata.', 'Passwort geändert.', 'Contraseña cambiada.'],
  'settings.prefs': ['Preferences', 'Préférences', 'Preferenze', 'Einstellungen', 'Preferencias'],
  'settings.wipe': ['Wipe this instance', 'Effacer cette instance', 'Cancella questa istanza', 'Diese Instanz löschen', 'Borrar esta instancia'],
  'settings.wipe_hint': ['Type {word} to delete every agent, session and setting of this instance.', 'Tapez {word} pour tout effacer.', 'Digita {word} per cancellare tutto.', 'Geben Sie {word} ein, um alles zu löschen.', 'Escribe {word} para borrarlo todo.'],
  'settings.wipe_word': ['WIPE', 'EFFACER', 'CANCELLA', 'LÖSCHEN', 'BORRAR'],
  'settings.language': ['Interface language', "Langue de l'interface", "Lingua dell'interfaccia", 'Sprache der Oberfläche', 'Idioma de la interfaz'],
  'settings.shortcuts': ['App shortcuts (one per line, at most 7)', 'Raccourcis (un par ligne, 7 au plus)', 'Scorciatoie (una per riga, max 7)', 'Verknüpfungen (eine pro Zeile, höchstens 7)', 'Atajos (uno por línea, 7 como máximo)'],
  'settings.profile': ['Profile', 'Profil', 'Profilo', 'Profil', 'Perfil'],
  'settings.profile_md': ['About me (Markdown)', 'À propos de moi (Markdown)', 'Su di me (Markdown)', 'Über mich (Markdown)', 'Sobre mí (Markdown)'],
};

Object.assign(TEXTS, CHAT_TEXTS, IDENTITY_TEXTS, FILE_TEXTS, RUN_TEXTS, MEMORY_TEXTS, TASK_ACCESS_TEXTS, DESKTOP_TEXTS, EDITOR_TEXTS, LSP_TEXTS,
  TASK_TEXTS, MEDIA_TEXTS, WEB_TEXTS, IMAGE_TEXTS, COMPANION_TOOL_TEXTS, PROFILE_TEXTS);

const ORDER = LANGUAGES.map((l) => l.code);
// The companion apps' page.
Object.assign(TEXTS, COMPANION_APP_TEXTS);
// The Models page.
Object.assign(TEXTS, MODEL_TEXTS);
Object.assign(TEXTS, OFFICE_TEXTS);
Object.assign(TEXTS, ATTACH_TEXTS);
// The media-generation cards of the chat.
Object.assign(TEXTS, MEDIA_CARD_TEXTS);
// The sidebar's edge, the context menu of text, the sign-in's details and the task screen's words.
Object.assign(TEXTS, EVERYDAY_TEXTS);
Object.assign(TEXTS, SETTINGS_TEXTS);
// The Files page and the focus settings.
Object.assign(TEXTS, EXPLORER_TEXTS);
// Settings → Backup.
Object.assign(TEXTS, BACKUP_TEXTS);
Object.assign(TEXTS, UPDATE_TEXTS);
Object.assign(TEXTS, WINDOW_TEXTS);
Object.assign(TEXTS, MAIL_TEXTS);
Object.assign(TEXTS, MAIL_DUTY_TEXTS);
Object.assign(TEXTS, MAIL_ROUTE_TEXTS);
Object.assign(TEXTS, GIT_TEXTS);
Object.assign(TEXTS, FORGE_TEXTS);
// Voice calls and Settings → Voice.
Object.assign(TEXTS, VOICE_TEXTS);
Object.assign(TEXTS, VOICE_SETTINGS_TEXTS);
Object.assign(TEXTS, READ_ALOUD_TEXTS);
Object.assign(TEXTS, CARD_TEXTS);
// The device panel beside a chat.
Object.assign(TEXTS, DEVICE_TEXTS);

export const language = signal('en');

export function setLanguage(code) {
  if (ORDER.includes(code)) {
    language.value = code;
    if (typeof document !== 'undefined') document.documentElement.lang = code;
  }
}

// The text of `key` in the current language, with "{name}" placeholders filled from `values`.
export function t(key, values) {
  const row = TEXTS[key];
  let text = row ? (row[ORDER.indexOf(language.value)] || row[0]) : key;
  if (values) text = text.replace(/\{(\w+)\}/g, (m, k) => (k in values ? String(values[k]) : m));
  return text;
}

export function hasText(key) {
  return key in TEXTS;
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
