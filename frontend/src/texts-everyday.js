// The texts of the everyday details (the sidebar's edge, the context menu of text, the sign-in, the
// time zone picker, the task screen's words), in the five interface languages ([en, fr, it, de, es]),
// merged into the interface's table by i18n.js.
export const EVERYDAY_TEXTS = {
  'nav.sidebar_width': ['Sidebar width (drag or use the arrow keys)', 'Largeur de la barre latérale (faites glisser ou utilisez les flèches)',
    'Larghezza della barra laterale (trascina o usa le frecce)', 'Breite der Seitenleiste (ziehen oder Pfeiltasten verwenden)',
    'Ancho de la barra lateral (arrastra o usa las flechas)'],
  'menu.cut': ['Cut', 'Couper', 'Taglia', 'Ausschneiden', 'Cortar'],
  'menu.copy': ['Copy', 'Copier', 'Copia', 'Kopieren', 'Copiar'],
  'menu.paste': ['Paste', 'Coller', 'Incolla', 'Einfügen', 'Pegar'],
  'menu.select_all': ['Select all', 'Tout sélectionner', 'Seleziona tutto', 'Alles auswählen', 'Seleccionar todo'],
  'menu.clipboard_refused': ['The clipboard could not be used. Use Ctrl+C, Ctrl+X or Ctrl+V instead.',
    'Le presse-papiers n’a pas pu être utilisé. Utilisez plutôt Ctrl+C, Ctrl+X ou Ctrl+V.',
    'Non è stato possibile usare gli appunti. Usa invece Ctrl+C, Ctrl+X o Ctrl+V.',
    'Die Zwischenablage konnte nicht verwendet werden. Verwenden Sie stattdessen Strg+C, Strg+X oder Strg+V.',
    'No se pudo usar el portapapeles. Usa Ctrl+C, Ctrl+X o Ctrl+V en su lugar.'],
  'tasks.next_ran_once': ['ran once, no further run (edit it to set a new time)', 'exécutée une fois, plus d’exécution prévue (modifiez-la pour fixer une nouvelle heure)',
    'eseguita una volta, nessuna altra esecuzione (modificala per impostare un nuovo orario)',
    'einmal gelaufen, kein weiterer Lauf (bearbeiten, um eine neue Zeit festzulegen)',
    'ejecutada una vez, sin más ejecuciones (edítala para fijar una nueva hora)'],
  'tasks.next_unscheduled': ['no run scheduled', 'aucune exécution prévue', 'nessuna esecuzione prevista', 'kein Lauf geplant', 'ninguna ejecución prevista'],
  'chat.from_task': ['Task: {title}', 'Tâche : {title}', 'Attività: {title}', 'Aufgabe: {title}', 'Tarea: {title}'],
};
