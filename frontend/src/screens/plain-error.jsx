// An error in words with its raw text folded under "Details", as the chat shows a failed turn.
import {t} from '../i18n.js';
import {errorWords, rawText} from '../plain-errors.js';

// `error`: the raw error; `name`: the service it is about (a provider's label), when known;
// `inline`: a span for a line of a list, else a paragraph.
export function PlainError({error, name, inline = false, id}) {
  if (error === null || error === undefined || error === '') return null;
  const raw = rawText(error);
  const words = errorWords(raw, name);
  const Tag = inline ? 'span' : 'div';
  if (!words) return <Tag class="plain-error error" role={inline ? undefined : 'alert'} id={id}>{raw}</Tag>;
  return (
    <Tag class="plain-error error" role={inline ? undefined : 'alert'} id={id} data-kind={words.key}>
      <span class="plain-error-words">{t(words.key, words.values)}</span>
      <details class="plain-error-details">
        <summary>{t('turn.details')}</summary>
        <pre>{raw}</pre>
      </details>
    </Tag>
  );
}
