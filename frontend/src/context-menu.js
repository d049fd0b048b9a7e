// The page's own small menu on a right click (or the menu key): Copy on selected text anywhere;
// Cut, Copy, Paste and Select all in a text field. The web engine's menu (Back, Reload, Inspect)
// has no place in the application. The menu is built of plain elements with their texts set as
// text, and the focus stays in the field, so the field's selection is what the items act on.

const TEXT_INPUTS = new Set(['text', 'search', 'url', 'email', 'tel', 'password', 'number', '']);

// The text field `el` stands in, or null: an input that takes text, a text area, or an editable
// region (the code editor's).
export function fieldOf(el) {
  if (!el || !el.closest) return null;
  const field = el.closest('input, textarea, [contenteditable=""], [contenteditable="true"]');
  if (!field) return null;
  if (field.tagName === 'INPUT' && !TEXT_INPUTS.has((field.getAttribute('type') || '').toLowerCase())) return null;
  return field;
}

// What the field or the page has selected, as text.
export function selectedText(field, doc) {
  if (field && (field.tagName === 'INPUT' || field.tagName === 'TEXTAREA')) {
    const {selectionStart: a, selectionEnd: b} = field;
    if (typeof a !== 'number' || typeof b !== 'number' || a === b) return '';
    return field.type === 'password' ? '' : field.value.slice(a, b);
  }
  const sel = doc && doc.getSelection ? doc.getSelection() : null;
  return sel ? String(sel) : '';
}

// The items the menu offers: [action, enabled] in their order; none for a click that neither
// lands in a field nor has text selected.
export function menuItems({field, selection, readOnly = false, password = false}) {
  if (!field) return selection ? [['copy', true]] : [];
  const writable = !readOnly;
  const copyable = !!selection && !password;
  return [['cut', copyable && writable], ['copy', copyable], ['paste', writable], ['select_all', true]];
}

// Where a menu of `size` {width, height} opens for a click at (x, y) in `view` {width, height}: at
// the pointer, moved left or up so that it stays whole inside the view.
export function menuPlace(x, y, size, view) {
  const left = x + size.width > view.width ? Math.max(0, x - size.width) : x;
  const top = y + size.height > view.height ? Math.max(0, view.height - size.height) : y;
  return {left: Math.round(left), top: Math.round(top)};
}

// Puts `text` in place of the field's selection, as typing would: the field's own input event
// follows, so the screen that owns its value sees the change.
export function replaceSelection(field, text, doc) {
  if (field.tagName === 'INPUT' || field.tagName === 'TEXTAREA') {
    const a = field.selectionStart ?? field.value.length;
    const b = field.selectionEnd ?? a;
    field.setRangeText(text, a, b, 'end');
    field.dispatchEvent(new (doc.defaultView.InputEvent || doc.defaultView.Event)('input', {bubbles: true}));
    return;
  }
  doc.execCommand(text ? 'insertText' : 'delete', false, text);
}

// Carries out one item. `clipboard` is {writeText, readText}.
export async function runItem(action, {field, doc, clipboard}) {
  const text = selectedText(field, doc);
  switch (action) {
    case 'copy': if (text) await clipboard.writeText(text); break;
    case 'cut':
      if (!text) break;
      await clipboard.writeText(text);
      replaceSelection(field, '', doc);
      break;
    case 'paste': {
      const pasted = await clipboard.readText();
      if (pasted) replaceSelection(field, pasted, doc);
      break;
    }
    case 'select_all':
      if (field.select) field.select();
      else {
        const range = doc.createRange();
        range.selectNodeContents(field);
        const sel = doc.getSelection();
        sel.removeAllRanges();
        sel.addRange(range);
      }
      break;
    default: break;
  }
}

// Installs the menu on `doc`. `label(action)` names an item; `onError(e)` hears of a clipboard
// that refused. Returns the function that removes it.
export function installContextMenu(doc, {label, onError = () => {}, clipboard = doc.defaultView.navigator.clipboard}) {
  let menu = null;
  const close = () => {
    if (!menu) return;
    menu.remove();
    menu = null;
    doc.removeEventListener('keydown', keys, true);
    doc.removeEventListener('pointerdown', outside, true);
    doc.defaultView.removeEventListener('blur', close);
    doc.defaultView.removeEventListener('resize', close);
  };
  const outside = (e) => { if (menu && !menu.contains(e.target)) close(); };
  const keys = (e) => {
    if (!menu) return;
    const buttons = [...menu.querySelectorAll('button:not([disabled])')];
    const at = buttons.indexOf(doc.activeElement);
    if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); const back = menu.field; close(); if (back) back.focus(); }
    else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      e.stopPropagation();
      const step = e.key === 'ArrowDown' ? 1 : -1;
      const next = buttons[(at + step + buttons.length) % buttons.length] || buttons[0];
      if (next) next.focus();
    }
  };
  const open = (e) => {
    e.preventDefault();
    close();
    const field = fieldOf(e.target);
    const selection = selectedText(field, doc);
    const items = menuItems({field, selection, readOnly: !!(field && (field.readOnly || field.disabled)),
      password: !!(field && field.type === 'password')});
    if (!items.length) return;
    menu = doc.createElement('div');
    menu.className = 'context-menu';
    menu.id = 'context-menu';
    menu.setAttribute('role', 'menu');
    menu.field = field;
    // A press in the menu leaves the focus, and with it the selection, in the field.
    menu.addEventListener('mousedown', (ev) => ev.preventDefault());
    for (const [action, enabled] of items) {
      const b = doc.createElement('button');
      b.type = 'button';
      b.setAttribute('role', 'menuitem');
      b.dataset.action = action;
      b.textContent = label(action);
      b.disabled = !enabled;
      b.addEventListener('click', () => {
        close();
        if (field) field.focus();
        runItem(action, {field, doc, clipboard}).catch(onError);
      });
      menu.appendChild(b);
    }
    doc.body.appendChild(menu);
    const view = doc.defaultView;
    const keyboard = e.button !== 2 && !(e.clientX || e.clientY);
    const anchor = keyboard && e.target.getBoundingClientRect ? e.target.getBoundingClientRect() : null;
    const place = menuPlace(anchor ? anchor.left : e.clientX, anchor ? anchor.bottom : e.clientY,
      {width: menu.offsetWidth, height: menu.offsetHeight}, {width: view.innerWidth, height: view.innerHeight});
    menu.style.left = place.left + 'px';
    menu.style.top = place.top + 'px';
    doc.addEventListener('keydown', keys, true);
    doc.addEventListener('pointerdown', outside, true);
    view.addEventListener('blur', close);
    view.addEventListener('resize', close);
    if (keyboard) { const first = menu.querySelector('button:not([disabled])'); if (first) first.focus(); }
  };
  doc.addEventListener('contextmenu', open);
  return () => { close(); doc.removeEventListener('contextmenu', open); };
}
