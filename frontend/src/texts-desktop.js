// The texts of the desktop assistant's switches on an agent's page, in the five interface
// languages ([en, fr, it, de, es]), merged into the interface's table by i18n.js.
export const DESKTOP_TEXTS = {
  'desktop.tools': ['Desktop tools of this agent', 'Outils du bureau de cet agent', 'Strumenti del desktop di questo agente',
    'Desktop-Werkzeuge dieses Agenten', 'Herramientas del escritorio de este agente'],
  'desktop.asks': ['asks you first', 'vous demande d’abord', 'chiede prima a te', 'fragt Sie zuerst', 'te pregunta antes'],
  'desktop.shell_enabled': ['Shell access: the agent may run commands (each one only after you allow it)',
    'Accès au shell : l’agent peut lancer des commandes (chacune seulement après votre accord)',
    'Accesso alla shell: l’agente può eseguire comandi (ciascuno solo dopo il tuo consenso)',
    'Shell-Zugriff: Der Agent darf Befehle ausführen (jeden erst nach Ihrer Zustimmung)',
    'Acceso a la shell: el agente puede ejecutar órdenes (cada una solo cuando la permitas)'],
  'desktop.access_everywhere': ['Files everywhere: the file tools reach the whole machine, not only the agent’s folders',
    'Fichiers partout : les outils de fichiers atteignent toute la machine, pas seulement les dossiers de l’agent',
    'File ovunque: gli strumenti dei file raggiungono tutta la macchina, non solo le cartelle dell’agente',
    'Dateien überall: Die Datei-Werkzeuge erreichen den ganzen Rechner, nicht nur die Ordner des Agenten',
    'Archivos en todas partes: las herramientas de archivos llegan a toda la máquina, no solo a las carpetas del agente'],
};
