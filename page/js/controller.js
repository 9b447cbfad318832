// The page's wiring: one store for the model, the actions that change it,
// the events that reach it, and the timers around it. Everything the page
// shows is drawn from the model (draw.js); every answer is read once
// (readers.js).

import { createChoices } from './actions/choices.js';
import { createDesktopAlertActions } from './actions/desktop_alerts.js';
import { createDeviceActions } from './actions/devices.js';
import { createEditorActions } from './actions/editor.js';
import { createGuideActions } from './actions/guide.js';
import { createMqttActions } from './actions/mqtt.js';
import { createUpdateActions } from './actions/updates.js';
import { writeClipboard } from './clipboard.js';
import { controlActions, listenToControls } from './controls.js';
import { createDrawer, focusKey } from './draw.js';
import { createPanelBuilding } from './panel_building.js';
import { readAnswer, readReveal, readStatus } from './readers.js';
import { wantedPrompt } from './rules/guide.js';
import { reveal } from './rules/sessions.js';
import { applyInitialStatus, applyStatusEvent, initialModel, isReady, storeStatus } from './rules/status.js';
import { DRAW_ON_FRAME, UNDRAWN, createStore } from './store.js';
import { captureViewState, restoreViewState, viewRestored } from './view_state.js';

// Session ages are minutes at the finest, so a redraw twice a minute keeps them true.
const AGE_REFRESH_MS = 30 * 1000;
// How long a session shown from a desktop notification stays highlighted.
const REVEAL_MS = 3000;

// `backend`: the program's bridge or the preview's stand-in (bridge/).
export function startPage(win, backend) {
  const doc = win.document;
  const appEl = doc.getElementById('app');
  const drawer = createDrawer(win, appEl);
  let firstDrawn = false;
  const building = createPanelBuilding(win, {
    unbuilt: drawer.unbuilt,
    build: (slots) => { if (drawer.build(slots)) draw(); },
  });

  // What the user left on the page before the program released it.
  const store = createStore(win,
    restoreViewState(initialModel({ platform: backend.platform, programVersion: backend.version, preview: !backend.inShell }), backend.viewState),
    draw);

  // Every answer is read (checked) here, once, before the model sees it.
  const call = (command, args) => Promise.resolve()
    .then(() => backend.invoke(command, args))
    .then((value) => readAnswer(command, value));

  // A command whose answer is stored as it is; a failure leaves the page as it was.
  async function statusCommand(command, args, apply = storeStatus) {
    try {
      const status = await call(command, args);
      store.update((m) => apply(m, status));
    } catch (_) { /* the page stays as it was */ }
  }

  const context = { store, call, win, backend };
  const writeText = (value) => writeClipboard(win, value);
  const devices = createDeviceActions(context, statusCommand);
  const editor = createEditorActions(context, statusCommand);
  const updates = createUpdateActions(context);
  const mqtt = createMqttActions(context);
  const guideActions = createGuideActions(context, writeText);
  const desktopAlerts = createDesktopAlertActions(context, statusCommand);
  const choices = createChoices({ getModel: store.get, update: store.update, call, writeText, setTimeout: (f, ms) => win.setTimeout(f, ms) });
  listenToControls(win, appEl, controlActions({ store, call, statusCommand, devices, editor, updates, guideActions, choices, desktopAlerts, mqtt }));

  // --- drawing ----------------------------------------------------------

  function draw() {
    if (!isReady(store.get())) {
      drawer.loading();
      return;
    }
    const prompt = wantedPrompt(store.get());
    if (prompt !== null) guideActions.loadPromptTemplate(prompt);
    const now = Date.now();
    store.update((m) => ({ ...m, now }), UNDRAWN);
    drawer.page(store.get());
    store.update(viewRestored, UNDRAWN);
    scrollToRevealed();

    if (!firstDrawn) {
      firstDrawn = true;
      // Lets a start-up measurement find when the first status was on screen.
      if (win.performance && typeof win.performance.mark === 'function') win.performance.mark('glimmerly-status-drawn');
      building.start();
    }
  }

  // A session asked for from a desktop notification comes into view once,
  // when its row is there (its status may come a moment after the event).
  function scrollToRevealed() {
    const asked = store.get().reveal;
    if (asked === null || asked.scrolled) return;
    const row = appEl.querySelector('.session-row.is-revealed');
    if (!row) return;
    row.scrollIntoView({ block: 'nearest' });
    store.update(reveal.scrolled, UNDRAWN);
  }

  let revealTickets = 0;
  function revealSession(payload) {
    const asked = readReveal(payload);
    if (asked === null) return;
    const ticket = ++revealTickets;
    store.update((m) => reveal.asked(m, asked.key, ticket));
    win.setTimeout(() => store.update((m) => reveal.over(m, ticket)), REVEAL_MS);
  }

  // --- statuses ---------------------------------------------------------

  // `apply`: applyInitialStatus or applyStatusEvent, which also say whether
  // the device list is to be scanned.
  function receiveStatus(apply, status) {
    const { model, scan } = apply(store.get(), status);
    store.update(() => model, DRAW_ON_FRAME);
    // A link that changed under the page: the devices panel shows the scan.
    if (scan && apply === applyStatusEvent) building.need(['usb']);
    if (scan) devices.scanDevices(true);
    devices.listUsbLights();
  }

  // --- start ------------------------------------------------------------

  draw();
  call('get_status').then((status) => receiveStatus(applyInitialStatus, status),
    () => { /* "加载中" stays until a status event arrives */ });

  if (backend.inShell && typeof backend.listen === 'function') {
    const onStatus = (payload) => {
      const status = readStatus(payload);
      if (status !== null) receiveStatus(applyStatusEvent, status);
    };
    const stops = [];
    for (const [event, callback] of [['status', onStatus], ['revealSession', revealSession]]) {
      Promise.resolve().then(() => backend.listen(event, callback)).then((stop) => { stops.push(stop); }, () => {});
    }
    win.addEventListener('pagehide', () => { for (const stop of stops) if (typeof stop === 'function') stop(); });
  }

  guideActions.reloadIntegrations();

  // Ages move on with the clock; a hidden window draws them when shown again.
  const ageTick = () => {
    if (!doc.hidden && isReady(store.get()) && store.get().status.sessions.length > 0) draw();
  };
  win.setInterval(ageTick, AGE_REFRESH_MS);
  doc.addEventListener('visibilitychange', ageTick);

  if (typeof backend.setCapture === 'function') {
    backend.setCapture(() => captureViewState(store.get(), {
      scroll: { x: win.scrollX || 0, y: win.scrollY || 0 },
      focus: focusKey(doc.activeElement),
    }));
  }

  if (backend.inShell) updates.scheduleChecks(win);
}
