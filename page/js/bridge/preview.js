// Preview mode: the page on its own, with no program around it. Commands are
// answered here, after asking the loopback service for its status first.

import { readAnimationConfig } from '../readers.js';
import { STANDARD_RESOURCES } from '../rules/prompts.js';
import { URGENCY, isFinished, needsConfirm } from '../rules/sessions.js';
import { copyJson, isObject, text } from '../values.js';
import { AGENTS, PLATFORMS } from '../vocabulary.js';

const SERVICE_URL = 'http://127.0.0.1:3218';
const SERVICE_PORT = 3218;
// scripts/preview hands /service/<port>/state to the service on that
// loopback port. The page cannot ask the service itself: the service
// refuses requests that a web page's Origin sends.
const SERVICE_PROXY = '/service/';

const FORWARDER_PATHS = {
  linux: STANDARD_RESOURCES.linux + '/hooks/glimmerly-hook',
  windows: STANDARD_RESOURCES.windows + '\\hooks\\glimmerly-hook.exe',
};

// Codex counts as configured, the others need setup; the forwarder sits in
// the platform's standard folder.
function previewIntegrations(platform = 'linux') {
  return AGENTS.map((agent) => {
    const configured = agent.id === 'codex';
    return {
      agent: agent.id,
      configured,
      status: configured ? 'configured' : 'needsSetup',
      configPath: agent.configFile,
      hookPath: FORWARDER_PATHS[platform] || FORWARDER_PATHS.linux,
      message: configured ? 'Hook command found in config' : 'Hook command not found in config',
    };
  });
}

// The preview's sessions: `ago` seconds before the preview started.
const PREVIEW_SESSIONS = [
  { agent: 'claude-code', sessionId: 'preview-1', state: 'waiting', message: 'Claude Code 正在等待', detail: 'Claude needs your permission to use Bash', project: 'glimmerly-light', ago: 40 },
  { agent: 'codex', sessionId: 'preview-2', state: 'working', message: 'Codex 正在思考', detail: null, project: 'api-gateway', ago: 3 * 60 },
  { agent: 'gemini-cli', sessionId: '', state: 'completed', message: 'Gemini CLI 已完成最新回复', detail: null, project: null, ago: 2 * 3600 },
];

const rank = (state) => {
  const at = URGENCY.indexOf(state);
  return at < 0 ? URGENCY.length : at;
};

// The sessions as the program lists them: followed ones first, each group
// most urgent first; the most urgent followed one drives the light unless
// a manual state holds it.
export function previewSessions(sessions, { followAll, activeAgent, manual }) {
  const listed = sessions.map((s) => ({ ...s, followed: followAll || s.agent === activeAgent }))
    .sort((a, b) => Number(b.followed) - Number(a.followed) || rank(a.state) - rank(b.state));
  const driving = manual ? -1 : listed.findIndex((s) => s.followed);
  return listed.map((s, i) => ({ title: null, detail: null, ...s, drivesLight: i === driving }));
}

// RFC 3339 in UTC with milliseconds, as the program writes it.
function timestampText(ms) {
  return new Date(ms).toISOString().replace('Z', '+00:00');
}

