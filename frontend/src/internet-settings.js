// What Settings → Internet shows of the back end's answer: the form's provider (a name the page
// does not offer reads as "auto") and count, and the warning the back end gives when the stored
// file holds a value it cannot use (that key is shown at its default until the user saves).
export const SEARCH_PROVIDERS = ['auto', 'brave', 'serper', 'duckduckgo', 'none'];

export function internetForm(settings) {
  return {
    provider: SEARCH_PROVIDERS.includes(settings.search_provider) ? settings.search_provider : 'auto',
    count: String(settings.max_results),
    warning: typeof settings.warning === 'string' && settings.warning ? settings.warning : null,
  };
}
