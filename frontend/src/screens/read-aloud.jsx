// "Read aloud" on a chat message: reads the message with its agent's voice; pressed again while
// it reads, it stops. The button carries the reading's state and the pieces played so far.
import {useEffect, useRef, useState} from 'preact/hooks';
import {t} from '../i18n.js';
import {agentName} from '../data.js';
import {readAloud} from '../read-aloud.js';

const ACTIVE = ['loading', 'playing', 'paused'];

// The words of a failed reading.
export function readProblem(error, agentname) {
  if (error && error.kind === 'no_voice') return t('read.no_voice', {name: agentName(agentname)});
  return t('read.failed', {why: (error && error.message) || String(error)});
}

export function ReadAloudButton({text, agentname}) {
  const [state, setState] = useState('idle');
  const [problem, setProblem] = useState(null);
  const [stats, setStats] = useState({scheduled: 0, ended: 0, seams: 0});
  const reading = useRef(null);
  useEffect(() => () => { if (reading.current) reading.current.stop(); }, []);
  const active = ACTIVE.includes(state);
  const label = state === 'loading' ? t('read.loading') : active ? t('read.stop') : t('read.aloud');
  const toggle = () => {
    if (active && reading.current) {
      reading.current.stop();
      return;
    }
    setProblem(null);
    setStats({scheduled: 0, ended: 0, seams: 0});
    reading.current = readAloud({text, agentname, onProgress: setStats, onState: (next, error) => {
      setState(next);
      if (next === 'failed') setProblem(readProblem(error, agentname));
    }});
  };
  return (
    <>
      {/* A small sign with its words for screen readers and as its tooltip, so that a narrow
          message's actions stay on one line. */}
      <button type="button" class="link small msg-read" aria-pressed={active ? 'true' : 'false'} data-read-state={state}
        data-pieces-played={stats.ended} data-pieces={stats.scheduled} data-seams={stats.seams} title={label} onClick={toggle}>
        <span aria-hidden="true">{state === 'loading' ? '…' : active ? '■' : '▶'}</span>
        <span class="visually-hidden">{label}</span>
      </button>
      {problem ? <span class="read-problem small" role="alert">{problem}</span> : null}
    </>
  );
}
