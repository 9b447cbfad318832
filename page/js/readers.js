// Readers: everything from outside (a status, a command's answer, an event)
// is checked once, here, and becomes the page's own trusted values, or null.
// The rest of the page trusts what comes out of them.

import { hasOwn, isObject, text } from './values.js';
import { ANIMATION_TYPES, STATES } from './vocabulary.js';

export const readText = (value) => (typeof value === 'string' ? value : '');
const readName = (value) => (typeof value === 'string' && value !== '' ? value : null);

// C0 and C1 controls and the bidirectional controls: an agent's text may
// carry them, and a right-to-left override would turn what follows around.
const CONTROLS = /[\u0000-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

// An outside text as the page shows it: without controls; '' for anything else.
export const plainText = (value) => (typeof value === 'string' ? value.replace(CONTROLS, '') : '');
const plainName = (value) => {
  const cleaned = plainText(value);
  return cleaned === '' ? null : cleaned;
};

function readFrame(value) {
  const v = isObject(value) ? value : {};
  return { red: v.red === 1 ? 1 : 0, yellow: v.yellow === 1 ? 1 : 0, green: v.green === 1 ? 1 : 0 };
}

// An animation of a type we do not know is left out: the editor shows
// that state as a dark steady light.
function readAnimation(value) {
  if (!isObject(value) || !ANIMATION_TYPES.includes(value.type)) return null;
  const interval = (fallback) => (typeof value.intervalMs === 'number' && Number.isFinite(value.intervalMs) ? value.intervalMs : fallback);
  if (value.type === 'solid') return { type: 'solid', lights: readFrame(value.lights) };
  if (value.type === 'pulse') return { type: 'pulse', intervalMs: interval(1200), lights: readFrame(value.lights) };
  return { type: 'cycle', intervalMs: interval(500), frames: Array.isArray(value.frames) ? value.frames.map(readFrame) : [] };
}

export function readAnimationConfig(value) {
  if (!isObject(value) || !isObject(value.animations)) return null;
  const animations = {};
  for (const state of STATES) {
    const animation = hasOwn(value.animations, state) ? readAnimation(value.animations[state]) : null;
    if (animation) animations[state] = animation;
  }
  return { protocolVersion: typeof value.protocolVersion === 'number' ? value.protocolVersion : 1, animations };
}

function readSerial(value) {
  const v = isObject(value) ? value : {};
  return {
    connected: v.connected === true,
    path: readName(v.path),
    deviceId: readName(v.deviceId),
    boardType: readName(v.boardType),
    firmwareVersion: readName(v.firmwareVersion),
    error: readName(v.error),
  };
}

// RFC 3339 ("2026-12-17T02:18:06.250+00:00") as milliseconds since the
// epoch, or null. Parsed here rather than by Date.parse, whose leniency
// differs between the webviews.
const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

export function parseTimestamp(value) {
  const m = typeof value === 'string' ? RFC3339.exec(value) : null;
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return null;
  if (!m[8] && (Number(m[10]) > 23 || Number(m[11]) > 59)) return null;
  const millis = m[7] ? Number((m[7] + '00').slice(0, 3)) : 0;
  const offset = m[8] ? 0 : (m[9] === '-' ? -1 : 1) * (Number(m[10]) * 60 + Number(m[11]));
  return Date.UTC(year, month - 1, day, hour, minute, second, millis) - offset * 60000;
}

// One live session, or null when it cannot be shown for what it is. Its
// texts are the agent's own: drawn as text, never markup. The session id is
// kept as sent (it names the session in commands); `shownId` is for the eye.
// A program that does not say whether a session is followed follows it.
function readSession(value) {
  if (!isObject(value) || typeof value.agent !== 'string' || value.agent === '') return null;
  if (typeof value.sessionId !== 'string' || !STATES.includes(value.state)) return null;
  return {
    agent: value.agent,
    sessionId: value.sessionId,
    shownId: plainText(value.sessionId),
    state: value.state,
    message: plainText(value.message),
    detail: plainName(value.detail),
    title: plainName(value.title),
    project: plainName(value.project),
    machine: plainName(value.machine),
    updatedAt: readText(value.updatedAt),
    updatedMs: parseTimestamp(value.updatedAt),
    drivesLight: value.drivesLight === true,
    followed: value.followed !== false,
  };
}

// The program's order (most urgent first) is kept. A key seen twice and a
// second driving session are the program's mistakes: the first one wins.
export function readSessions(value) {
  if (!Array.isArray(value)) return [];
  const seen = new Set();
  let driving = false;
  const sessions = [];
  for (const raw of value) {
    const session = readSession(raw);
    if (session === null) continue;
    const key = JSON.stringify([session.agent, session.sessionId]);
    if (seen.has(key)) continue;
    seen.add(key);
    if (session.drivesLight && driving) session.drivesLight = false;
    driving = driving || session.drivesLight;
    sessions.push(session);
  }
  return sessions;
}

// Which session changes the desktop announces; an older program says nothing: all off.
function readNotifications(value) {
  const v = isObject(value) ? value : {};
  return { waiting: v.waiting === true, error: v.error === true, completed: v.completed === true };
}

// The "revealSession" event: the key of the session a click on a desktop
// notification asked to see, or null.
export function readReveal(value) {
  return isObject(value) && typeof value.key === 'string' && value.key !== '' ? { key: value.key } : null;
}

const readCount = (value) => (Number.isSafeInteger(value) && value >= 0 ? value : 0);

// The MQTT settings as the program shows them (never with the password):
// null when there are none.
export function readMqttSettings(value) {
  if (!isObject(value)) return null;
  const textOr = (v, fallback) => (typeof v === 'string' ? v : fallback);
  return {
    enabled: value.enabled !== false,
    broker: readText(value.broker),
    username: readText(value.username),
    passwordSet: value.passwordSet === true,
    topicPrefix: textOr(value.topicPrefix, 'glimmerly'),
    machineName: readText(value.machineName),
    publishDetails: value.publishDetails === true,
    discovery: value.discovery !== false,
    discoveryPrefix: textOr(value.discoveryPrefix, 'homeassistant'),
    caFile: readText(value.caFile),
    follow: Array.isArray(value.follow) ? value.follow.filter((n) => typeof n === 'string' && n !== '') : [],
  };
}

const MQTT_LINKS = ['connecting', 'connected', 'error', 'off'];

// The link's state (null while MQTT is off). The machines' names and the
// error line come from outside: they are shown as text, without controls.
export function readMqttStatus(value) {
  if (!isObject(value)) return null;
  return {
    link: MQTT_LINKS.includes(value.link) ? value.link : 'off',
    error: plainName(value.error),
    broker: plainText(value.broker),
    machineName: plainText(value.machineName),
    followed: (Array.isArray(value.followed) ? value.followed : [])
      .filter((m) => isObject(m) && typeof m.machine === 'string' && m.machine !== '')
      .map((m) => ({ machine: plainText(m.machine), online: m.online === true, sessions: readCount(m.sessions) })),
    droppedPayloads: readCount(value.droppedPayloads),
  };
}

// A status (AppStatus) as the page keeps it: what it shows, each member of
// the type it is drawn as. A configuration that cannot be read is null, so
// that it never replaces the editor's copy.
export function readStatus(value) {
  if (!isObject(value)) return null;
  const config = isObject(value.config) ? value.config : {};
  const devices = isObject(config.serialDevices) ? config.serialDevices : {};
  return {
    activeAgent: readText(value.activeAgent),
    state: readText(value.state),
    message: plainText(value.message),
    updatedAt: readText(value.updatedAt),
    serviceUrl: readText(value.serviceUrl),
    serial: readSerial(value.serial),
    sessions: readSessions(value.sessions),
    mqtt: readMqttStatus(value.mqtt),
    config: {
      activeAgent: readText(config.activeAgent),
      followAllAgents: config.followAllAgents === true,
      acceptContainerHost: config.acceptContainerHost === true,
      guideSkipped: config.guideSkipped === true,
      trayIconFollowsLight: config.trayIconFollowsLight === true,
      notifications: readNotifications(config.notifications),
      deviceAnimationConfig: readAnimationConfig(config.deviceAnimationConfig),
      serialDevices: { activeDeviceId: readName(devices.activeDeviceId) },
      mqtt: readMqttSettings(config.mqtt),
    },
  };
}

export function readIntegrations(value) {
  if (!Array.isArray(value)) return null;
  return value.filter((r) => isObject(r) && typeof r.agent === 'string').map((r) => ({
    agent: r.agent,
    configured: r.configured === true,
    status: r.status === 'configured' || r.status === 'needsSetup' ? r.status : 'unknown',
    configPath: readText(r.configPath),
    hookPath: readText(r.hookPath),
    message: readText(r.message),
    wslDistro: readName(r.wslDistro),
  }));
}

export function readDevices(value) {
  if (!Array.isArray(value)) return null;
  return value.filter(isObject).map((d) => ({
    path: readText(d.path),
    displayName: readName(d.displayName),
    hardwareId: readName(d.hardwareId),
    manufacturer: readName(d.manufacturer),
    installed: d.installed === true,
    compatible: d.compatible === true,
    boardType: readName(d.boardType),
    firmwareVersion: readName(d.firmwareVersion),
  }));
}

const DEFAULT_LAMP_COLOURS = { red: '#ff0000', yellow: '#ffbf00', green: '#00ff00' };

export function readLampColour(value, fallback) {
  return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value) ? value.toLowerCase() : fallback;
}

