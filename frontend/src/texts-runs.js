// The texts of command runs, terminals, dev servers and the SDK's provisioning, in the five
// interface languages ([en, fr, it, de, es]), merged into the interface's table by i18n.js.
export const RUN_TEXTS = {
  'tool.ask_command': ['Run this command with your full permissions (outside the sandbox)?',
    'Exécuter cette commande avec toutes vos autorisations (hors du bac à sable) ?',
    'Eseguire questo comando con tutti i tuoi permessi (fuori dalla sandbox)?',
    'Diesen Befehl mit all Ihren Rechten ausführen (außerhalb der Sandbox)?',
    '¿Ejecutar este comando con todos tus permisos (fuera del entorno aislado)?'],
};
