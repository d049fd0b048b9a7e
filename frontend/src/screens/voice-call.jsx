// The call controls of a chat: a Call button; during a call the call's state in words, what the
// user is saying as it is recognised, and Hang up. A finished turn is sent as the user's message.
import {useEffect, useRef, useState} from 'preact/hooks';
import {t} from '../i18n.js';
import {agentName} from '../data.js';
import {CALL_STATE_KEYS, grantConsent, needsConsent, startCall} from '../voice-call.js';

// Asked once per scope before a call opens the microphone: this chat only, or every chat with
// the agent.
function ConsentDialog({agentname, onChoose, onCancel}) {
  const first = useRef(null);
  useEffect(() => { first.current && first.current.focus(); }, []);
  return (
    <div class="dialog-backdrop" onKeyDown={(e) => e.key === 'Escape' && onCancel()}>
      <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="call-consent-text">
        <p id="call-consent-text">{t('call.consent', {name: agentName(agentname)})}</p>
        <div class="actions">
          <button type="button" onClick={onCancel}>{t('common.cancel')}</button>
          <button type="button" id="call-consent-agent" onClick={() => onChoose('agent')}>
            {t('call.consent_agent', {name: agentName(agentname)})}
          </button>
          <button type="button" id="call-consent-chat" class="primary" ref={first} onClick={() => onChoose('chat')}>
            {t('call.consent_chat')}
          </button>
        </div>
      </div>
    </div>
  );
}

export function CallControls({chatSession, agentname, onTurn, answering}) {
  const [live, setLive] = useState(null);
  const [view, setView] = useState(null);
  const [problem, setProblem] = useState(null);
  const [starting, setStarting] = useState(false);
  const [asking, setAsking] = useState(false);
  const thinking = useRef(false);
  useEffect(() => () => { if (live) live.hangUp(); }, [live]);
  // The agent's answer: thinking while it is written, listening again once it is done.
  useEffect(() => {
    if (!live) return;
    if (answering && !thinking.current) { thinking.current = true; live.report('thinking'); }
    if (!answering && thinking.current) { thinking.current = false; live.report('stopped'); }
  }, [answering, live]);
  const begin = () => {
    if (needsConsent(agentname, chatSession)) setAsking(true);
    else start();
  };
  const start = async () => {
    setProblem(null);
    setStarting(true);
    try {
      const c = await startCall({chatSession, agent: agentname, onView: setView, onTurn});
      setLive(c);
    } catch (e) {
      setProblem(e.kind === 'no_recognizer' ? t('call.no_recognizer')
        : e.kind === 'no_microphone' ? t('call.no_microphone', {why: e.message}) : t('call.failed', {why: e.message}));
    } finally {
      setStarting(false);
    }
  };
  const hangUp = async () => {
    const c = live;
    setLive(null);
    setView(null);
    if (c) await c.hangUp();
  };
  if (!live) {
    return (
      <div class="call-controls">
        <button type="button" id="chat-call" disabled={starting} title={t('call.start_hint', {name: agentName(agentname)})}
          onClick={begin}>{starting ? t('call.starting') : t('call.start')}</button>
        {problem ? <span class="call-problem small" role="alert">{problem}</span> : null}
        {asking ? <ConsentDialog agentname={agentname} onCancel={() => setAsking(false)}
          onChoose={(scope) => { setAsking(false); grantConsent(scope, agentname, chatSession); start(); }} /> : null}
      </div>
    );
  }
  const state = view ? view.state : 'listening';
  return (
    <div class="call-controls in-call">
      <span id="call-state" class={'call-state state-' + state} role="status">
        {t('call.state', {state: t(CALL_STATE_KEYS[state] || CALL_STATE_KEYS.listening)})}
      </span>
      <span id="call-partial" class="call-partial small" aria-label={t('call.partial_label')}>{view ? view.partial : ''}</span>
      {view && view.problem ? <span class="call-problem small" role="alert">{t('call.heard_problem', {why: view.problem})}</span> : null}
      <button type="button" id="call-hangup" class="danger" onClick={hangUp}>{t('call.hang_up')}</button>
    </div>
  );
}
