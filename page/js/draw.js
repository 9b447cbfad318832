// Drawing the model into the document. Each panel is a pair: its view turns
// the model into the plain values it shows, its draw builds them. A panel is
// redrawn only when its view has changed, so a burst of statuses touches
// little and animations keep running.

import { createUi } from './dom.js';
import { advancedView, drawAdvanced } from './panels/advanced.js';
import { desktopAlertsView, drawDesktopAlerts } from './panels/desktop_alerts.js';
import { drawEditor, editorView } from './panels/editor.js';
import { drawPreview, previewView } from './panels/live_preview.js';
import { drawManual, manualView } from './panels/manual.js';
import { drawMqtt, drawMqttLink, mqttLinkView, mqttView } from './panels/mqtt.js';
import { drawOnboarding, onboardingView } from './panels/onboarding.js';
import { drawRuntime, runtimeView } from './panels/runtime.js';
import { drawSessions, sessionsView } from './panels/sessions.js';
import { drawTopbar, topbarView } from './panels/topbar.js';
import { drawUpdate, updateView } from './panels/update.js';
import { drawUsb, usbView } from './panels/usb.js';

// The panels in their slots of the page (the guide is drawn apart: it
// also switches the page under it off).
const PANELS = [
  { slot: 'topbar', view: topbarView, draw: drawTopbar },
  { slot: 'runtime', view: runtimeView, draw: drawRuntime },
  { slot: 'usb', view: usbView, draw: drawUsb },
  { slot: 'desktopAlerts', view: desktopAlertsView, draw: drawDesktopAlerts },
  { slot: 'advanced', view: advancedView, draw: drawAdvanced },
  { slot: 'sessions', view: sessionsView, draw: drawSessions },
  { slot: 'manual', view: manualView, draw: drawManual },
  { slot: 'preview', view: previewView, draw: drawPreview },
  { slot: 'update', view: updateView, draw: drawUpdate },
  { slot: 'editor', view: editorView, draw: drawEditor },
  { slot: 'mqtt', view: mqttView, draw: drawMqtt },
  { slot: 'mqttLink', view: mqttLinkView, draw: drawMqttLink },
];

// What the first paint holds: the light's state and the sessions. The other
// panels are built after it (panel_building.js says when).
export const FIRST_PANELS = ['topbar', 'runtime', 'sessions'];
export const LATER_PANELS = PANELS.map((p) => p.slot).filter((slot) => !FIRST_PANELS.includes(slot));

// What names a control across redraws (and across a release of the page).
export function focusKey(node) {
  if (!node || !node.dataset || !node.dataset.action) return null;
  const d = node.dataset;
  return [d.action, d.state, d.agent, d.lamp, d.device, d.sessionId, d.light, d.place, d.command, d.field].join('|');
}

// The drawer of one page: `loading()` before the first status, `page(model)`
// after it. A later panel is drawn once `build` has let it in; until then its
// slot stays empty.
export function createDrawer(win, appEl) {
  const doc = win.document;
  const ui = createUi(win);
  const regions = new Map();
  const built = new Set(FIRST_PANELS);
  let skeleton = null;

  // Says whether any of `slots` was new; the caller draws again.
  function build(slots) {
    const before = built.size;
    for (const slot of slots) if (LATER_PANELS.includes(slot)) built.add(slot);
    return built.size !== before;
  }
  const unbuilt = () => LATER_PANELS.filter((slot) => !built.has(slot));

  // A view may name what redraws it (`drawKey`): a form leaves out the text
  // typed into it, which its inputs show already.
  function region(el, view, draw) {
    const key = view !== null && typeof view === 'object' && typeof view.drawKey === 'string' ? view.drawKey : JSON.stringify(view);
    if (regions.get(el) === key) return;
    regions.set(el, key);
    const active = doc.activeElement && el.contains(doc.activeElement) ? doc.activeElement : null;
    const focused = active ? focusKey(active) : null;
    // A text field being typed into keeps its caret.
    const caret = active && typeof active.selectionStart === 'number' ? [active.selectionStart, active.selectionEnd] : null;
    // A list that scrolls on its own keeps its place through a redraw.
    const scrolled = Array.from(el.querySelectorAll('[data-keep-scroll]'), (node) => [node.dataset.keepScroll, node.scrollTop]);
    el.replaceChildren(...[draw(view, ui)].flat(Infinity).filter(Boolean));
    for (const [key, top] of scrolled) {
      const again = el.querySelector(`[data-keep-scroll="${key}"]`);
      if (again && top > 0) again.scrollTop = top;
    }
    if (focused) {
      const again = Array.from(el.querySelectorAll('[data-action]')).find((node) => focusKey(node) === focused);
      if (again && typeof again.focus === 'function') again.focus();
      if (again && caret && typeof again.setSelectionRange === 'function') {
        try { again.setSelectionRange(caret[0], caret[1]); } catch (_) { /* not a text field */ }
      }
    }
  }

  function buildSkeleton() {
    const { h } = ui;
    const s = {};
    s.topbar = h('header', { class: 'topbar' });
    s.onboarding = h('div', { class: 'onboarding-slot' });
    for (const name of ['runtime', 'usb', 'desktopAlerts', 'advanced', 'sessions', 'manual', 'preview', 'update', 'editor', 'mqtt', 'mqttLink']) s[name] = h('div', { class: 'region' });
    s.shell = h('div', { class: 'app-shell' },
      s.topbar,
      s.onboarding,
      s.main = h('main', { class: 'layout' },
        h('aside', { class: 'sidebar' }, s.runtime, s.usb, s.desktopAlerts, s.advanced),
        h('div', { class: 'workspace' },
          s.sessions,
          h('div', { class: 'workspace-row' }, s.manual, s.preview, s.update),
          s.editor,
          h('div', { class: 'workspace-row mqtt-row' }, s.mqtt, s.mqttLink))));
    appEl.replaceChildren(s.shell);
    return s;
  }

  function loading() {
    if (!appEl.querySelector('.loading')) appEl.replaceChildren(ui.h('div', { class: 'loading', role: 'status' }, '加载中'));
  }

  // `model.restoredView`: where the user was before a release of the page.
  function page(model) {
    if (!skeleton) skeleton = buildSkeleton();
    const s = skeleton;

    const onboarding = onboardingView(model);
    s.shell.classList.toggle('app-shell-onboarding', onboarding !== null);
    // The page under the guide takes no focus or clicks.
    s.topbar.inert = onboarding !== null;
    s.main.inert = onboarding !== null;
    doc.documentElement.classList.toggle('is-onboarding', onboarding !== null);
    region(s.onboarding, onboarding, drawOnboarding);

    // Where the user was may lie anywhere on the page.
    const restored = model.restoredView;
    if (restored !== null) build(LATER_PANELS);
    for (const p of PANELS) if (built.has(p.slot)) region(s[p.slot], p.view(model), p.draw);

    if (restored !== null) {
      if (restored.scroll) win.scrollTo(restored.scroll.x, restored.scroll.y);
      const again = restored.focus && Array.from(appEl.querySelectorAll('[data-action]')).find((node) => focusKey(node) === restored.focus);
      if (again) again.focus();
    }
  }

  return { loading, page, build, unbuilt };
}
