// The image section of an agent's page: a prompt (and an optional source image to edit) sent to an
// image model of fal.ai or Venice, its progress with a cancel, and the image with its prompt and
// price, saved in the agent's output folder and shown from the saved file.
import {useEffect, useRef, useState} from 'preact/hooks';
import {catalog, images, media} from '../api.js';
import {ErrorLine, Field} from '../components.jsx';
import {t} from '../i18n.js';
import {ASPECT_RATIOS, imageModels, imagePrice, imageRequest, imageSavePath, shownResult} from '../image-gen.js';
import {formatPrice} from '../models.js';

export function AgentImagesSection({agentname}) {
  const [models, setModels] = useState(null);
  const [modelKey, setModelKey] = useState('');
  const [prompt, setPrompt] = useState('');
  const [negativePrompt, setNegativePrompt] = useState('');
  const [aspectRatio, setAspectRatio] = useState(ASPECT_RATIOS[0]);
  const [source, setSource] = useState('');
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState(null);
  const [error, setError] = useState(null);
  const [dataDir, setDataDir] = useState(null);
  const abort = useRef(null);
  useEffect(() => {
    setModels(null); setResult(null); setError(null);
    catalog.get().then((c) => setModels(imageModels(c && c.models)), setError);
    // Without it a result is still shown, from its address or the provider's own file.
    images.dataDir().then(setDataDir, () => setDataDir(null));
    return () => abort.current && abort.current.abort();
  }, [agentname]);
  if (!models) return <section aria-labelledby="agent-images-title"><ErrorLine error={error} /></section>;
  const keyOf = (m) => m.provider_id + '/' + m.model_id;
  const model = models.find((m) => keyOf(m) === modelKey) || models[0];
  const price = imagePrice(model);
  const start = async (e) => {
    e.preventDefault();
    if (running || !model || !prompt.trim()) return;
    const savePath = imageSavePath(dataDir, agentname, Date.now());
    const {command, args} = imageRequest({model, prompt, negativePrompt, aspectRatio, source, savePath});
    const controller = new AbortController();
    abort.current = controller;
    setRunning(true); setError(null); setResult(null);
    try {
      const record = await images.run(command, args, controller.signal);
      const shown = shownResult(record);
      // The saved file is what the agent keeps: show that, not the provider's copy.
      let picture = shown.imageUrl;
      if (shown.savedPath) picture = await media.imageDataUrl(shown.savedPath).catch(() => picture);
      setResult({...shown, picture, prompt: args.prompt, price});
    } catch (err) {
      setResult(err && err.name === 'AbortError' ? {cancelled: true} : null);
      if (!err || err.name !== 'AbortError') setError(err);
    } finally {
      abort.current = null;
      setRunning(false);
    }
  };
  return (
    <section aria-labelledby="agent-images-title" id="agent-images">
      <h2 id="agent-images-title">{t('images.title')}</h2>
      <p class="muted small">{t('images.hint')}</p>
      {models.length === 0 ? <p class="muted small" id="agent-images-none">{t('images.no_models')}</p> : (
        <form onSubmit={start} aria-label={t('images.title')}>
          <Field id="agent-images-model" label={t('images.model')}>
            <select id="agent-images-model" value={model ? keyOf(model) : ''} disabled={running}
              onChange={(e) => setModelKey(e.currentTarget.value)}>
              {models.map((m) => <option key={keyOf(m)} value={keyOf(m)}>{m.label || m.model_id} · {m.provider_id}</option>)}
            </select>
          </Field>
          <p class="muted small" id="agent-images-price">
            {price === null ? t('images.price_unknown') : t('images.price', {price: formatPrice(price)})}
          </p>
          <Field id="agent-images-prompt" label={t('images.prompt')}>
            <textarea id="agent-images-prompt" rows="3" value={prompt} disabled={running}
              onInput={(e) => setPrompt(e.currentTarget.value)} />
          </Field>
          <Field id="agent-images-negative" label={t('images.negative')}>
            <input id="agent-images-negative" value={negativePrompt} disabled={running}
              onInput={(e) => setNegativePrompt(e.currentTarget.value)} />
          </Field>
          <Field id="agent-images-aspect" label={t('images.aspect')}>
            <select id="agent-images-aspect" value={aspectRatio} disabled={running}
              onChange={(e) => setAspectRatio(e.currentTarget.value)}>
              {ASPECT_RATIOS.map((r) => <option key={r} value={r}>{r}</option>)}
            </select>
          </Field>
          <Field id="agent-images-source" label={t('images.source')}>
            <input id="agent-images-source" value={source} disabled={running} placeholder="https://… /home/…"
              onInput={(e) => setSource(e.currentTarget.value)} />
          </Field>
          <div class="row">
            <button type="submit" class="primary" id="agent-images-go" disabled={running || !prompt.trim()}>
              {running ? t('images.generating') : (source.trim() ? t('images.edit') : t('images.generate'))}
            </button>
            {running ? (
              <button type="button" id="agent-images-cancel" onClick={() => abort.current && abort.current.abort()}>
                {t('images.cancel')}
              </button>
            ) : null}
          </div>
        </form>
      )}
      {running ? <p class="muted small" role="status" id="agent-images-progress">{t('images.generating')}</p> : null}
      {result && result.cancelled ? <p class="muted small" role="status">{t('images.cancelled')}</p> : null}
      {result && !result.cancelled ? (
        <div class="image-result" id="agent-images-result" data-ok={result.ok ? 'yes' : 'no'} role="status">
          {result.picture ? (
            <img src={result.picture} alt={t('images.alt', {prompt: result.prompt})} class="generated-image"
              id="agent-images-picture" data-from={result.picture === result.imageUrl ? 'address' : 'file'} />
          ) : null}
          <p>{t('images.result_prompt', {prompt: result.prompt})}</p>
          {result.ok ? (
            <p class="muted small">
              {result.price === null ? t('images.price_unknown') : t('images.price', {price: formatPrice(result.price)})}
            </p>
          ) : null}
          {result.savedPath ? <p class="muted small">{t('images.saved', {path: result.savedPath})}</p> : null}
          {result.requestId ? <p class="muted small">{t('images.request', {id: result.requestId})}</p> : null}
          {result.error ? <p class="error">{t('images.failed', {error: result.error})}</p> : null}
        </div>
      ) : null}
      <ErrorLine error={error} />
    </section>
  );
}
