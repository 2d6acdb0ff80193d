// The page editor inside the app's web view. It speaks only the app's message protocol:
// events go out through window.vtyEditor, commands come in through window.vtyEditorReceive.
// The text is edited as it is (CodeMirror keeps it byte for byte); styling, chips and images
// are decorations. Reading renders through markdown-it without raw HTML, then DOMPurify.
import { Compartment, EditorSelection, EditorState, RangeSetBuilder } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, WidgetType, keymap, placeholder, runScopeHandlers } from '@codemirror/view';
import { defaultKeymap, deleteCharBackward, history, historyKeymap, insertNewlineAndIndent, redo, undo } from '@codemirror/commands';
import { HighlightStyle, forceParsing, syntaxHighlighting, syntaxParserRunning } from '@codemirror/language';
import { tags } from '@lezer/highlight';
import { insertNewlineContinueMarkup, markdown, markdownLanguage } from '@codemirror/lang-markdown';
import { autocompletion } from '@codemirror/autocomplete';
import MarkdownIt from 'markdown-it';
import DOMPurify from 'dompurify';

const PROTOCOL = 5;
const MARKER = 'page-editor';
const WORK_KEY = /\b[A-Z][A-Z0-9]{1,5}-[1-9][0-9]{0,8}\b/g;
const FILE_IMAGE = /!\[([^\]\n]*)\]\(<?file:([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})>?[^)\n]*\)(\{[^}\n]*\})?/g;
const LAYOUTS = ['left', 'center', 'right', 'wrapLeft', 'wrapRight'];
const WIDTHS = [25, 50, 75, 100];
const GAPS = ['s', 'm', 'l'];

const state = {
  editable: false,
  strings: {},
  images: new Map(),  // file id -> data URL or null
  requested: new Set(),
  people: [],
  refs: {},
};

// Messages go as objects: the host's bridge encodes them (the whole-text ones as what changed).
function post(message) {
  const full = Object.assign({ vty: MARKER }, message);
  if (typeof window.vtyEditor === 'function') window.vtyEditor(full);
}

function isHigh(c) { return c >= 0xd800 && c <= 0xdbff; }
function isLow(c) { return c >= 0xdc00 && c <= 0xdfff; }

// A message that carries the whole text ("changed", "markdown"). Its text is read only when
// someone reads it; the bridge gets what the editor knows changed from `before` to `after`
// (one span over all changes, never splitting a pair of surrogates), so a keystroke costs it
// the size of the change, not of the page.
function postText(message, before, after, changes) {
  let from = 0;
  let toA = 0;
  let toB = 0;
  if (changes) {
    let first = true;
    changes.iterChangedRanges((fromA, endA, fromB, endB) => {
      if (first) from = fromA;
      first = false;
      toA = endA;
      toB = endB;
    });
  }
  if (from > 0 && isHigh(after.sliceString(from - 1, from).charCodeAt(0))) from--;
  if (toB < after.length && isLow(after.sliceString(toB, toB + 1).charCodeAt(0))) {
    toA++;
    toB++;
  }
  const full = Object.assign({ vty: MARKER }, message);
  let text = null;
  Object.defineProperty(full, 'markdown', {
    enumerable: true,
    get: () => (text === null ? (text = after.toString()) : text),
  });
  Object.defineProperty(full, 'edit', {
    value: { before, after, at: from, removed: toA - from, inserted: after.sliceString(from, toB), length: after.length },
  });
  if (typeof window.vtyEditor === 'function') window.vtyEditor(full);
}

function text(key, fallback) {
  const value = state.strings[key];
  return typeof value === 'string' && value !== '' ? value : fallback;
}