// `defaults`: the program's default animations (a promise of the shared
// file's content); a preview that cannot read them shows dark lamps.
export function createPreviewBackend(options) {
  const fetchImpl = options.fetch;
  const now = options.now || (() => Date.now());
  const serviceUrl = options.serviceUrl || SERVICE_URL;
  const platform = PLATFORMS.includes(options.platform) ? options.platform : 'linux';
  const defaults = Promise.resolve(options.defaults).then(readAnimationConfig, () => null)
    .then((config) => config || { protocolVersion: 1, animations: {} });
  let previewConfig = null;
  let followAll = false;
  let containerHost = false;
  let guideSkipped = false;
  let trayIconFollowsLight = false;
  let notifications = { waiting: false, error: false, completed: false };
  let activeAgent = 'codex';
  let manualState = null;
  // The MQTT settings as the program shows them (no password), or null.
  let mqtt = null;
  const started = now();
  let sessions = PREVIEW_SESSIONS.map(({ ago, ...session }) => ({ ...session, updatedAt: timestampText(started - ago * 1000) }));

  // The light's state: a manual one, else the driving session's.
  async function synthetic() {
    const fallback = await defaults;
    const listed = previewSessions(sessions, { followAll, activeAgent, manual: manualState !== null });
    const driving = listed.find((s) => s.drivesLight);
    const state = manualState || (driving ? driving.state : 'idle');
    return {
      version: 1,
      activeAgent,
      state,
      message: driving ? driving.message : activeAgent + ' ' + state,
      updatedAt: String(now()),
      serviceUrl: SERVICE_URL,
      serial: { connected: false, path: null, deviceId: null, boardType: null, firmwareVersion: null, error: 'browser preview' },
      config: {
        activeAgent,
        followAllAgents: followAll,
        acceptContainerHost: containerHost,
        guideSkipped,
        trayIconFollowsLight,
        notifications: { ...notifications },
        deviceAnimationConfig: copyJson(previewConfig || fallback),
        serialDevices: { allowList: [], activeDeviceId: null, devices: {} },
        mqtt: copyJson(mqtt),
      },
      sessions: listed,
      // The preview has no broker to reach.
      mqtt: mqtt !== null && mqtt.enabled ? {
        link: 'error', error: '浏览器预览不连接 MQTT Broker', broker: mqtt.broker, machineName: mqtt.machineName || 'preview',
        followed: [], droppedPayloads: 0,
      } : null,
    };
  }

  async function fetchedStatus() {
    try {
      if (typeof fetchImpl !== 'function') throw new Error('no fetch');
      const controller = typeof AbortController === 'function' ? new AbortController() : null;
      const timer = controller ? setTimeout(() => controller.abort(), 1500) : null;
      let answer;
      try {
        answer = await fetchImpl(serviceUrl + '/state', controller ? { signal: controller.signal } : undefined);
        if (!answer.ok) throw new Error('status ' + answer.status);
        answer = await answer.json();
      } finally {
        if (timer) clearTimeout(timer);
      }
      if (!isObject(answer)) throw new Error('not a status');
      const config = readAnimationConfig(isObject(answer.config) ? answer.config.deviceAnimationConfig : null);
      if (config) previewConfig = config;
      return answer;
    } catch (_) {
      return synthetic();
    }
  }

  async function invoke(command, args) {
    const a = isObject(args) ? args : {};
    switch (command) {
      case 'get_status':
      case 'set_active_device_id':
      case 'reset_animation_config':
      case 'save_serial_devices_config':
        return fetchedStatus();
      case 'set_manual_state':
        manualState = a.state;
        return synthetic();
      case 'set_active_agent':
        activeAgent = typeof a.agent === 'string' && a.agent !== '' ? a.agent : activeAgent;
        manualState = null;
        return synthetic();
      case 'set_follow_all_agents':
        followAll = a.follow === true;
        return synthetic();
      case 'set_accept_container_host':
        containerHost = a.accept === true;
        return synthetic();
      case 'set_tray_icon_follows_light':
        trayIconFollowsLight = a.follows === true;
        return synthetic();
      case 'set_notifications':
        notifications = { waiting: a.waiting === true, error: a.error === true, completed: a.completed === true };
        return synthetic();
      case 'set_guide_skipped':
        guideSkipped = a.skipped === true;
        return synthetic();
      // The preview finds no USB status lights.
      case 'set_usb_light_enabled':
      case 'set_usb_light_colours':
        return synthetic();
      case 'flash_usb_light':
        throw 'no USB light `' + text(a.lightId) + '` is plugged in';
      case 'dismiss_session': {
        const gone = sessions.find((s) => s.agent === a.agent && s.sessionId === a.sessionId);
        if (gone && needsConfirm(gone) && a.force !== true) throw 'dismiss_session: the session has not finished';
        sessions = sessions.filter((s) => s !== gone);
        return synthetic();
      }
      case 'clear_finished_sessions':
        sessions = sessions.filter((s) => !isFinished(s));
        return synthetic();
      case 'save_animation_config': {
        const saved = copyJson(a.config);
        const status = await fetchedStatus();
        previewConfig = saved;
        return { ...status, config: { ...(isObject(status.config) ? status.config : {}), deviceAnimationConfig: copyJson(saved) } };
      }
      case 'list_usb_devices':
      case 'list_usb_lights':
        return [];
      case 'get_runtime_integrations':
        return previewIntegrations(platform);
      case 'set_mqtt': {
        if (!isObject(a.mqtt)) throw 'set_mqtt: mqtt must be an object';
        const { password, ...shown } = a.mqtt;
        const passwordSet = typeof password === 'string' ? password !== '' : mqtt !== null && mqtt.passwordSet;
        mqtt = { ...copyJson(shown), enabled: a.mqtt.enabled !== false, passwordSet };
        return synthetic();
      }
      default:
        throw 'Unsupported browser preview command: ' + command;
    }
  }

  return { inShell: false, platform, version: '', viewState: null, invoke, listen: null, updater: null, relaunch: null, setCapture: null };
}

// Preview only: the service through scripts/preview, on its standard port
// or on "?servicePort=" (a development copy).
export function previewServiceUrl(win) {
  let port = SERVICE_PORT;
  try {
    const asked = new win.URLSearchParams(win.location.search).get('servicePort');
    if (asked && /^[0-9]{1,5}$/.test(asked) && Number(asked) > 0 && Number(asked) < 65536) port = Number(asked);
  } catch (_) { /* the standard port */ }
  return SERVICE_PROXY + port;
}

// The platform when the program does not say: "?platform=windows" in a
// preview, else the browser's own.
export function previewPlatform(win) {
  try {
    const asked = new win.URLSearchParams(win.location.search).get('platform');
    if (PLATFORMS.includes(asked)) return asked;
  } catch (_) { /* guessed below */ }
  const nav = win.navigator || {};
  return /Win/i.test(text(nav.platform) || text(nav.userAgent)) ? 'windows' : 'linux';
}
