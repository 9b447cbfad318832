// A stand-in for the program behind window.glimmerly, injected before the
// page's script. It keeps a small status of its own and answers the page's
// commands the way the program does; tests steer it through window.__bridge.
(function () {
  'use strict';
  const options = window.__bridgeOptions || {};
  // The program's defaults, from the file its build embeds (browser_support reads it).
  const defaults = () => JSON.parse(JSON.stringify(options.defaultAnimations));
  const names = {
    'claude-code': 'Claude Code', codex: 'Codex', 'cursor-ide': 'Cursor IDE', 'gemini-cli': 'Gemini CLI',
    'copilot-cli': 'GitHub Copilot CLI', opencode: 'OpenCode', 'qwen-code': 'Qwen Code',
  };
  const wording = { idle: '空闲', working: '正在工作', waiting: '正在等待', completed: '已完成最新回复', error: '报告错误', offline: '离线' };
  const copy = (v) => JSON.parse(JSON.stringify(v));
  // A failure as the program's bridge rejects with it: the text, and a code
  // where the program gives one.
  class BridgeError extends Error {
    constructor(text, code) {
      super(text);
      this.name = 'GlimmerlyError';
      this.code = code || '';
    }

    toString() { return this.message; }
  }

  const status = {
    version: 1,
    activeAgent: options.activeAgent || 'claude-code',
    state: 'idle',
    message: (names[options.activeAgent || 'claude-code']) + ' 空闲',
    updatedAt: '2026-12-16T10:00:00+00:00',
    serviceUrl: 'http://127.0.0.1:3218',
    serial: options.serial || { connected: false, path: null, deviceId: null, boardType: null, firmwareVersion: null, error: null },
    config: {
      activeAgent: options.activeAgent || 'claude-code',
      followAllAgents: options.followAllAgents === true,
      guideSkipped: options.guideSkipped === true,
      trayIconFollowsLight: options.trayIconFollowsLight === true,
      notifications: { waiting: false, error: false, completed: false, ...(options.notifications || {}) },
      deviceAnimationConfig: defaults(),
      serialDevices: { allowList: [], activeDeviceId: null, devices: {} },
      usbLights: {},
      ...(options.mqtt ? { mqtt: options.mqtt } : {}),
    },
    // Most urgent first, as the program lists them.
    sessions: options.sessions || [],
    mqtt: options.mqttStatus || null,
  };
  const finished = (session) => session.state === 'completed' || session.state === 'error';
  // Sessions that say whether they are followed are kept as the program
  // keeps them: followed ones first, the most urgent of them driving the light.
  const urgency = ['waiting', 'error', 'working', 'completed', 'idle'];
  const rank = (s) => (urgency.includes(s.state) ? urgency.indexOf(s.state) : urgency.length);
  function refollow() {
    if (!status.sessions.some((s) => 'followed' in s)) return;
    for (const s of status.sessions) s.followed = status.config.followAllAgents || s.agent === status.activeAgent;
    status.sessions.sort((a, b) => Number(b.followed) - Number(a.followed) || rank(a) - rank(b));
    const driving = status.sessions.find((s) => s.followed);
    for (const s of status.sessions) s.drivesLight = s === driving;
    status.state = driving ? driving.state : 'idle';
    status.message = driving ? driving.message : names[status.activeAgent] + ' 空闲';
  }
  // Removing the session the light shows hands the light to the next one.
  const dropSessions = (gone) => {
    const drove = status.sessions.some((s) => gone(s) && s.drivesLight);
    status.sessions = status.sessions.filter((s) => !gone(s));
    if (drove && status.sessions.length > 0) status.sessions[0].drivesLight = true;
    refollow();
  };
  const hookPath = options.hookPath || '/usr/local/share/glimmerly-light/hooks/glimmerly-hook';
  const record = (agent, configured, configPath) => ({
    agent,
    configured,
    status: configured ? 'configured' : 'needsSetup',
    configPath,
    hookPath,
    message: configured ? 'Hook 已配置' : '配置文件里没有找到 Hook 命令',
  });
  const configured = options.configured || [];
  const bridge = {
    calls: [],
    listeners: {},
    status,
    devices: options.devices || [],
    // USB status lights as list_usb_lights answers them
    usbLights: options.usbLights || [],
    integrations: [
      record('claude-code', configured.includes('claude-code'), '~/.claude/settings.json'),
      record('codex', configured.includes('codex'), '~/.codex/config.toml'),
      record('cursor-ide', configured.includes('cursor-ide'), '~/.cursor/hooks.json'),
      record('gemini-cli', configured.includes('gemini-cli'), '~/.gemini/settings.json'),
      record('copilot-cli', configured.includes('copilot-cli'), '~/.copilot/hooks'),
      record('opencode', configured.includes('opencode'), '~/.config/opencode/plugins/glimmerly-light.js'),
      record('qwen-code', configured.includes('qwen-code'), '~/.qwen/settings.json'),
    ],
    // command name -> function(args) giving the answer, or throwing the error text
    handlers: {},
    failure: (text, code) => new BridgeError(text, code),
    releaseStatus() {
      releaseStatus();
    },
    count(command) {
      return this.calls.filter((c) => c.command === command).length;
    },
    emit(event, payload) {
      for (const callback of (this.listeners[event] || []).slice()) callback(payload);
    },
    push(change) {
      Object.assign(status, change(copy(status)));
      this.emit('status', copy(status));
    },
  };
  refollow();
  let releaseStatus = null;
  const held = new Promise((resolve) => { releaseStatus = resolve; });
  const builtIn = {
    get_status: () => {
      if (options.statusFails) throw 'status unavailable';
      return options.holdStatus ? held.then(() => copy(status)) : copy(status);
    },
    set_active_agent: ({ agent }) => {
      if (!names[agent]) throw 'set_active_agent: unknown agent ' + agent;
      status.activeAgent = agent;
      status.config.activeAgent = agent;
      status.state = 'idle';
      status.message = names[agent] + ' 空闲';
      refollow();
      return copy(status);
    },
    set_follow_all_agents: ({ follow }) => {
      if (typeof follow !== 'boolean') throw 'set_follow_all_agents: follow must be true or false';
      status.config.followAllAgents = follow;
      refollow();
      return copy(status);
    },
    set_guide_skipped: ({ skipped }) => {
      if (typeof skipped !== 'boolean') throw 'set_guide_skipped: skipped must be true or false';
      status.config.guideSkipped = skipped;
      return copy(status);
    },
    set_tray_icon_follows_light: ({ follows }) => {
      if (typeof follows !== 'boolean') throw 'set_tray_icon_follows_light: follows must be true or false';
      status.config.trayIconFollowsLight = follows;
      return copy(status);
    },
    set_notifications: (choice) => {
      for (const name of ['waiting', 'error', 'completed']) {
        if (typeof choice[name] !== 'boolean') throw 'set_notifications: ' + name + ' must be true or false';
      }
      status.config.notifications = { waiting: choice.waiting, error: choice.error, completed: choice.completed };
      return copy(status);
    },
    set_accept_container_host: ({ accept }) => {
      if (typeof accept !== 'boolean') throw 'set_accept_container_host: accept must be true or false';
      status.config.acceptContainerHost = accept;
      return copy(status);
    },
    dismiss_session: ({ agent, sessionId, force }) => {
      const session = status.sessions.find((s) => s.agent === agent && s.sessionId === sessionId);
      if (!session) throw 'dismiss_session: no such session';
      if (force !== true && (session.state === 'working' || session.state === 'waiting')) {
        throw bridge.failure('the session has not finished', 'session_not_finished');
      }
      dropSessions((s) => s === session);
      return copy(status);
    },
    clear_finished_sessions: () => {
      dropSessions(finished);
      return copy(status);
    },
    set_manual_state: ({ state }) => {
      status.state = state;
      for (const session of status.sessions) session.drivesLight = false;
      status.message = names[status.activeAgent] + ' ' + wording[state];
      return copy(status);
    },
    save_animation_config: ({ config }) => {
      for (const [key, animation] of Object.entries(config.animations)) {
        if (!wording[key]) throw 'unknown state: ' + key;
        if (animation.type !== 'solid' && (animation.intervalMs < 100 || animation.intervalMs > 60000)) {
          throw 'interval must be between 100 and 60000 ms';
        }
        if (animation.type === 'cycle' && (animation.frames.length < 1 || animation.frames.length > 8)) {
          throw 'cycle frames must contain 1 to 8 entries';
        }
      }
      status.config.deviceAnimationConfig = copy(config);
      return copy(status);
    },
    reset_animation_config: () => {
      status.config.deviceAnimationConfig = defaults();
      return copy(status);
    },
    list_usb_devices: () => copy(bridge.devices),
    set_active_device_id: ({ deviceId }) => {
      status.config.serialDevices.activeDeviceId = deviceId;
      if (!status.config.serialDevices.allowList.includes(deviceId)) status.config.serialDevices.allowList.push(deviceId);
      return copy(status);
    },
    get_runtime_integrations: () => copy(bridge.integrations),
    list_usb_lights: () => copy(bridge.usbLights),
    set_usb_light_enabled: ({ lightId, enabled }) => usbLight(lightId, (light) => { light.enabled = enabled; }),
    set_usb_light_colours: ({ lightId, colours }) => usbLight(lightId, (light) => { light.colours = copy(colours); }),
    save_serial_devices_config: ({ config }) => {
      status.config.serialDevices = copy(config);
      return copy(status);
    },
    // As the program: the settings are checked, the password is kept but
    // never shown, and a link that is switched on starts connecting.
    set_mqtt: ({ mqtt }) => {
      if (mqtt === null || typeof mqtt !== 'object' || Array.isArray(mqtt)) throw 'set_mqtt: mqtt must be an object';
      const enabled = mqtt.enabled !== false;
      const broker = typeof mqtt.broker === 'string' ? mqtt.broker : '';
      if (enabled && !/^mqtts?:\/\/[^/]+$/.test(broker)) throw bridge.failure('broker must be mqtt://host[:port] or mqtts://host[:port]', 'invalid_args');
      const kept = status.config.mqtt || {};
      if (typeof mqtt.password === 'string') bridge.mqttPassword = mqtt.password;
      const { password, ...shown } = copy(mqtt);
      status.config.mqtt = {
        enabled, broker, username: '', topicPrefix: 'glimmerly', machineName: '', publishDetails: false, discovery: true,
        discoveryPrefix: 'homeassistant', caFile: '', follow: [], ...shown,
        passwordSet: typeof bridge.mqttPassword === 'string' ? bridge.mqttPassword !== '' : kept.passwordSet === true,
      };
      status.mqtt = enabled ? {
        link: 'connecting', error: null, broker, machineName: shown.machineName || 'this-host', followed: [], droppedPayloads: 0,
      } : null;
      return copy(status);
    },
    flash_usb_light: ({ lightId }) => {
      if (!bridge.usbLights.some((l) => l.id === lightId)) throw bridge.failure('no USB light `' + lightId + '` is plugged in', 'usb_light_not_found');
      return null;
    },
  };
  // Changes one light's choices in the listing and the settings alike.
  function usbLight(id, change) {
    const light = bridge.usbLights.find((l) => l.id === id);
    if (light) change(light);
    const saved = status.config.usbLights[id] || { enabled: true, colours: { red: '#ff0000', yellow: '#ffbf00', green: '#00ff00' } };
    change(saved);
    status.config.usbLights[id] = saved;
    return copy(status);
  }
  // What it answers, which page_api.test.mjs holds against the program's declaration.
  bridge.commands = Object.keys(builtIn);
  window.__bridge = bridge;
  let capture = null;
  window.glimmerly = {
    version: options.version,
    viewState: options.viewState === undefined ? null : options.viewState,
    get captureViewState() { return capture || (() => null); },
    set captureViewState(f) { capture = typeof f === 'function' ? f : null; },
    invoke(command, args) {
      bridge.calls.push({ command, args: args === undefined ? null : copy(args), at: performance.now() });
      return new Promise((resolve, reject) => {
        const handler = bridge.handlers[command] || builtIn[command];
        if (!handler) {
          reject('unknown command: ' + command);
          return;
        }
        try {
          Promise.resolve(handler(args || {})).then(resolve, reject);
        } catch (error) {
          reject(error);
        }
      });
    },
    listen(event, callback) {
      (bridge.listeners[event] = bridge.listeners[event] || []).push(callback);
      return () => {
        bridge.listeners[event] = (bridge.listeners[event] || []).filter((c) => c !== callback);
      };
    },
    updater: {
      check: () => {
        bridge.calls.push({ command: 'updater.check' });
        return bridge.updateCheck ? Promise.resolve().then(bridge.updateCheck) : Promise.resolve(options.update || null);
      },
      downloadAndInstall: (onEvent) => {
        bridge.calls.push({ command: 'updater.downloadAndInstall' });
        return bridge.download ? Promise.resolve().then(() => bridge.download(onEvent)) : Promise.reject('no download in tests');
      },
    },
    platform: options.platform || 'linux',
    process: {
      relaunch: () => {
        bridge.calls.push({ command: 'process.relaunch' });
        return Promise.resolve();
      },
    },
  };
})();