// Web and mail addresses only, as the app checks them.
function safeHref(raw) {
  let href = String(raw || '').trim();
  if (href === '') return null;
  if (!href.includes(':')) href = 'https://' + href;
  let url;
  try {
    url = new URL(href);
  } catch (e) {
    return null;
  }
  if ((url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '') return href;
  if (url.protocol === 'mailto:') return href;
  return null;
}

// "{align=left width=50 gap=m}" <-> {align, width, gap}
function parseLayout(block) {
  const out = {};
  if (!block) return out;
  for (const part of block.slice(1, -1).trim().split(/\s+/)) {
    const [k, v] = part.split('=');
    if (k === 'align' && LAYOUTS.includes(v)) out.align = v;
    if (k === 'width' && WIDTHS.includes(Number(v))) out.width = Number(v);
    if (k === 'gap' && GAPS.includes(v)) out.gap = v;
  }
  return out;
}

function writeLayout(layout) {
  const parts = [];
  if (layout.align) parts.push('align=' + layout.align);
  if (layout.width) parts.push('width=' + layout.width);
  if (layout.gap) parts.push('gap=' + layout.gap);
  return parts.length ? '{' + parts.join(' ') + '}' : '';
}

function applyLayout(img, layout) {
  img.classList.add('vty-image');
  if (layout.align) img.dataset.align = layout.align;
  if (layout.gap) img.dataset.gap = layout.gap;
  if (layout.width) img.style.width = layout.width + '%';
}

function askImages(ids) {
  const wanted = ids.filter((id) => !state.requested.has(id));
  if (wanted.length === 0) return;
  wanted.forEach((id) => state.requested.add(id));
  post({ type: 'resolveImages', ids: wanted });
}

function chipElement(key) {
  const ref = state.refs[key];
  if (!ref) return null;
  const chip = document.createElement('span');
  chip.className = 'vty-chip ' + (ref.state || 'live');
  chip.setAttribute('role', 'link');
  chip.tabIndex = 0;
  chip.dataset.key = key;
  const dot = document.createElement('span');
  dot.className = 'dot';
  if (ref.color) dot.style.background = ref.color;
  const title = document.createElement('span');
  title.className = 'title';
  title.textContent = ref.title == null ? '' : ref.title;
  const status = document.createElement('span');
  status.className = 'status';
  status.textContent = ref.status || '';
  chip.append(dot, title, status);
  chip.title = key;
  return chip;
}

// ---- editing -------------------------------------------------------------------------

class ChipWidget extends WidgetType {
  constructor(key, version) {
    super();
    this.key = key;
    this.version = version;
  }
  eq(other) {
    return other.key === this.key && other.version === this.version;
  }
  toDOM() {
    return chipElement(this.key) || document.createElement('span');
  }
  ignoreEvent() {
    return false;
  }
}

class ImageWidget extends WidgetType {
  constructor(id, alt, layout, source) {
    super();
    this.id = id;
    this.alt = alt;
    this.layout = layout;
    this.source = source;
  }
  eq(other) {
    return other.id === this.id && other.source === this.source && other.alt === this.alt &&
      JSON.stringify(other.layout) === JSON.stringify(this.layout);
  }
  toDOM() {
    const wrap = document.createElement('span');
    wrap.className = 'vty-image-widget';
    const img = document.createElement('img');
    img.alt = this.alt;
    applyLayout(img, this.layout);
    if (this.source) img.src = this.source;
    else img.classList.add('missing');
    wrap.append(img);
    return wrap;
  }
}

let refsVersion = 0;
let imagesVersion = 0;

function buildDecorations(view) {
  const builder = new RangeSetBuilder();
  const missing = [];
  for (const { from, to } of view.visibleRanges) {
    const slice = view.state.doc.sliceString(from, to);
    const marks = [];
    for (const m of slice.matchAll(WORK_KEY)) {
      const start = from + m.index;
      const end = start + m[0].length;
      marks.push({ at: start, deco: Decoration.mark({ class: 'vty-key' }), end });
      if (state.refs[m[0]]) {
        marks.push({ at: end, deco: Decoration.widget({ widget: new ChipWidget(m[0], refsVersion), side: 1 }), end });
      }
    }
    for (const m of slice.matchAll(FILE_IMAGE)) {
      const end = from + m.index + m[0].length;
      const id = m[2].toLowerCase();
      const source = state.images.get(id);
      if (source === undefined) missing.push(id);
      const widget = new ImageWidget(id, m[1], parseLayout(m[3]), source || null);
      marks.push({ at: end, deco: Decoration.widget({ widget, side: 1 }), end });
    }
    marks.sort((a, b) => a.at - b.at || (a.deco.startSide - b.deco.startSide));
    for (const mark of marks) {
      builder.add(mark.at, mark.deco.spec.widget ? mark.at : mark.end, mark.deco);
    }
  }
  if (missing.length) askImages(missing);
  return builder.finish();
}

const decorations = ViewPlugin.fromClass(
  class {
    constructor(view) {
      this.decorations = buildDecorations(view);
      this.refs = refsVersion;
      this.images = imagesVersion;
    }
    update(update) {
      if (update.docChanged || update.viewportChanged || this.refs !== refsVersion || this.images !== imagesVersion) {
        this.refs = refsVersion;
        this.images = imagesVersion;
        this.decorations = buildDecorations(update.view);
      }
    }
  },
  { decorations: (v) => v.decorations },
);

function mentionSource(context) {
  const word = context.matchBefore(/@[^\s@[\]()]*/);
  if (!word || (word.from === word.to && !context.explicit) || state.people.length === 0) return null;
  return {
    from: word.from,
    options: state.people.map((p) => ({ label: '@' + p.name, apply: `[@${p.name}](mention:${p.id})`, type: 'text' })),
    validFor: /^@[^\s@[\]()]*$/,
  };
}

// Markdown styling from the app's colours, so it reads in light and dark alike.
const markdownStyle = HighlightStyle.define([
  { tag: tags.heading1, fontSize: '1.6em', fontWeight: '700' },
  { tag: tags.heading2, fontSize: '1.35em', fontWeight: '700' },
  { tag: tags.heading3, fontSize: '1.15em', fontWeight: '700' },
  { tag: [tags.heading4, tags.heading5, tags.heading6], fontWeight: '700' },
  { tag: tags.strong, fontWeight: '700' },
  { tag: tags.emphasis, fontStyle: 'italic' },
  { tag: tags.strikethrough, textDecoration: 'line-through' },
  { tag: [tags.link, tags.url], color: 'var(--accent)' },
  { tag: tags.monospace, fontFamily: 'monospace', color: 'var(--fg)' },
  { tag: [tags.processingInstruction, tags.meta, tags.contentSeparator], color: 'var(--muted)' },
  { tag: tags.quote, color: 'var(--muted)', fontStyle: 'italic' },
  { tag: [tags.list, tags.atom], color: 'var(--accent)' },
]);

const editableSlot = new Compartment();
const placeholderSlot = new Compartment();
const directionSlot = new Compartment();

function editableExtensions(on) {
  return [EditorView.editable.of(on), EditorState.readOnly.of(!on)];
}

let dir = 'ltr';
let placeholderText = '';

// A scratch editor's (see warmUp) takes every key and says nothing to the app.
function extensions(scratch = false) {
  return [
      EditorState.lineSeparator.of('\n'),  // "\r" stays in the text: the page comes back byte for byte
      history(),
      keymap.of([
        { key: 'Mod-s', preventDefault: true, run: () => (post({ type: 'save' }), true) },
        { key: 'Escape', run: () => (post({ type: 'escape' }), true) },
        { key: 'Mod-b', run: () => wrap('**') },
        { key: 'Mod-i', run: () => wrap('_') },
        ...historyKeymap,
        ...defaultKeymap,
      ]),
      markdown({ base: markdownLanguage }),
      syntaxHighlighting(markdownStyle),
      EditorView.lineWrapping,
      autocompletion({ override: [mentionSource], icons: false }),
      editableSlot.of(editableExtensions(scratch || state.editable)),
      placeholderSlot.of(placeholder(placeholderText)),
      directionSlot.of(EditorView.contentAttributes.of({ dir, 'aria-label': text('text', 'Page text') })),
      decorations,
      scratch ? [] : EditorView.updateListener.of((update) => {
        if (update.docChanged) {
          postText({ type: 'changed' }, update.startState.doc, update.state.doc, update.changes);
        }
        if (update.selectionSet || update.docChanged) updateBars();
      }),
      scratch ? [] : EditorView.domEventHandlers({
        paste: (event) => takeFiles(event, event.clipboardData),
        drop: (event) => takeFiles(event, event.dataTransfer),
        focus: () => {
          post({ type: 'focused' });
          return false;
        },
        pointerdown: () => {
          post({ type: 'pointerDown' });
          return false;
        },
        click: (event) => {
          const chip = event.target.closest && event.target.closest('.vty-chip');
          if (chip) {
            post({ type: 'openWorkItem', key: chip.dataset.key });
            event.preventDefault();
            return true;
          }
          return false;
        },
      }),
    ];
}

const view = new EditorView({
  parent: document.getElementById('editor'),
  state: EditorState.create({ doc: '', extensions: extensions() }),
});
// The scroller around the text is no place of its own to be in: focusable, it read to a screen
// reader as an unnamed part holding the text. A click on its scroll bar keeps the focus anyway.
view.scrollDOM.removeAttribute('tabindex');

// A whole new text (init, setMarkdown): a fresh state, which is much cheaper than replacing
// a large text through a transaction, and reports no edit.
//
// The text is parsed at once as far as the background parse would go (the view and 100,000
// characters past it; bounded in time): a key typed while that parse runs waits for its slice,
// which on a large page made the first keys the slowest. On a 1 MiB page this is ~120 ms
// before the text answers.
function loadDoc(markdownText) {
  view.setState(EditorState.create({ doc: markdownText, extensions: extensions() }));
  forceParsing(view, Math.min(view.state.doc.length, view.viewport.to + 100000), 300);
  warmState();
}

// A new text's first key builds what the later keys of its state reuse, and is the first to
// run the edit paths over a tree this large: the key map of the state's bindings, and an
// edit's reparse, which reuses the parsed blocks up to where the background parse got (on a
// large page some 100,000 characters, several times a later key's cost when first run). Both
// are done here while the page is idle, the reparse once the background parse has stopped, on
// throwaway copies of the state that are never dispatched: the text, the selection, the focus
// and the history stay as they are, and the app hears nothing.
function warmState() {
  const doc = view.state.doc;
  delete document.body.dataset.warmText;
  let keys = false;
  let edits = 0;
  let waits = 0;
  const step = () => {
    const current = view.state;
    if (current.doc !== doc) return;  // typed or replaced meanwhile
    if (!keys) {
      keys = true;
      runScopeHandlers(view, new KeyboardEvent('keydown', { key: 'Unidentified' }), 'vty-warm');
    }
    if (syntaxParserRunning(view) && ++waits < 50) {
      requestIdleCallback(step, { timeout: 1000 });
      return;
    }
    void current.update({ changes: { from: current.selection.main.head, insert: 'a' } }).state;
    if (++edits < 3) requestIdleCallback(step, { timeout: 1000 });
    else document.body.dataset.warmText = 'done';
  };
  requestIdleCallback(step, { timeout: 500 });
}

// Images pasted or dropped as files go to the app; anything else is pasted as text only, so
// a web image in copied HTML never loads.
function takeFiles(event, data) {
  if (!data || !state.editable) return false;
  const files = [...(data.files || [])].filter((f) => f.type.startsWith('image/'));
  if (files.length === 0) return false;
  event.preventDefault();
  for (const file of files) {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      post({ type: 'imageFile', name: file.name || '', mimeType: file.type, size: file.size,
        data: url.slice(url.indexOf(',') + 1) });
    };
    reader.readAsDataURL(file);
  }
  return true;
}

