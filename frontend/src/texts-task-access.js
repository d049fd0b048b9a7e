// The texts of an agent's task and calendar access on its page, in the five interface languages
// ([en, fr, it, de, es]), merged into the interface's table by i18n.js.
export const TASK_ACCESS_TEXTS = {
  'taskaccess.title': ['Tasks and calendar', 'Tâches et agenda', 'Attività e calendario', 'Aufgaben und Kalender', 'Tareas y calendario'],
  'taskaccess.hint': [
    'What this agent may do with your tasks and calendar through its ThimraCalendar tools. Read: see them. Write: also create and change them. Execute: also run a task at once.',
    'Ce que cet agent peut faire de vos tâches et de votre agenda avec ses outils ThimraCalendar. Lecture : les voir. Écriture : aussi les créer et les modifier. Exécution : aussi lancer une tâche tout de suite.',
    'Cosa può fare questo agente con le tue attività e il tuo calendario tramite i suoi strumenti ThimraCalendar. Lettura: vederli. Scrittura: anche crearli e modificarli. Esecuzione: anche avviare subito un’attività.',
    'Was dieser Agent mit seinen ThimraCalendar-Werkzeugen mit deinen Aufgaben und deinem Kalender tun darf. Lesen: sie sehen. Schreiben: auch anlegen und ändern. Ausführen: auch eine Aufgabe sofort starten.',
    'Lo que este agente puede hacer con tus tareas y tu calendario mediante sus herramientas ThimraCalendar. Lectura: verlas. Escritura: también crearlas y cambiarlas. Ejecución: también lanzar una tarea al momento.'],
  'taskaccess.scope': ['Tasks without a workspace, and every workspace not listed below',
    'Tâches sans espace de travail, et tout espace non listé ci-dessous',
    'Attività senza spazio di lavoro, e ogni spazio non elencato sotto',
    'Aufgaben ohne Arbeitsbereich und jeder unten nicht aufgeführte Arbeitsbereich',
    'Tareas sin espacio de trabajo, y cada espacio no listado abajo'],
  'taskaccess.read': ['Read', 'Lecture', 'Lettura', 'Lesen', 'Lectura'],
  'taskaccess.write': ['Write', 'Écriture', 'Scrittura', 'Schreiben', 'Escritura'],
  'taskaccess.execute': ['Execute', 'Exécution', 'Esecuzione', 'Ausführen', 'Ejecución'],
  'taskaccess.inherit': ['As above', 'Comme ci-dessus', 'Come sopra', 'Wie oben', 'Como arriba'],
  'taskaccess.workspace': ['In {name}', 'Dans {name}', 'In {name}', 'In {name}', 'En {name}'],
  'taskaccess.events': ['Calendar events: the agent may list, create, change and delete them',
    'Événements de l’agenda : l’agent peut les lister, créer, modifier et supprimer',
    'Eventi del calendario: l’agente può elencarli, crearli, modificarli ed eliminarli',
    'Kalendertermine: Der Agent darf sie auflisten, anlegen, ändern und löschen',
    'Eventos del calendario: el agente puede listarlos, crearlos, cambiarlos y borrarlos'],
};
