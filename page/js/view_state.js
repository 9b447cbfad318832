// View state: what the user would lose when the program releases the hidden
// window's webview. The program asks for it (as JSON) just before, and
// hands it back to the next page as window.glimmerly.viewState; the live
// status and lists are fetched again as on any start. A download or restart
// never needs it: the program keeps the webview while one runs.

import { readAnimationConfig, readRelease, readText } from './readers.js';
import { keptDraft, readDraft } from './rules/mqtt.js';
import { isObject, withoutUndefined } from './values.js';
import { AGENTS } from './vocabulary.js';

const VIEW_STATE_VERSION = 1;
const GUIDE_STAGES = ['choose', 'install', 'finish'];
const RESTORED_UPDATE_STATES = ['idle', 'available', 'up-to-date', 'error'];

// `view`: what only the document knows (scroll position, focused control).
export function captureViewState(model, view = {}) {
  const u = model.update;
  return {
    version: VIEW_STATE_VERSION,
    guide: { agent: model.guideAgent, stage: model.stage, forcedOpen: model.forcedOpen, dismissed: model.dismissed },
    editor: model.dirty && model.working !== null ? { working: model.working, error: model.editorError } : null,
    update: withoutUndefined({ state: u.state, currentVersion: u.currentVersion, version: u.version, error: u.error }),
    pendingUpdate: model.pendingUpdate,
    updateCheckedAt: model.updateCheckedAt,
    mqtt: keptDraft(model.mqttDraft),
    scroll: view.scroll || null,
    focus: typeof view.focus === 'string' ? view.focus : null,
  };
}

// Once drawn, the place the user was is back and is not restored again.
export const viewRestored = (model) => (model.restoredView === null ? model : { ...model, restoredView: null });

// The record is outside input like any other: whatever is not as captured
// is left out, and a record of another version is ignored as a whole.
export function restoreViewState(model, record) {
  if (!isObject(record) || record.version !== VIEW_STATE_VERSION) return model;
  let next = model;

  const g = isObject(record.guide) ? record.guide : {};
  const agent = AGENTS.some((a) => a.id === g.agent) ? g.agent : null;
  let stage = GUIDE_STAGES.includes(g.stage) ? g.stage : 'choose';
  if (stage === 'install' && agent === null) stage = 'choose';
  next = { ...next, guideAgent: stage === 'choose' ? null : agent, stage, forcedOpen: g.forcedOpen === true, dismissed: g.dismissed === true };

  const working = isObject(record.editor) ? readAnimationConfig(record.editor.working) : null;
  if (working !== null) {
    next = { ...next, working, workingText: JSON.stringify(working, null, 2), dirty: true, editorError: readText(record.editor.error) };
  }

  // An update panel in a state that cannot come back (a download never
  // does) starts afresh.
  const u = isObject(record.update) ? record.update : {};
  const pendingUpdate = readRelease(record.pendingUpdate);
  const restorable = RESTORED_UPDATE_STATES.includes(u.state) && (u.state !== 'available' || pendingUpdate !== null);
  const update = { state: restorable ? u.state : 'idle' };
  if (restorable) for (const key of ['currentVersion', 'version', 'error']) if (typeof u[key] === 'string' && u[key] !== '') update[key] = u[key];
  next = { ...next, update, pendingUpdate: update.state === 'available' ? pendingUpdate : null };
  if (typeof record.updateCheckedAt === 'number' && Number.isFinite(record.updateCheckedAt)) {
    next = { ...next, updateCheckedAt: record.updateCheckedAt };
  }

  const mqttDraft = readDraft(record.mqtt);
  if (mqttDraft !== null) next = { ...next, mqttDraft };

  const scroll = isObject(record.scroll) && Number.isFinite(record.scroll.x) && Number.isFinite(record.scroll.y)
    ? { x: Math.max(0, record.scroll.x), y: Math.max(0, record.scroll.y) } : null;
  const focus = typeof record.focus === 'string' && record.focus.length <= 200 ? record.focus : null;
  if (scroll !== null || focus !== null) next = { ...next, restoredView: { scroll, focus } };
  return next;
}