// ---- formatting ----------------------------------------------------------------------

function wrap(markText) {
  if (!state.editable) return false;
  view.dispatch(view.state.changeByRange((range) => {
    const inner = view.state.sliceDoc(range.from, range.to);
    const insert = markText + inner + markText;
    return {
      changes: { from: range.from, to: range.to, insert },
      range: EditorSelection.range(range.from + markText.length, range.from + markText.length + inner.length),
    };
  }));
  view.focus();
  return true;
}

function linePrefix(prefix) {
  if (!state.editable) return;
  const doc = view.state.doc;
  const changes = [];
  const seen = new Set();
  for (const range of view.state.selection.ranges) {
    for (let n = doc.lineAt(range.from).number; n <= doc.lineAt(range.to).number; n++) {
      if (seen.has(n)) continue;
      seen.add(n);
      const line = doc.line(n);
      const current = /^(#{1,6} |[-*+] \[[ xX]\] |[-*+] |\d+[.)] |> )/.exec(line.text);
      const had = current ? current[0] : '';
      const next = had === prefix ? '' : prefix;
      changes.push({ from: line.from, to: line.from + had.length, insert: next });
    }
  }
  view.dispatch({ changes });
  view.focus();
}

function insertBlock(block) {
  if (!state.editable) return;
  const { from, to } = view.state.selection.main;
  const line = view.state.doc.lineAt(from);
  const before = line.text.trim() === '' || from === line.from ? '' : '\n';
  view.dispatch({ changes: { from, to, insert: before + block }, selection: { anchor: from + before.length + block.length } });
  view.focus();
}

function codeBlock() {
  const { from, to } = view.state.selection.main;
  const inner = view.state.sliceDoc(from, to);
  insertBlock('```\n' + inner + (inner.endsWith('\n') || inner === '' ? '' : '\n') + '```\n');
}

function tableAt(pos) {
  const doc = view.state.doc;
  const isRow = (n) => n >= 1 && n <= doc.lines && /^\s*\|/.test(doc.line(n).text);
  const here = doc.lineAt(pos).number;
  if (!isRow(here)) return null;
  let first = here;
  let last = here;
  while (isRow(first - 1)) first--;
  while (isRow(last + 1)) last++;
  return { first, last, here };
}

function cells(lineText) {
  let t = lineText.trim();
  if (t.startsWith('|')) t = t.slice(1);
  if (t.endsWith('|')) t = t.slice(0, -1);
  return t.split('|').map((c) => c.trim());
}

function column(lineText, offset) {
  return lineText.slice(0, offset).split('|').length - 2;
}

function rewriteTable(transform) {
  const pos = view.state.selection.main.head;
  const table = tableAt(pos);
  if (!table || !state.editable) return;
  const doc = view.state.doc;
  const rows = [];
  for (let n = table.first; n <= table.last; n++) rows.push(cells(doc.line(n).text));
  const line = doc.lineAt(pos);
  const col = Math.max(0, column(line.text, pos - line.from));
  const next = transform(rows, table.here - table.first, col);
  const from = doc.line(table.first).from;
  const to = doc.line(table.last).to;
  const insert = next ? next.map((r) => '| ' + r.join(' | ') + ' |').join('\n') : '';
  view.dispatch({ changes: { from, to, insert } });
  view.focus();
}

const tableTools = {
  addRow: () => rewriteTable((rows, at) => {
    const row = rows[0].map(() => '');
    rows.splice(Math.max(at, 1) + 1, 0, row);
    return rows;
  }),
  addColumn: () => rewriteTable((rows, at, col) => rows.map((r, i) => (r.splice(col + 1, 0, i === 1 ? '---' : ''), r))),
  deleteRow: () => rewriteTable((rows, at) => (at > 1 && rows.length > 3 ? (rows.splice(at, 1), rows) : rows)),
  deleteColumn: () => rewriteTable((rows, at, col) => (rows[0].length > 1 ? rows.map((r) => (r.splice(col, 1), r)) : rows)),
  deleteTable: () => rewriteTable(() => null),
};

function imageAtCursor() {
  const pos = view.state.selection.main.head;
  const line = view.state.doc.lineAt(pos);
  for (const m of line.text.matchAll(FILE_IMAGE)) {
    const start = line.from + m.index;
    if (pos >= start && pos <= start + m[0].length) {
      return { from: start, to: start + m[0].length, match: m };
    }
  }
  return null;
}

function setImageLayout(change) {
  const image = imageAtCursor();
  if (!image || !state.editable) return;
  const current = parseLayout(image.match[3]);
  const next = change === null ? {} : Object.assign(current, change);
  const block = image.match[3] || '';
  const at = image.to - block.length;
  view.dispatch({ changes: { from: at, to: image.to, insert: writeLayout(next) } });
}

// ---- bars ----------------------------------------------------------------------------

function button(key, label, run) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = label;
  b.title = text(key, label);
  b.setAttribute('aria-label', text(key, label));
  b.addEventListener('mousedown', (e) => e.preventDefault());  // keep the editor's selection
  b.addEventListener('click', run);
  return b;
}

