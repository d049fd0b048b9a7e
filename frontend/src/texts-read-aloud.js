// The texts of reading chat messages aloud and of a call's spoken answers, in the five interface
// languages ([en, fr, it, de, es]), merged into the interface's table by i18n.js.
export const READ_ALOUD_TEXTS = {
  'read.aloud': ['Read aloud', 'Lire à voix haute', 'Leggi ad alta voce', 'Vorlesen', 'Leer en voz alta'],
  'read.stop': ['Stop reading', 'Arrêter la lecture', 'Interrompi la lettura', 'Vorlesen beenden', 'Detener la lectura'],
  'read.loading': ['Preparing the voice…', 'Préparation de la voix…', 'Preparazione della voce…', 'Stimme wird vorbereitet…',
    'Preparando la voz…'],
  'read.no_voice': ['{name} has no voice yet: install a speech model (Models) or set up a voice in Settings → Voice.',
    '{name} n’a pas encore de voix : installez un modèle vocal (Modèles) ou configurez une voix dans Réglages → Voix.',
    '{name} non ha ancora una voce: installa un modello vocale (Modelli) o imposta una voce in Impostazioni → Voce.',
    '{name} hat noch keine Stimme: ein Sprachmodell installieren (Modelle) oder eine Stimme unter Einstellungen → Stimme einrichten.',
    '{name} aún no tiene voz: instala un modelo de voz (Modelos) o configura una voz en Ajustes → Voz.'],
  'read.failed': ['Could not read aloud: {why}', 'Lecture à voix haute impossible : {why}', 'Impossibile leggere ad alta voce: {why}',
    'Vorlesen nicht möglich: {why}', 'No se pudo leer en voz alta: {why}'],
  'call.spoken_failed': ['The answer could not be spoken: {why}', 'La réponse n’a pas pu être dite : {why}',
    'Impossibile pronunciare la risposta: {why}', 'Die Antwort konnte nicht gesprochen werden: {why}',
    'No se pudo decir la respuesta: {why}'],
};
