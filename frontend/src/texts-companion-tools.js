// The texts of the companion apps' tool switches on an agent's page, in the five interface
// languages ([en, fr, it, de, es]), merged into the interface's table by i18n.js.
export const COMPANION_TOOL_TEXTS = {
  'companion.tools': ['Tools of {name} for this agent ({on} of {n} on)', 'Outils de {name} pour cet agent ({on} sur {n} actifs)',
    'Strumenti di {name} per questo agente ({on} di {n} attivi)', 'Werkzeuge von {name} für diesen Agenten ({on} von {n} an)',
    'Herramientas de {name} para este agente ({on} de {n} activas)'],
  'companion.asks': ['asks you first', 'vous demande d’abord', 'chiede prima a te', 'fragt Sie zuerst', 'te pregunta antes'],
  'companion.writes': ['changes documents', 'modifie des documents', 'modifica documenti', 'ändert Dokumente', 'modifica documentos'],
};