function renderToolbar() {
  const bar = document.getElementById('toolbar');
  bar.setAttribute('aria-label', text('toolbar', 'Formatting'));
  bar.replaceChildren(
    button('undo', '↶', () => undo(view)),
    button('redo', '↷', () => redo(view)),
    button('bold', 'B', () => wrap('**')),
    button('italic', 'I', () => wrap('_')),
    button('strike', 'S', () => wrap('~~')),
    button('code', '</>', () => wrap('`')),
    ...[1, 2, 3].map((n) => button('heading' + n, text('heading' + n + 'Short', 'H' + n), () => linePrefix('#'.repeat(n) + ' '))),
    button('bulletList', '•', () => linePrefix('- ')),
    button('orderedList', '1.', () => linePrefix('1. ')),
    button('taskList', '☐', () => linePrefix('- [ ] ')),
    button('quote', '❝', () => linePrefix('> ')),
    button('codeBlock', '{ }', codeBlock),
    button('link', '🔗', openLinkBar),
    button('table', '▦', () => insertBlock('|  |  |\n| --- | --- |\n|  |  |\n')),
    button('rule', '―', () => insertBlock('---\n')),
    button('image', '🖼', () => post({ type: 'requestImage' })),
  );
  const tables = document.getElementById('tablebar');
  tables.replaceChildren(
    ...['addRow', 'addColumn', 'deleteRow', 'deleteColumn', 'deleteTable'].map((k) =>
      button(k, text(k + 'Short', k), tableTools[k])),
  );
  const images = document.getElementById('imagebar');
  images.setAttribute('aria-label', text('imageLayout', 'Image layout'));
  images.replaceChildren(
    button('imageLeft', '⇤', () => setImageLayout({ align: 'left' })),
    button('imageCenter', '↔', () => setImageLayout({ align: 'center' })),
    button('imageRight', '⇥', () => setImageLayout({ align: 'right' })),
    button('imageWrapLeft', '◧', () => setImageLayout({ align: 'wrapLeft' })),
    button('imageWrapRight', '◨', () => setImageLayout({ align: 'wrapRight' })),
    ...WIDTHS.map((w) => button('imageWidth' + w, text('imageWidth' + w + 'Short', w + '%'), () => setImageLayout({ width: w }))),
    ...GAPS.map((g) => {
      const name = { s: 'Small', m: 'Medium', l: 'Large' }[g];
      return button('imageGap' + name, text('imageGap' + name + 'Short', g.toUpperCase()), () => setImageLayout({ gap: g }));
    }),
    button('imageReset', text('imageResetShort', 'Reset'), () => setImageLayout(null)),
  );
}

