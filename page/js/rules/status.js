// The page's model around the status: what a new status changes, and when
// the serial link asks for a fresh device list.

import { copyJson, isObject, text } from '../values.js';
import { PLATFORMS } from '../vocabulary.js';

export function serialSignature(serial) {
  const s = isObject(serial) ? serial : {};
  return [s.connected === true ? '1' : '0', text(s.path), text(s.deviceId), text(s.boardType), text(s.firmwareVersion)].join('|');
}

export function serialLineText(serial) {
  if (serial.connected) return text(serial.path) || '已连接';
  return text(serial.error) || '未连接';
}

// The rescan decision of one status: a change of link signature asks for a
// fresh device list, except the intermediate statuses of a device switch the
// user just asked for (the link dropping, the chosen device connecting).
export function serialDecision(remembered, pendingDevice, serial) {
  let next = remembered;
  let scan = false;
  if (remembered === undefined) {
    next = serial;
  } else if (serialSignature(serial) !== serialSignature(remembered)) {
    next = serial;
    const switching = pendingDevice != null && (serial.deviceId === pendingDevice || serial.connected !== true);
    scan = !switching;
  }
  const pending = pendingDevice != null && serial.deviceId === pendingDevice ? null : pendingDevice;
  return { remembered: next, scan, pendingDevice: pending };
}

// `env`: what the page learns of where it runs (platform, program version,
// whether it is a preview without the program).
export function initialModel(env = {}) {
  return {
    platform: PLATFORMS.includes(env.platform) ? env.platform : 'linux',
    preview: env.preview === true,
    programVersion: typeof env.programVersion === 'string' ? env.programVersion : '',
    status: null,
    working: null,
    workingText: '',
    editorError: '',
    saving: false,
    devices: [],
    scanning: false,
    usbLights: [],
    update: { state: 'idle' },
    pendingUpdate: null,
    updateCheckedAt: null,
    now: null,
    restoredView: null,
    integrations: [],
    prompts: {},
    guideAgent: null,
    guidePlace: 'local',
    copiedAgent: null,
    copiedCommand: null,
    boxAgent: null,
    confirmDismiss: null,
    stage: 'choose',
    checkState: 'idle',
    forcedOpen: false,
    dismissed: false,
    dirty: false,
    serialSource: undefined,
    pendingDevice: null,
    // A session asked for from a desktop notification: { key, scrolled }.
    reveal: null,
    mqttDraft: null,
    mqttSaving: false,
    mqttError: '',
    mqttRound: 0,
  };
}

// Loading replaces the editor's copy; a status without a usable animation
// configuration keeps the copy that is there.
export function loadWorking(model, config) {
  if (config === null) return model;
  const working = copyJson(config);
  return { ...model, working, workingText: JSON.stringify(working, null, 2), dirty: false, editorError: '' };
}

// The answer of get_status at start: returns the new model and whether to
// scan. Unsaved edits brought back from before a release of the page stay.
export function applyInitialStatus(model, status) {
  const stored = { ...model, status, serialSource: status.serial };
  const next = model.dirty ? stored : loadWorking(stored, status.config.deviceAnimationConfig);
  return { model: next, scan: status.serial.connected };
}

// A "status" event: store it, decide on a rescan, and refresh the editor
// unless it holds unsaved edits.
export function applyStatusEvent(model, status) {
  const decision = serialDecision(model.serialSource, model.pendingDevice, status.serial);
  let next = { ...model, status, serialSource: decision.remembered, pendingDevice: decision.pendingDevice };
  if (!model.dirty) next = loadWorking(next, status.config.deviceAnimationConfig);
  return { model: next, scan: decision.scan };
}

// A command answered with a new status (agent, manual state, device, save, reset).
export function storeStatus(model, status) {
  return { ...model, status };
}

export function isReady(model) {
  return model.status !== null && model.working !== null;
}