// The USB status lights found (list_usb_lights), each with the user's choices.
export function readUsbLights(value) {
  if (!Array.isArray(value)) return null;
  return value.filter((l) => isObject(l) && typeof l.id === 'string' && l.id !== '').map((l) => {
    const colours = isObject(l.colours) ? l.colours : {};
    return {
      id: l.id,
      model: readText(l.model),
      name: readText(l.name),
      vendorId: readText(l.vendorId),
      productId: readText(l.productId),
      error: readName(l.error),
      enabled: l.enabled !== false,
      colours: {
        red: readLampColour(colours.red, DEFAULT_LAMP_COLOURS.red),
        yellow: readLampColour(colours.yellow, DEFAULT_LAMP_COLOURS.yellow),
        green: readLampColour(colours.green, DEFAULT_LAMP_COLOURS.green),
      },
    };
  });
}

// The updater's check: null (no newer release) or the release found.
export function readRelease(value) {
  if (!isObject(value)) return null;
  return { currentVersion: readText(value.currentVersion), version: readText(value.version) };
}

// One event of a download: null for anything we do not know.
export function readDownloadEvent(value) {
  if (!isObject(value) || typeof value.event !== 'string') return null;
  const data = isObject(value.data) ? value.data : {};
  const bytes = (n) => (typeof n === 'number' && Number.isFinite(n) && n >= 0 ? n : null);
  switch (value.event) {
    case 'Started': return { event: 'Started', contentLength: bytes(data.contentLength) };
    case 'Progress': return { event: 'Progress', chunkLength: bytes(data.chunkLength) || 0 };
    case 'Finished': return { event: 'Finished' };
    default: return null;
  }
}