function updateBars() {
  const editing = state.editable;
  document.getElementById('toolbar').hidden = !editing;
  const head = view.state.selection.main.head;
  document.getElementById('tablebar').hidden = !editing || !tableAt(head);
  document.getElementById('imagebar').hidden = !editing || !imageAtCursor();
}

function openLinkBar() {
  if (!state.editable) return;
  const bar = document.getElementById('linkbar');
  const { from, to } = view.state.selection.main;
  const selected = view.state.sliceDoc(from, to);
  const existing = /^\[([^\]]*)\]\(([^)]*)\)$/.exec(selected);
  const input = document.createElement('input');
  input.type = 'url';
  input.placeholder = text('linkAddress', 'Link address');
  input.setAttribute('aria-label', text('linkAddress', 'Link address'));
  input.value = existing ? existing[2] : '';
  const problem = document.createElement('span');
  problem.className = 'invalid';
  const close = () => {
    bar.hidden = true;
    bar.replaceChildren();
    view.focus();
  };
  const apply = () => {
    const href = safeHref(input.value);
    if (!href) {
      problem.textContent = text('linkInvalid', 'Enter a web address (https://…) or a mailto: link.');
      return;
    }
    const label = existing ? existing[1] : selected || input.value.trim();
    const link = `[${label}](${input.value.trim()})`;
    // The caret ends after the link, not over it: nothing typed next replaces it.
    view.dispatch({ changes: { from, to, insert: link }, selection: { anchor: from + link.length } });
    close();
  };
  const remove = () => {
    if (existing) view.dispatch({ changes: { from, to, insert: existing[1] } });
    close();
  };
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== 'Escape') return;
    // The key is the bar's: once the editor has the focus again it must not see it as a new line.
    e.preventDefault();
    e.stopPropagation();
    if (e.key === 'Enter') apply();
    else close();
  });
  bar.replaceChildren(input, button('linkApply', text('linkApply', 'Apply'), apply),
    button('linkRemove', text('linkRemove', 'Remove'), remove), button('linkCancel', text('linkCancel', 'Cancel'), close), problem);
  bar.hidden = false;
  input.focus();
}

// ---- reading -------------------------------------------------------------------------

const md = new MarkdownIt({ html: false, linkify: false, typographer: false });

