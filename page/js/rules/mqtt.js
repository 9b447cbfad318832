// The MQTT / Home Assistant section's rules: the form's draft over the saved
// settings, the set_mqtt arguments it gives, and the words for the link.

import { isObject, text } from '../values.js';

// The settings of a program that has none yet, as the program fills them in.
export const MQTT_DEFAULTS = Object.freeze({
  enabled: false,
  broker: '',
  username: '',
  passwordSet: false,
  topicPrefix: 'glimmerly',
  machineName: '',
  publishDetails: false,
  discovery: true,
  discoveryPrefix: 'homeassistant',
  caFile: '',
  follow: [],
});

// The form's fields: text inputs, then switches.
export const MQTT_TEXT_FIELDS = ['broker', 'username', 'password', 'topicPrefix', 'machineName', 'caFile', 'follow'];
export const MQTT_SWITCHES = ['publishDetails', 'discovery'];

// What the form shows for saved settings (null: none saved). `password` is
// only what the user typed: the program never sends the kept one.
export function draftFrom(settings) {
  const s = settings || MQTT_DEFAULTS;
  return {
    broker: s.broker,
    username: s.username,
    password: '',
    clearPassword: false,
    topicPrefix: s.topicPrefix,
    machineName: s.machineName,
    publishDetails: s.publishDetails,
    discovery: s.discovery,
    discoveryPrefix: s.discoveryPrefix,
    caFile: s.caFile,
    follow: s.follow.join(', '),
  };
}

// The follow list as typed: names apart by commas, blanks or lines, each
// once; "+" (every machine) stands alone.
export function followList(typed) {
  const names = [];
  for (const name of text(typed).split(/[\s,，]+/)) if (name !== '' && !names.includes(name)) names.push(name);
  return names.includes('+') ? ['+'] : names;
}

// The form as the user sees it: their draft, or the saved settings.
export function currentDraft(model) {
  return model.mqttDraft || draftFrom(model.status.config.mqtt);
}

// Whether the link runs once the form is saved: as it was, and on for the
// first settings saved.
export const enabledOnSave = (settings) => settings === null || settings.enabled;

// set_mqtt's arguments for a draft. The password goes only when typed (or
// cleared on purpose); without it the program keeps the one it has.
export function mqttArgs(draft, enabled) {
  const mqtt = {
    enabled,
    broker: draft.broker.trim(),
    username: draft.username,
    topicPrefix: draft.topicPrefix.trim(),
    machineName: draft.machineName.trim(),
    publishDetails: draft.publishDetails,
    discovery: draft.discovery,
    discoveryPrefix: draft.discoveryPrefix,
    caFile: draft.caFile.trim(),
    follow: followList(draft.follow),
  };
  if (draft.password !== '' || draft.clearPassword) mqtt.password = draft.password;
  return { mqtt };
}

// What the page checks before it sends: only what it can tell for sure; the
// program checks the rest and its answer is shown as it is.
export function draftProblem(draft, enabled) {
  const broker = draft.broker.trim();
  if (enabled && broker === '') return '请填写 Broker 地址';
  if (broker !== '' && !/^mqtts?:\/\/[^/\s]+$/.test(broker)) return 'Broker 地址应为 mqtt://主机[:端口] 或 mqtts://主机[:端口]';
  return null;
}

// --- the model's changes ---------------------------------------------

export const mqttForm = {
  // One field typed or switched; the draft starts from what the form showed.
  edit(model, field, value) {
    const draft = { ...currentDraft(model), [field]: value };
    if (field === 'password') draft.clearPassword = false;
    return { ...model, mqttDraft: draft, mqttError: '' };
  },
  clearPassword(model) {
    return { ...model, mqttDraft: { ...currentDraft(model), password: '', clearPassword: true }, mqttError: '' };
  },
  saving(model) {
    return { ...model, mqttSaving: true, mqttError: '' };
  },
  // Saved: the form shows the program's settings again.
  saved(model, status) {
    return { ...model, status, mqttDraft: null, mqttSaving: false, mqttError: '', mqttRound: model.mqttRound + 1 };
  },
  // Refused, or not sent: the draft stays for the user to correct.
  failed(model, message, draft = currentDraft(model)) {
    return { ...model, mqttDraft: draft, mqttSaving: false, mqttError: message };
  },
  // (The inputs hold typed text the drawn form never saw: a new round
  // redraws them even when the settings shown are the same as before.)
  discard(model) {
    return { ...model, mqttDraft: null, mqttError: '', mqttRound: model.mqttRound + 1 };
  },
};

// A draft kept across a release of the page, as outside input; its password
// is never kept.
export function readDraft(value) {
  if (!isObject(value)) return null;
  const draft = { ...draftFrom(null) };
  for (const key of Object.keys(draft)) {
    if (key === 'password' || key === 'clearPassword') continue;
    if (typeof value[key] === typeof draft[key]) draft[key] = value[key];
  }
  return draft;
}

export const keptDraft = (draft) => (draft === null ? null : { ...draft, password: '', clearPassword: false });

// --- the link as the page words it ------------------------------------

const LINKS = {
  connected: { label: '已连接', kind: 'ok' },
  connecting: { label: '连接中', kind: 'busy' },
  error: { label: '连接失败', kind: 'error' },
  off: { label: '未启用', kind: 'off' },
};

// `mqtt`: the status's link (null when MQTT is off).
export function linkText(mqtt) {
  const link = mqtt === null ? LINKS.off : LINKS[mqtt.link] || LINKS.off;
  return { ...link, error: mqtt !== null && mqtt.link === 'error' ? mqtt.error || '' : '' };
}

export function followedText(machine) {
  return (machine.online ? '在线' : '离线') + ' · ' + machine.sessions + ' 个会话';
}
