// The texts of arriving mail handed to the agent on duty — what the window says when a mail is left
// to the user, when it asks the user to pick an agent, and when a duty chat could not run — in the
// five interface languages ([en, fr, it, de, es]), merged into the interface's table by i18n.js.
export const MAIL_ROUTE_TEXTS = {
  'route.left_to_you': [
    'A mail from {from} on {account} is left to you (“{subject}”): no agent on duty takes it. The duty log has it.',
    'Un courrier de {from} sur {account} vous est laissé (« {subject} ») : aucun agent de permanence ne le prend. Le journal de permanence le garde.',
    'Una mail da {from} su {account} è lasciata a te («{subject}»): nessun agente di turno la prende. Il registro dei turni la riporta.',
    'Eine E-Mail von {from} auf {account} bleibt Ihnen überlassen („{subject}“): Kein Agent im Dienst übernimmt sie. Das Dienstprotokoll führt sie.',
    'Un correo de {from} en {account} queda para ti («{subject}»): ningún agente de guardia lo toma. El registro de guardia lo recoge.'],
  'route.left_no_candidates': [
    'A mail from {from} on {account} is left to you (“{subject}”): no agent is on duty on this account. The duty log has it.',
    'Un courrier de {from} sur {account} vous est laissé (« {subject} ») : aucun agent n’est de permanence sur ce compte. Le journal de permanence le garde.',
    'Una mail da {from} su {account} è lasciata a te («{subject}»): nessun agente è di turno su questo account. Il registro dei turni la riporta.',
    'Eine E-Mail von {from} auf {account} bleibt Ihnen überlassen („{subject}“): Auf diesem Konto ist kein Agent im Dienst. Das Dienstprotokoll führt sie.',
    'Un correo de {from} en {account} queda para ti («{subject}»): ningún agente está de guardia en esta cuenta. El registro de guardia lo recoge.'],
  'route.passed_no_one_left': [
    '{agent} passed on the mail from {from} (“{subject}”) and no other agent is on duty on {account}: it is left to you.',
    '{agent} a passé le courrier de {from} (« {subject} ») et aucun autre agent n’est de permanence sur {account} : il vous est laissé.',
    '{agent} ha passato la mail da {from} («{subject}») e nessun altro agente è di turno su {account}: è lasciata a te.',
    '{agent} hat die E-Mail von {from} („{subject}“) weitergegeben, und auf {account} ist kein anderer Agent im Dienst: Sie bleibt Ihnen überlassen.',
    '{agent} ha pasado el correo de {from} («{subject}») y ningún otro agente está de guardia en {account}: queda para ti.'],
  'route.over_cap': [
    'A mail from {from} (“{subject}”) is left to you: {agent} already opened {n} chats by mail in the last hour, its most.',
    'Un courrier de {from} (« {subject} ») vous est laissé : {agent} a déjà ouvert {n} discussions par courrier dans la dernière heure, son maximum.',
    'Una mail da {from} («{subject}») è lasciata a te: {agent} ha già aperto {n} chat dalla posta nell’ultima ora, il suo massimo.',
    'Eine E-Mail von {from} („{subject}“) bleibt Ihnen überlassen: {agent} hat in der letzten Stunde schon {n} Chats durch E-Mail geöffnet, sein Höchstwert.',
    'Un correo de {from} («{subject}») queda para ti: {agent} ya abrió {n} chats por correo en la última hora, su máximo.'],
  'route.failed': [
    'The mail from {from} on {account} (“{subject}”) could not be handed to an agent: {message}',
    'Le courrier de {from} sur {account} (« {subject} ») n’a pas pu être confié à un agent : {message}',
    'La mail da {from} su {account} («{subject}») non è stata affidata a un agente: {message}',
    'Die E-Mail von {from} auf {account} („{subject}“) konnte keinem Agenten übergeben werden: {message}',
    'El correo de {from} en {account} («{subject}») no se pudo entregar a un agente: {message}'],
  'route.turn_failed': [
    '{agent} could not work on the mail from {from} (“{subject}”): {message}',
    '{agent} n’a pas pu traiter le courrier de {from} (« {subject} ») : {message}',
    '{agent} non ha potuto occuparsi della mail da {from} («{subject}»): {message}',
    '{agent} konnte die E-Mail von {from} („{subject}“) nicht bearbeiten: {message}',
    '{agent} no pudo ocuparse del correo de {from} («{subject}»): {message}'],
  'route.outcome_not_kept': [
    'What {agent} did with the mail from {from} (“{subject}”) was not recorded in its chat: {message}',
    'Ce que {agent} a fait du courrier de {from} (« {subject} ») n’a pas été noté dans sa discussion : {message}',
    'Cosa ha fatto {agent} con la mail da {from} («{subject}») non è stato annotato nella sua chat: {message}',
    'Was {agent} mit der E-Mail von {from} („{subject}“) getan hat, wurde nicht in seinem Chat festgehalten: {message}',
    'Lo que {agent} hizo con el correo de {from} («{subject}») no quedó anotado en su chat: {message}'],
  'route.pick_title': ['Who answers this mail?', 'Qui répond à ce courrier ?', 'Chi risponde a questa mail?', 'Wer beantwortet diese E-Mail?',
    '¿Quién responde a este correo?'],
  'route.pick_mail': ['From {from} on {account}: “{subject}”', 'De {from} sur {account} : « {subject} »', 'Da {from} su {account}: «{subject}»',
    'Von {from} auf {account}: „{subject}“', 'De {from} en {account}: «{subject}»'],
  'route.pick_passed': ['Passed on by {agents}.', 'Passé par {agents}.', 'Passata da {agents}.', 'Weitergegeben von {agents}.', 'Pasado por {agents}.'],
  'route.pick_agent': ['{agent} answers', '{agent} répond', 'Risponde {agent}', '{agent} antwortet', 'Responde {agent}'],
  'route.pick_leave': ['I’ll handle it', 'Je m’en occupe', 'Me ne occupo io', 'Ich kümmere mich', 'Me encargo yo'],
};