// Task list items: "[ ] " and "[x] " at the start of a list item become check boxes.
md.core.ruler.after('inline', 'vty_tasks', (s) => {
  const tokens = s.tokens;
  for (let i = 2; i < tokens.length; i++) {
    const inline = tokens[i];
    if (inline.type !== 'inline' || tokens[i - 1].type !== 'paragraph_open' || tokens[i - 2].type !== 'list_item_open') continue;
    const m = /^\[([ xX])\] /.exec(inline.content);
    if (!m || !inline.children.length || inline.children[0].type !== 'text') continue;
    inline.children[0].content = inline.children[0].content.slice(4);
    tokens[i - 2].attrJoin('class', 'vty-task');
    const box = new s.Token('vty_task', '', 0);
    box.meta = { checked: m[1] !== ' ' };
    inline.children.unshift(box);
  }
});
md.renderer.rules.vty_task = (tokens, idx) =>
  `<input type="checkbox" disabled${tokens[idx].meta.checked ? ' checked' : ''}> `;

// Image layout blocks after an image, and work keys in plain text.
md.core.ruler.after('inline', 'vty_inline', (s) => {
  for (const block of s.tokens) {
    if (block.type !== 'inline' || !block.children) continue;
    const out = [];
    let inLink = 0;
    for (let i = 0; i < block.children.length; i++) {
      const t = block.children[i];
      if (t.type === 'link_open') inLink++;
      if (t.type === 'link_close') inLink--;
      if (t.type === 'image') {
        const next = block.children[i + 1];
        const m = next && next.type === 'text' ? /^\{[^}\n]*\}/.exec(next.content) : null;
        if (m) {
          t.meta = { layout: parseLayout(m[0]) };
          next.content = next.content.slice(m[0].length);
        }
      }
      if (t.type !== 'text' || inLink > 0) {
        out.push(t);
        continue;
      }
      let last = 0;
      for (const m of t.content.matchAll(WORK_KEY)) {
        if (m.index > last) {
          const piece = new s.Token('text', '', 0);
          piece.content = t.content.slice(last, m.index);
          out.push(piece);
        }
        const key = new s.Token('vty_key', '', 0);
        key.content = m[0];
        out.push(key);
        last = m.index + m[0].length;
      }
      if (last === 0) {
        out.push(t);
      } else if (last < t.content.length) {
        const piece = new s.Token('text', '', 0);
        piece.content = t.content.slice(last);
        out.push(piece);
      }
    }
    block.children = out;
  }
});
md.renderer.rules.vty_key = (tokens, idx) => {
  const key = tokens[idx].content;
  return `<span class="vty-key" data-key="${key}">${key}</span>`;
};
md.renderer.rules.image = (tokens, idx) => {
  const t = tokens[idx];
  const src = t.attrGet('src') || '';
  const alt = md.utils.escapeHtml(t.children ? md.renderer.renderInlineAsText(t.children, md.options, {}) : t.content);
  const m = /^file:([0-9A-Fa-f-]{36})$/.exec(src);
  if (!m) return `<span class="vty-image-alt">${alt}</span>`;  // no remote images
  const layout = (t.meta && t.meta.layout) || {};
  return `<img class="vty-image" data-file-id="${m[1].toLowerCase()}" alt="${alt}"` +
    (layout.align ? ` data-align="${layout.align}"` : '') + (layout.gap ? ` data-gap="${layout.gap}"` : '') +
    (layout.width ? ` data-width="${layout.width}"` : '') + '>';
};
// Images of file: are checked by their own rule above; links keep markdown-it's own check.
const defaultValidate = md.validateLink;
md.validateLink = (url) => /^file:/i.test(url) || /^mention:/i.test(url) || defaultValidate(url);
md.renderer.rules.link_open = (tokens, idx, options, env, self) => {
  const href = tokens[idx].attrGet('href') || '';
  env.links = env.links || [];
  if (/^mention:/i.test(href)) {
    env.links.push('</span>');
    return `<span class="vty-mention" data-mention="${md.utils.escapeHtml(href.slice(8))}">`;
  }
  env.links.push('</a>');
  return self.renderToken(tokens, idx, options);
};
md.renderer.rules.link_close = (tokens, idx, options, env) => (env.links && env.links.pop()) || '</a>';

DOMPurify.addHook('uponSanitizeAttribute', (node, data) => {
  if (data.attrName === 'href' && !safeHref(data.attrValue)) data.keepAttr = false;
});

// What others wrote reads as typed and stays in its block: direction controls are dropped and a
// stack of marks on one letter is cut to a few.
const DIRECTION_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
const MARK_STACK = /(\p{M}{4})\p{M}+/gu;
function readAsTyped(root) {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.nodeValue;
    const shown = text.replace(DIRECTION_CONTROLS, '').replace(MARK_STACK, '$1');
    if (shown !== text) node.nodeValue = shown;
  }
}

