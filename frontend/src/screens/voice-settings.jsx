// Settings → Voice: the microphone consent of calls, withdrawn here, and the reset of the
// permissions the web engine remembers.
import {useState} from 'preact/hooks';
import {t} from '../i18n.js';
import {ErrorLine} from '../components.jsx';
import {micConsent} from '../voice-call.js';

export function VoiceSection() {
  const [note, setNote] = useState(null);
  const [error, setError] = useState(null);
  const act = async (work) => {
    setError(null);
    setNote(null);
    try { setNote(await work()); } catch (e) { setError(e); }
  };
  return (
    <section aria-labelledby="settings-voice">
      <h2 id="settings-voice">{t('voice.title')}</h2>
      <p class="muted">{t('voice.mic_hint')}</p>
      <div class="actions">
        <button type="button" id="voice-withdraw" onClick={() => act(async () => { await micConsent.withdraw(); return t('voice.withdrawn'); })}>
          {t('voice.withdraw')}
        </button>
        <button type="button" id="voice-reset" onClick={() => act(async () => {
          const answer = await micConsent.resetStore();
          const data = (answer && answer.data) || {};
          return data.purged ? t('voice.reset_done', {n: data.removed ?? 0}) : t('voice.reset_failed', {why: data.error || '?'});
        })}>{t('voice.reset')}</button>
      </div>
      {note ? <p id="voice-note" class="small" role="status">{note}</p> : null}
      <ErrorLine error={error} />
    </section>
  );
}
