// An agent's standing behavioural rules as its page edits them: a style preset, trait words and
// free custom rules, kept in the record the back end stores ({preset, custom_rules, traits}).

// The presets the back end gives their own instruction text; any other name is applied by name.
export const PRESETS = ['Concise', 'Verbose', 'Formal', 'Casual'];

// The choices of the preset list for a stored profile: none, the four presets, and a stored
// preset of another name (an older program's or one written by hand), so a save keeps it.
export function presetChoices(stored) {
  const choices = ['', ...PRESETS];
  if (typeof stored === 'string' && stored !== '' && !PRESETS.includes(stored)) choices.push(stored);
  return choices;
}

// The trait words of the input "curious, dry": split at commas, each trimmed, blanks dropped.
export function parseTraits(text) {
  return String(text ?? '').split(',').map((s) => s.trim()).filter((s) => s !== '');
}

// The form's fields of a stored profile (a missing or odd value reads as empty).
export function profileForm(profile) {
  const p = profile && typeof profile === 'object' ? profile : {};
  return {
    preset: typeof p.preset === 'string' ? p.preset : '',
    traits: Array.isArray(p.traits) ? p.traits.filter((s) => typeof s === 'string').join(', ') : '',
    rules: typeof p.custom_rules === 'string' ? p.custom_rules : '',
  };
}

// The profile to save from the form: no preset chosen is none (null); the rules as typed.
export function profileOfForm(form) {
  return {preset: form.preset ? form.preset : null, custom_rules: form.rules ?? '', traits: parseTraits(form.traits)};
}