function renderReader() {
  const reader = document.getElementById('reader');
  const html = md.render(view.state.doc.toString(), {});
  const clean = DOMPurify.sanitize(html, {
    FORBID_TAGS: ['style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'form', 'link', 'meta', 'base', 'svg', 'math'],
    FORBID_ATTR: ['style', 'src', 'srcset'],
    ALLOW_DATA_ATTR: true,
    RETURN_DOM_FRAGMENT: true,
  });
  readAsTyped(clean);
  const missing = [];
  for (const img of clean.querySelectorAll('img[data-file-id]')) {
    const source = state.images.get(img.dataset.fileId);
    if (img.dataset.width) img.style.width = img.dataset.width + '%';
    if (source) img.src = source;
    else {
      img.classList.add('missing');
      if (source === undefined) missing.push(img.dataset.fileId);
    }
  }
  for (const key of clean.querySelectorAll('.vty-key[data-key]')) {
    const chip = chipElement(key.dataset.key);
    if (chip) key.replaceWith(chip);
  }
  reader.replaceChildren(clean);
  if (missing.length) askImages(missing);
}

document.getElementById('reader').addEventListener('click', (event) => {
  const chip = event.target.closest('.vty-chip');
  if (chip) {
    post({ type: 'openWorkItem', key: chip.dataset.key });
    event.preventDefault();
    return;
  }
  const anchor = event.target.closest('a');
  if (anchor) {
    event.preventDefault();  // links never navigate the view; the app decides
    const href = safeHref(anchor.getAttribute('href'));
    if (href) post({ type: 'openLink', href: anchor.getAttribute('href') });
  }
});
document.addEventListener('pointerdown', () => {
  if (!state.editable) post({ type: 'pointerDown' });
}, true);
document.addEventListener('keydown', (event) => {
  if (state.editable) return;  // the editor's own keymap
  if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 's') {
    event.preventDefault();
    post({ type: 'save' });
  } else if (event.key === 'Escape') {
    post({ type: 'escape' });
  }
});
// No link, form or script may move the view away, whatever the content does.
window.addEventListener('submit', (e) => e.preventDefault(), true);

function showMode() {
  document.getElementById('editor').hidden = !state.editable;
  document.getElementById('reader').hidden = state.editable;
  if (!state.editable) renderReader();
  updateBars();
}

// ---- app commands --------------------------------------------------------------------

function setTheme(theme) {
  if (!theme) return;
  const root = document.documentElement.style;
  const vars = { background: '--bg', foreground: '--fg', muted: '--muted', accent: '--accent', border: '--border',
    surface: '--surface', selection: '--selection' };
  for (const [k, v] of Object.entries(vars)) if (typeof theme[k] === 'string') root.setProperty(v, theme[k]);
  if (typeof theme.fontFamily === 'string') root.setProperty('--font', `"${theme.fontFamily.replace(/"/g, '')}", system-ui, sans-serif`);
  else root.removeProperty('--font');
  if (typeof theme.fontSize === 'number') root.setProperty('--font-size', theme.fontSize + 'px');
  document.documentElement.style.colorScheme = theme.dark ? 'dark' : 'light';
  // The ground is the app's own: a dark colour scheme on a clear page paints the engine's dark
  // canvas, which is not the window's colour around the page.
  if (typeof theme.background === 'string') root.setProperty('background-color', theme.background);
}

function setLocale(locale) {
  if (!locale) return;
  state.strings = locale.strings && typeof locale.strings === 'object' ? locale.strings : {};
  document.documentElement.lang = locale.lang || 'en';
  dir = locale.dir === 'rtl' ? 'rtl' : 'ltr';
  placeholderText = text('placeholder', '');
  document.documentElement.dir = dir;
  const label = text('text', 'Page text');
  view.dispatch({
    effects: [
      placeholderSlot.reconfigure(placeholder(text('placeholder', ''))),
      directionSlot.reconfigure(EditorView.contentAttributes.of({ dir, 'aria-label': label })),
    ],
  });
  document.title = text('title', 'Page editor');
  renderToolbar();
  updateBars();
}

