// The call controls of a chat: a Call button; during a call the call's state in words, what the
// user is saying as it is recognised, and Hang up. A finished turn is sent as the user's message
// (once the agent has finished the answer it is writing), and the agent's answer is spoken with
// its voice sentence by sentence while it is written (`run`, the chat's streamed turn, gives the
// text as it arrives): the loop hears when it plays, and talking over it pauses it, then resumes
// it (an acknowledgement) or cuts it off (a new turn).
import {useEffect, useRef, useState} from 'preact/hooks';
import {t} from '../i18n.js';
import {agentName} from '../data.js';
import {startReading} from '../read-aloud.js';
import {AnswerVoice, CALL_STATE_KEYS, HeldTurns, grantConsent, needsConsent, startCall} from '../voice-call.js';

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

export function CallControls({chatSession, agentname, onTurn, answering, answer, run}) {
  const [live, setLive] = useState(null);
  const [view, setView] = useState(null);
  const [problem, setProblem] = useState(null);
  const [spokenProblem, setSpokenProblem] = useState(null);
  const [answerView, setAnswerView] = useState({state: 'none', scheduled: 0, played: 0});  // the answer being spoken
  const [starting, setStarting] = useState(false);
  const [asking, setAsking] = useState(false);
  const thinking = useRef(false);
  // The agent's spoken answers; the last answer taken, so an answer from before the call is never spoken.
  const voice = useRef(null);
  const lastAnswer = useRef(answer ? answer.n : 0);
  const turns = useRef(null);
  const sendTurn = useRef(onTurn);
  sendTurn.current = onTurn;
  useEffect(() => () => { if (live) { if (voice.current) voice.current.silence(); live.hangUp(); } }, [live]);
  // The agent's answer: thinking while it is written, then spoken (listening again once it has
  // been said), or listening at once when the turn gave no answer.
  useEffect(() => {
    const v = voice.current;
    if (!live || !v) return;
    if (answering && !thinking.current) { thinking.current = true; v.thinking(); }
    if (!answering && thinking.current) {
      thinking.current = false;
      v.answered(answer && answer.n !== lastAnswer.current ? answer.text : '');
    }
    if (answer) lastAnswer.current = answer.n;
    if (turns.current) turns.current.answering(answering);
  }, [answering, live, answer]);
  // The answer as it is written.
  useEffect(() => {
    if (!live || !run) return undefined;
    const grow = (text) => { if (voice.current) voice.current.growing(text); };
    run.onText = grow;
    if (run.text) grow(run.text);
    return () => { if (run.onText === grow) run.onText = null; };
  }, [live, run]);
  const begin = () => {
    if (needsConsent(agentname, chatSession)) setAsking(true);
    else start();
  };
  const start = async () => {
    setProblem(null);
    setStarting(true);
    try {
      lastAnswer.current = answer ? answer.n : 0;
      setSpokenProblem(null);
      turns.current = new HeldTurns((text) => sendTurn.current(text), answering);
      const c = await startCall({chatSession, agent: agentname, onView: setView, onTurn: (text) => turns.current.turn(text),
        onBargeIn: (action) => voice.current && voice.current.bargeIn(action)});
      setAnswerView({state: 'none', scheduled: 0, played: 0});
      voice.current = new AnswerVoice(c.report, (onState) => startReading({agentname,
        onState: (state, error) => { setAnswerView((v) => ({...v, state})); onState(state, error); },
        onProgress: (stats) => setAnswerView((v) => ({...v, scheduled: stats.scheduled, played: stats.ended}))}),
        (error) => setSpokenProblem(error && error.kind === 'no_voice' ? t('read.no_voice', {name: agentName(agentname)})
          : t('call.spoken_failed', {why: (error && error.message) || String(error)})));
      setLive(c);
    } catch (e) {
      setProblem(e.kind === 'no_recognizer' ? t('call.no_recognizer')
        : e.kind === 'no_microphone' ? t('call.no_microphone', {why: e.message}) : t('call.failed', {why: e.message}));
    } finally {
      setStarting(false);
    }
  };
  const hangUp = async () => {
    if (voice.current) voice.current.silence();
    voice.current = null;
    turns.current = null;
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
      <span id="call-state" class={'call-state state-' + state} role="status" data-answer-state={answerView.state}
        data-answer-pieces={answerView.scheduled} data-answer-played={answerView.played}>
        {t('call.state', {state: t(CALL_STATE_KEYS[state] || CALL_STATE_KEYS.listening)})}
      </span>
      <span id="call-partial" class="call-partial small" aria-label={t('call.partial_label')}>{view ? view.partial : ''}</span>
      {view && view.problem ? <span class="call-problem small" role="alert">{t('call.heard_problem', {why: view.problem})}</span> : null}
      {spokenProblem ? <span class="call-problem small" role="alert">{spokenProblem}</span> : null}
      <button type="button" id="call-hangup" class="danger" onClick={hangUp}>{t('call.hang_up')}</button>
    </div>
  );
}