// A rejection: the bridge's error (its text as message, a machine-readable
// code where the program gives one), a plain error text, or anything else.
export function readFailure(failure) {
  if (typeof failure === 'string') return { code: '', message: failure };
  if (failure !== null && typeof failure === 'object' && 'message' in failure) {
    return { code: typeof failure.code === 'string' ? failure.code : '', message: text(failure.message) };
  }
  return { code: '', message: text(failure) };
}

export function errorText(failure) {
  return readFailure(failure).message;
}

// The reader of each command's answer; an answer it refuses fails the call.
export const COMMAND_ANSWERS = {
  get_status: readStatus,
  set_active_agent: readStatus,
  set_follow_all_agents: readStatus,
  set_accept_container_host: readStatus,
  set_guide_skipped: readStatus,
  set_tray_icon_follows_light: readStatus,
  set_notifications: readStatus,
  dismiss_session: readStatus,
  clear_finished_sessions: readStatus,
  set_manual_state: readStatus,
  save_animation_config: readStatus,
  reset_animation_config: readStatus,
  set_active_device_id: readStatus,
  list_usb_devices: readDevices,
  list_usb_lights: readUsbLights,
  set_usb_light_enabled: readStatus,
  set_usb_light_colours: readStatus,
  get_runtime_integrations: readIntegrations,
  set_mqtt: readStatus,
};

export function readAnswer(command, value) {
  const read = COMMAND_ANSWERS[command];
  if (!read) return value;
  const answer = read(value);
  if (answer === null) throw new Error('unexpected answer to ' + command);
  return answer;
}