const commands = {
  init(m) {
    state.editable = m.editable === true;
    setTheme(m.theme);
    setLocale(m.locale);
    loadDoc(typeof m.markdown === 'string' ? m.markdown : '');
    showMode();
    if (m.autofocus === true && state.editable) {
      // The caret opens where keys typed while the page was opening went: at the end. Keys
      // typed a moment later must not land in front of the first heading instead.
      view.dispatch({ selection: { anchor: view.state.doc.length }, scrollIntoView: true });
      view.focus();
    }
  },
  setMarkdown(m) {
    if (typeof m.markdown !== 'string') return;
    loadDoc(m.markdown);
    if (!state.editable) renderReader();
  },
  // Keys typed while the page was opening, as typing them here would: "\n" is Enter and "\b"
  // Backspace. The first batch goes at the end of the text.
  typeText(m) {
    if (typeof m.text !== 'string' || !state.editable) return;
    if (m.atEnd === true) view.dispatch({ selection: { anchor: view.state.doc.length }, scrollIntoView: true });
    let run = '';
    const flush = () => {
      if (!run) return;
      view.dispatch({ ...view.state.replaceSelection(run), userEvent: 'input.type', scrollIntoView: true });
      run = '';
    };
    for (const c of m.text) {
      if (c === '\n') {
        flush();
        if (!insertNewlineContinueMarkup(view)) insertNewlineAndIndent(view);
      } else if (c === '\b') {
        flush();
        deleteCharBackward(view);
      } else {
        run += c;
      }
    }
    flush();
  },
  getMarkdown(m) {
    postText({ type: 'markdown', id: m.id }, view.state.doc, view.state.doc, null);
  },
  insertImage(m) {
    if (typeof m.fileId !== 'string' || !state.editable) return;
    const id = m.fileId.toLowerCase();
    if (typeof m.dataUrl === 'string' && m.dataUrl.startsWith('data:image/')) {
      state.images.set(id, m.dataUrl);
      state.requested.add(id);
      imagesVersion++;
    }
    const alt = String(m.alt || '').replace(/[[\]\n]/g, ' ');
    // On a line of its own below the selection; the text stays as it is.
    const line = view.state.doc.lineAt(view.state.selection.main.to);
    const at = line.to;
    const before = line.text === '' ? '' : '\n';
    const insert = `${before}![${alt}](file:${m.fileId})\n`;
    view.dispatch({ changes: { from: at, insert }, selection: { anchor: at + insert.length } });
  },
  images(m) {
    if (!m.images || typeof m.images !== 'object') return;
    for (const [id, source] of Object.entries(m.images)) {
      const ok = typeof source === 'string' && source.startsWith('data:image/');
      state.images.set(id.toLowerCase(), ok ? source : null);
    }
    imagesVersion++;
    if (state.editable) view.dispatch({});
    else renderReader();
  },
  mentionables(m) {
    state.people = Array.isArray(m.people)
      ? m.people.filter((p) => p && typeof p.id === 'string' && typeof p.name === 'string') : [];
  },
  workRefs(m) {
    state.refs = m.refs && typeof m.refs === 'object' ? m.refs : {};
    refsVersion++;
    if (state.editable) view.dispatch({});
    else renderReader();
  },
  setLocale(m) {
    setLocale(m.locale);
  },
  setTheme(m) {
    setTheme(m.theme);
  },
  focus() {
    if (state.editable) view.focus();
    else document.getElementById('reader').focus();
  },
};

window.vtyEditorReceive = (textMessage) => {
  let message;
  try {
    message = JSON.parse(textMessage);
  } catch (e) {
    return;
  }
  if (!message || message.vty !== MARKER || !Object.prototype.hasOwnProperty.call(commands, message.type)) return;
  commands[message.type](message);
};

// The first keys typed in a fresh page run code the engine has not compiled yet and cost a
// few times what the later ones do. A scratch editor out of sight is typed into while the page
// is idle, a few keys at a time, so that cost is paid where nobody waits for a key. It takes
// the focus only while nothing else has it (and gives it back at once), else gets its
// characters put in its text as typing would; it says nothing to the app.
function idle() {
  return new Promise((resolve) => requestIdleCallback(resolve, { timeout: 1000 }));
}

// While the view has no focus, the page's focus rests on a hidden stand-in: that is nothing.
function standIn() {
  const active = document.activeElement;
  return active && active.hasAttribute('data-vty-away') ? active : null;
}

function nothingFocused() {
  return !document.activeElement || document.activeElement === document.body || !!standIn();
}

async function warmUp() {
  await idle();
  const box = document.createElement('div');
  box.setAttribute('aria-hidden', 'true');
  box.style.cssText = 'position:fixed;left:-10000px;top:0;width:600px;height:300px;overflow:hidden';
  document.body.appendChild(box);
  const doc = 'A **bold** word, `code`, a [link](https://example.org) and ENG-12.\n\n- item\n';
  const scratch = new EditorView({ parent: box, state: EditorState.create({ doc, extensions: extensions(true) }) });
  const key = { key: 'a', code: 'KeyA', bubbles: true, cancelable: true };
  // Whether the scratch holds the page's focus: its own hasFocus is false while the page
  // itself has none. It gives the focus back to where it rested, so the page still claims none.
  const holds = () => document.activeElement === scratch.contentDOM;
  let rested = null;
  const letGo = () => {
    if (rested && rested.isConnected) rested.focus({ preventScroll: true });
    else scratch.contentDOM.blur();
    rested = null;
  };
  for (let i = 0; i < 40; i++) {
    // A text the app has just given is parsed first: its keys are the ones somebody waits for.
    while (i % 4 === 0 && syntaxParserRunning(view)) await idle();
    if (i % 4 === 0) await idle();
    if (nothingFocused() || holds()) {
      if (!holds()) rested = standIn();
      scratch.focus();
      if (i === 0) scratch.dispatch({ selection: { anchor: 1 } });
      scratch.contentDOM.dispatchEvent(new KeyboardEvent('keydown', key));
      document.execCommand('insertText', false, 'a');
      await null;  // the editor reads the change (its observer runs before this resumes)
      scratch.contentDOM.dispatchEvent(new KeyboardEvent('keyup', key));
      if (i % 4 === 3) letGo();
    } else {
      const walker = document.createTreeWalker(scratch.contentDOM, NodeFilter.SHOW_TEXT);
      let node = walker.nextNode();
      while (node && node.length < 2) node = walker.nextNode();
      if (!node) break;
      node.insertData(1, 'a');
      await null;  // the editor reads the change (its observer runs before this resumes)
    }
  }
  if (holds()) letGo();
  scratch.destroy();
  box.remove();
  document.body.dataset.warm = 'done';
}

renderToolbar();
showMode();
post({ type: 'ready', protocol: PROTOCOL });
warmUp();
