// Glimmerly Light configuration page.
//
// One classic script, so that it runs the same embedded in the program's
// webview, opened from disk, and under node's test runner. In order:
//   - the vocabulary, with the table of agents;
//   - readers: everything from outside (a status, a command's answer, an
//     event) is checked once, here, and the rest of the page trusts it;
//   - the page's rules as pure functions over plain values (exported for node);
//   - one view per panel: a pure view model and a function that draws it;
//   - the wiring: commands, events and timers around one model.
(function (root) {
  'use strict';

  // ---------------------------------------------------------------------------
  // Vocabulary
  // ---------------------------------------------------------------------------

  const SERVICE_URL = 'http://127.0.0.1:3218';
  const COPY_LABEL_MS = 2000;
  const UPDATE_CHECK_EVERY_MS = 720 * 60 * 1000;
  const INTERVAL_MIN = 100;
  const INTERVAL_MAX = 60000;
  // Session ages are minutes at the finest, so a redraw twice a minute keeps them true.
  const AGE_REFRESH_MS = 30 * 1000;

  // Where an installed program keeps its resources, by platform; the install
  // prompts name it unless the program reports where its forwarder really is.
  const PLATFORMS = ['linux', 'windows'];
  const STANDARD_RESOURCES = {
    linux: '/usr/share/glimmerly-light',
    windows: 'C:\\Program Files\\Glimmerly Light\\resources',
  };
  const FORWARDER_PATHS = {
    linux: STANDARD_RESOURCES.linux + '/hooks/glimmerly-hook',
    windows: STANDARD_RESOURCES.windows + '\\hooks\\glimmerly-hook.exe',
  };
  // The one placeholder of the prompt templates (page/prompts/<platform>/<name>.txt).
  const RESOURCES_PLACEHOLDER = '{{resources}}';
  // Where else an agent may run, each with its own templates: prompts/wsl/<name>.txt
  // for WSL (Windows only), prompts/remote/<place>.txt for the others.
  const PLACES = ['local', 'wsl', 'container', 'ssh'];
  const PLACE_LABELS = { local: '本机', wsl: 'WSL', container: '容器', ssh: 'SSH 主机' };
  const DEFAULT_PORT = 3218;
  // The program's default animations, shared with the program's build; the
  // page itself needs them only in the preview.
  const DEFAULT_ANIMATIONS_FILE = 'default-animations.json';
  // Shown for the program's version where no program tells it (the preview).
  const NO_VERSION = '—';
  // Failures the page words itself, by the code the program gives them.
  const UPDATE_ERROR_TEXTS = {
    update_manifest_invalid: '无法获取有效的更新信息',
    update_restart_failed: '更新后重启失败',
  };

  // The agents, in the order of the cards. An agent joins by an entry here,
  // its icon under ide-icons/ and its prompt templates under prompts/.
  //   configFile: the user config its hooks go into, as the preview shows it
  //   prompt:     the template's name under prompts/<platform>/
  //   restart:    the third instruction of the install step
  //   forwarder:  for agents that run glimmerly-hook in a terminal: its
  //               agent argument, URL variable and route; these agents can
  //               also be set up in WSL, a container or on an SSH host
  //   guide:      what the guide adds for this agent: numbered instructions
  //               after the restart, a note on the install step, cards with
  //               pictures on the last step
  const AGENTS = [
    {
      id: 'claude-code', label: 'Claude Code', icon: 'ide-icons/claude-code.svg',
      configFile: '~/.claude/settings.json', prompt: 'claude-code', restart: '重启 Claude Code',
      forwarder: { argument: 'claude-code', variable: 'CLAUDE_TRAFFIC_LIGHT_URL', route: '/hooks/claude-code' },
    },
    {
      id: 'codex', label: 'Codex', icon: 'ide-icons/codex.svg',
      configFile: '~/.codex/config.toml', prompt: 'codex', restart: '重启 Codex',
      forwarder: { argument: 'codex', variable: 'CODEX_TRAFFIC_LIGHT_URL', route: '/hooks/codex' },
      guide: {
        instructions: ['信任 Hooks'],
        note: { title: '信任 Hooks', text: '重启后，Codex 可能会提示 Hooks 需要 review 后才能运行。请选择信任所有 hooks，或 review 并允许 Glimmerly Light hooks。' },
        cards: [
          {
            title: 'Codex VSCode 插件',
            text: '在 VS Code 中打开新的 Codex 对话。出现 review banner 后，点击 Trust all 或 Review hooks。',
            picture: 'onboarding/codex-vscode-trust.png',
            alt: 'Codex VS Code extension hook review banner with Trust all and Review hooks actions',
          },
          {
            title: 'Codex 应用',
            text: '打开 Codex Settings > Hooks，为新安装的 hooks 点击 Trust。',
            picture: 'onboarding/codex-app-trust.png',
            alt: 'Codex app settings hooks screen with Trust buttons for installed hooks',
          },
        ],
      },
    },
    {
      id: 'cursor-ide', label: 'Cursor IDE', icon: 'ide-icons/cursor.svg',
      configFile: '~/.cursor/hooks.json', prompt: 'cursor', restart: '重启 Cursor IDE',
    },
    {
      id: 'gemini-cli', label: 'Gemini CLI', icon: 'ide-icons/gemini-cli.svg',
      configFile: '~/.gemini/settings.json', prompt: 'gemini-cli', restart: '重启 Gemini CLI',
      forwarder: { argument: 'gemini-cli', variable: 'GEMINI_TRAFFIC_LIGHT_URL', route: '/hooks/gemini-cli' },
    },
    {
      id: 'copilot-cli', label: 'GitHub Copilot CLI', icon: 'ide-icons/copilot-cli.svg',
      configFile: '~/.copilot/hooks', prompt: 'copilot-cli', restart: '重启 GitHub Copilot CLI',
      forwarder: { argument: 'copilot-cli', variable: 'COPILOT_TRAFFIC_LIGHT_URL', route: '/hooks/copilot-cli' },
    },
    {
      id: 'opencode', label: 'OpenCode', icon: 'ide-icons/opencode.svg',
      configFile: '~/.config/opencode/plugins/glimmerly-light.js', prompt: 'opencode', restart: '重启 OpenCode',
    },
    {
      id: 'qwen-code', label: 'Qwen Code', icon: 'ide-icons/qwen-code.svg',
      configFile: '~/.qwen/settings.json', prompt: 'qwen-code', restart: '重启 Qwen Code',
      forwarder: { argument: 'qwen-code', variable: 'QWEN_TRAFFIC_LIGHT_URL', route: '/hooks/qwen-code' },
    },
  ];
  const NO_GUIDE_EXTRAS = Object.freeze({ instructions: [], note: null, cards: [] });

  const STATES = ['idle', 'working', 'waiting', 'completed', 'error', 'offline'];
  const STATE_LABELS = { idle: '空闲', working: '工作中', waiting: '等待', completed: '已完成', error: '错误', offline: '离线' };
  const STATE_TONES = { idle: 'slate', working: 'red', error: 'red', waiting: 'amber', offline: 'amber', completed: 'green' };
  const ANIMATION_TYPES = ['solid', 'pulse', 'cycle'];
  const ANIMATION_TYPE_LABELS = { solid: '常亮', pulse: '呼吸', cycle: '循环' };
  const LAMPS = ['red', 'yellow', 'green'];
  const LAMP_TITLES = { red: '红灯', yellow: '黄灯', green: '绿灯' };
  // A finished session stays listed until its next prompt or a dismiss.
  const FINISHED_STATES = ['completed', 'error'];
  const ALL_AGENTS_LABEL = '全部 Agent';
  const OFF_FRAME = Object.freeze({ red: 0, yellow: 0, green: 0 });

  const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
  const text = (value) => (value === null || value === undefined ? '' : String(value));
  const copyJson = (value) => JSON.parse(JSON.stringify(value));

  // An id that is not one of ours falls back to the first entry.
  function agentEntry(id) {
    return AGENTS.find((agent) => agent.id === id) || AGENTS[0];
  }

  function guideExtras(entry) {
    return { ...NO_GUIDE_EXTRAS, ...(entry.guide || {}) };
  }

  function stateLabel(state) {
    return typeof state === 'string' && hasOwn(STATE_LABELS, state) ? STATE_LABELS[state] : text(state);
  }

  function stateTone(state) {
    return typeof state === 'string' && hasOwn(STATE_TONES, state) ? STATE_TONES[state] : 'slate';
  }

  function integrationLabel(status) {
    if (status === 'configured') return '已配置';
    if (status === 'needsSetup') return '需要设置';
    return '未知';
  }

  // ---------------------------------------------------------------------------
  // Readers: outside input becomes the page's own trusted values, or null
  // ---------------------------------------------------------------------------

  const readText = (value) => (typeof value === 'string' ? value : '');
  const readName = (value) => (typeof value === 'string' && value !== '' ? value : null);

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

  function readAnimationConfig(value) {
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

  function parseTimestamp(value) {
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
  // message and project are the agent's own texts: drawn as text, never markup.
  function readSession(value) {
    if (!isObject(value) || typeof value.agent !== 'string' || value.agent === '') return null;
    if (typeof value.sessionId !== 'string' || !STATES.includes(value.state)) return null;
    return {
      agent: value.agent,
      sessionId: value.sessionId,
      state: value.state,
      message: readText(value.message),
      project: readName(value.project),
      machine: readName(value.machine),
      updatedAt: readText(value.updatedAt),
      updatedMs: parseTimestamp(value.updatedAt),
      drivesLight: value.drivesLight === true,
    };
  }

  // The program's order (most urgent first) is kept. A key seen twice and a
  // second driving session are the program's mistakes: the first one wins.
  function readSessions(value) {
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

  // A status (AppStatus) as the page keeps it: what it shows, each member of
  // the type it is drawn as. A configuration that cannot be read is null, so
  // that it never replaces the editor's copy.
  function readStatus(value) {
    if (!isObject(value)) return null;
    const config = isObject(value.config) ? value.config : {};
    const devices = isObject(config.serialDevices) ? config.serialDevices : {};
    return {
      activeAgent: readText(value.activeAgent),
      state: readText(value.state),
      message: readText(value.message),
      updatedAt: readText(value.updatedAt),
      serviceUrl: readText(value.serviceUrl),
      serial: readSerial(value.serial),
      sessions: readSessions(value.sessions),
      config: {
        activeAgent: readText(config.activeAgent),
        followAllAgents: config.followAllAgents === true,
        acceptContainerHost: config.acceptContainerHost === true,
        deviceAnimationConfig: readAnimationConfig(config.deviceAnimationConfig),
        serialDevices: { activeDeviceId: readName(devices.activeDeviceId) },
      },
    };
  }

  function readIntegrations(value) {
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

  function readDevices(value) {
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

  function readLampColour(value, fallback) {
    return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value) ? value.toLowerCase() : fallback;
  }

  // The USB status lights found (list_usb_lights), each with the user's choices.
  function readUsbLights(value) {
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
  function readRelease(value) {
    if (!isObject(value)) return null;
    return { currentVersion: readText(value.currentVersion), version: readText(value.version) };
  }

  // One event of a download: null for anything we do not know.
  function readDownloadEvent(value) {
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
  function readFailure(failure) {
    if (typeof failure === 'string') return { code: '', message: failure };
    if (failure !== null && typeof failure === 'object' && 'message' in failure) {
      return { code: typeof failure.code === 'string' ? failure.code : '', message: text(failure.message) };
    }
    return { code: '', message: text(failure) };
  }

  function errorText(failure) {
    return readFailure(failure).message;
  }

  // The reader of each command's answer; an answer it refuses fails the call.
  const COMMAND_ANSWERS = {
    get_status: readStatus,
    set_active_agent: readStatus,
    set_follow_all_agents: readStatus,
    set_accept_container_host: readStatus,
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
  };

  function readAnswer(command, value) {
    const read = COMMAND_ANSWERS[command];
    if (!read) return value;
    const answer = read(value);
    if (answer === null) throw new Error('unexpected answer to ' + command);
    return answer;
  }

  // ---------------------------------------------------------------------------
  // Status and serial link
  // ---------------------------------------------------------------------------

  function serialSignature(serial) {
    const s = isObject(serial) ? serial : {};
    return [s.connected === true ? '1' : '0', text(s.path), text(s.deviceId), text(s.boardType), text(s.firmwareVersion)].join('|');
  }

  function serialLineText(serial) {
    if (serial.connected) return text(serial.path) || '已连接';
    return text(serial.error) || '未连接';
  }

  // The rescan decision of one status: a change of link signature asks for a
  // fresh device list, except the intermediate statuses of a device switch the
  // user just asked for (the link dropping, the chosen device connecting).
  function serialDecision(remembered, pendingDevice, serial) {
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
  function initialModel(env = {}) {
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
      stage: 'choose',
      checkState: 'idle',
      forcedOpen: false,
      dismissed: false,
      dirty: false,
      serialSource: undefined,
      pendingDevice: null,
    };
  }

  // Loading replaces the editor's copy; a status without a usable animation
  // configuration keeps the copy that is there.
  function loadWorking(model, config) {
    if (config === null) return model;
    const working = copyJson(config);
    return { ...model, working, workingText: JSON.stringify(working, null, 2), dirty: false, editorError: '' };
  }

  // The answer of get_status at start: returns the new model and whether to
  // scan. Unsaved edits brought back from before a release of the page stay.
  function applyInitialStatus(model, status) {
    const stored = { ...model, status, serialSource: status.serial };
    const next = model.dirty ? stored : loadWorking(stored, status.config.deviceAnimationConfig);
    return { model: next, scan: status.serial.connected };
  }

  // A "status" event: store it, decide on a rescan, and refresh the editor
  // unless it holds unsaved edits.
  function applyStatusEvent(model, status) {
    const decision = serialDecision(model.serialSource, model.pendingDevice, status.serial);
    let next = { ...model, status, serialSource: decision.remembered, pendingDevice: decision.pendingDevice };
    if (!model.dirty) next = loadWorking(next, status.config.deviceAnimationConfig);
    return { model: next, scan: decision.scan };
  }

  // A command answered with a new status (agent, manual state, device, save, reset).
  function storeStatus(model, status) {
    return { ...model, status };
  }

  function isReady(model) {
    return model.status !== null && model.working !== null;
  }

  // ---------------------------------------------------------------------------
  // Sessions
  // ---------------------------------------------------------------------------

  // How long ago a session last changed, in the coarse words a list needs.
  // A time ahead of the clock (another machine's clock, a late tick) is "now".
  function ageText(updatedMs, now) {
    if (typeof updatedMs !== 'number' || !Number.isFinite(now)) return '';
    const minutes = Math.floor(Math.max(0, now - updatedMs) / 60000);
    if (minutes < 1) return '刚刚';
    if (minutes < 60) return minutes + ' 分钟前';
    if (minutes < 24 * 60) return Math.floor(minutes / 60) + ' 小时前';
    return Math.floor(minutes / (24 * 60)) + ' 天前';
  }

  // Only a finished session waits for the user; a running one goes by itself.
  function canDismiss(session) {
    return FINISHED_STATES.includes(session.state);
  }

  // An agent of ours by its id, or null (a newer program may know more agents).
  function knownAgent(id) {
    return AGENTS.find((agent) => agent.id === id) || null;
  }

  // ---------------------------------------------------------------------------
  // Animation editor
  // ---------------------------------------------------------------------------

  function displayedFrame(animation) {
    if (animation.type === 'cycle') return animation.frames.length > 0 ? { ...animation.frames[0] } : { ...OFF_FRAME };
    return { ...animation.lights };
  }

  // A state without an entry is edited as a dark steady light.
  function editorAnimation(working, state) {
    return hasOwn(working.animations, state) ? working.animations[state] : { type: 'solid', lights: { ...OFF_FRAME } };
  }

  function changeType(animation, type) {
    const frame = displayedFrame(animation);
    if (type === 'pulse') return { type: 'pulse', intervalMs: 1200, lights: frame };
    if (type === 'cycle') return { type: 'cycle', intervalMs: 500, frames: [frame] };
    return { type: 'solid', lights: frame };
  }

  function toggleLamp(animation, lamp) {
    const frame = displayedFrame(animation);
    const flipped = { ...frame, [lamp]: frame[lamp] === 1 ? 0 : 1 };
    if (animation.type === 'cycle') return { ...animation, frames: [flipped, ...animation.frames.slice(1)] };
    return { ...animation, lights: flipped };
  }

  function clampInterval(entered) {
    const raw = typeof entered === 'string' ? entered.trim() : entered;
    const value = raw === '' || raw === null || raw === undefined ? NaN : Number(raw);
    if (!Number.isFinite(value) || value === 0) return INTERVAL_MIN;
    return Math.min(INTERVAL_MAX, Math.max(INTERVAL_MIN, Math.round(value)));
  }

  function changeInterval(animation, entered) {
    if (animation.type !== 'pulse' && animation.type !== 'cycle') return animation;
    return { ...animation, intervalMs: clampInterval(entered) };
  }

  function setStateAnimation(model, state, animation) {
    const next = { ...model.working, animations: { ...model.working.animations, [state]: animation } };
    return { ...model, working: next, workingText: JSON.stringify(next, null, 2), dirty: true };
  }

  // What the live preview shows: the working entry for the current state.
  function livePreview(working, state) {
    const animation = hasOwn(working.animations, state) ? working.animations[state] : null;
    if (animation === null) return { frame: { ...OFF_FRAME }, pulse: false, type: null };
    return { frame: displayedFrame(animation), pulse: animation.type === 'pulse', type: animation.type };
  }

  // ---------------------------------------------------------------------------
  // Devices
  // ---------------------------------------------------------------------------

  function deviceRow(device, activeDeviceId) {
    const hardwareId = device.hardwareId || null;
    const active = hardwareId !== null && hardwareId === activeDeviceId;
    let detail = device.installed === true ? '已安装' : device.compatible === true ? '兼容' : '不支持';
    detail += ' / ' + (text(device.boardType) || 'unknown');
    if (text(device.firmwareVersion) !== '') detail += ' / FW ' + text(device.firmwareVersion);
    if (active) detail += ' / 已激活';
    return {
      key: text(device.path),
      name: text(device.displayName) || text(hardwareId) || text(device.manufacturer) || '未知 USB 串口设备',
      path: text(device.path),
      detail,
      hardwareId,
      active,
      button: active ? { label: '激活', enabled: false } : { label: '切换', enabled: hardwareId !== null },
    };
  }

  function usbLightRow(light) {
    return {
      key: light.id,
      name: light.name || light.model || '未知 USB 状态灯',
      ids: light.vendorId + ':' + light.productId,
      enabled: light.enabled,
      error: light.error,
      canFlash: light.error === null,
      colours: LAMPS.map((lamp) => ({ lamp, title: LAMP_TITLES[lamp], value: light.colours[lamp] })),
    };
  }

  // The colours to save when one lamp's colour changes; null when nothing changes.
  function usbLightColours(lights, id, lamp, value) {
    const light = lights.find((l) => l.id === id);
    const colour = readLampColour(value, null);
    if (!light || !LAMPS.includes(lamp) || colour === null || light.colours[lamp] === colour) return null;
    return { ...light.colours, [lamp]: colour };
  }

  // ---------------------------------------------------------------------------
  // Onboarding guide
  // ---------------------------------------------------------------------------

  // This machine's row of an agent; `wslDistro` names a distribution's row.
  function recordFor(integrations, agentId, wslDistro = null) {
    return integrations.find((record) => record.agent === agentId && (wslDistro === null
      ? record.wslDistro == null : record.wslDistro === wslDistro)) || null;
  }

  // "Claude Code in WSL: Ubuntu" for a distribution's row.
  function integrationRowLabel(record) {
    const entry = knownAgent(record.agent);
    const label = entry ? entry.label : record.agent;
    return record.wslDistro == null ? label : label + ' in WSL: ' + record.wslDistro;
  }

  function wslRecords(integrations) {
    return integrations.filter((record) => record.wslDistro != null);
  }

  // The active agent's entry id; an id that is not ours falls back to the first entry.
  function activeAgentOf(model) {
    return agentEntry(model.status ? model.status.activeAgent : null).id;
  }

  function guideVisible(model) {
    if (model.forcedOpen) return true;
    if (model.dismissed) return false;
    const noneConfigured = model.integrations.length > 0 && !model.integrations.some((record) => record.configured);
    return noneConfigured || model.stage === 'finish';
  }

  function guideStep(model) {
    if (model.stage === 'finish') return 3;
    return model.guideAgent != null ? 2 : 1;
  }

  function checkResult(integrations, agentId) {
    const record = recordFor(integrations, agentId);
    if (!record) return 'unknown';
    if (record.configured) return 'configured';
    return record.status === 'needsSetup' ? 'needsSetup' : 'unknown';
  }

  const guide = {
    show: (m) => ({ ...m, guideAgent: activeAgentOf(m), stage: 'install', checkState: 'idle', forcedOpen: true }),
    choose: (m) => ({ ...m, guideAgent: null, guidePlace: 'local', copiedAgent: null, stage: 'choose', checkState: 'idle' }),
    place: (m, place) => (guidePlaces(m.platform, m.guideAgent).includes(place) ? { ...m, guidePlace: place, copiedAgent: null } : m),
    backToChoose: (m) => guide.choose(m),
    next: (m) => ({ ...m, stage: 'finish', checkState: 'idle' }),
    backToPrompt: (m) => ({ ...m, stage: 'install', checkState: 'idle' }),
    recheckStarted: (m) => ({ ...m, checkState: 'checking' }),
    recheckFinished: (m, integrations) => ({ ...m, integrations, checkState: checkResult(integrations, activeAgentOf(m)) }),
    enter: (m) => ({ ...guide.choose(m), forcedOpen: false, dismissed: true }),
  };

  // Choosing an agent: the returned status replaces the editor's copy (unsaved
  // edits are dropped) and the guide goes back to its first step.
  function applyAgentChosen(model, status) {
    return guide.choose(loadWorking(storeStatus(model, status), status.config.deviceAnimationConfig));
  }

  function resultLine(checkState, record) {
    const detected = checkState === 'configured' || (record !== null && record.configured);
    if (checkState === 'checking') return { text: '正在检测 Hook 配置...', tone: 'blue', detected };
    if (checkState === 'needsSetup' || checkState === 'unknown') {
      return { text: '仍未检测到 Hooks。请返回 Prompt，让 IDE Agent 重新安装。', tone: 'amber', detected };
    }
    if (checkState === 'configured') return { text: '已检测到 Hooks，可以进入应用。', tone: 'green', detected };
    if (detected) return { text: '已检测到 Hooks，可以进入应用。', tone: 'plain', detected };
    return { text: '重启 IDE 后，点击重新检测确认 Hook 配置。', tone: 'plain', detected };
  }

  function copyLabel(model) {
    return model.copiedAgent != null && model.copiedAgent === model.guideAgent ? '已复制' : '复制 Prompt';
  }

  // ---------------------------------------------------------------------------
  // Install prompts
  // ---------------------------------------------------------------------------

  // The resource folder in front of the first "/hooks/" (or else
  // "/integrations/") of the forwarder's path, with the path's own separators.
  function resourceFolder(hookPath) {
    if (typeof hookPath !== 'string' || hookPath === '') return null;
    const forward = hookPath.replace(/\\/g, '/');
    const marker = forward.includes('/hooks/') ? '/hooks/' : '/integrations/';
    const at = forward.indexOf(marker);
    if (at < 0) return null;
    const folder = hookPath.slice(0, at);
    return folder === '' ? null : folder;
  }

  // Inside single quotes a POSIX shell ends the quote, takes an escaped quote
  // and opens a new one.
  function singleQuotedInner(value) {
    return value.replace(/'/g, "'\\''");
  }

  // The template of an agent's prompt, relative to the page.
  function promptPath(platform, agentId, place = 'local') {
    if (place === 'wsl') return 'prompts/wsl/' + agentEntry(agentId).prompt + '.txt';
    if (place === 'container' || place === 'ssh') return 'prompts/remote/' + place + '.txt';
    return 'prompts/' + platform + '/' + agentEntry(agentId).prompt + '.txt';
  }

  // Where the guide can set an agent up: this machine always; WSL beside
  // Windows; containers and SSH hosts for the agents that run the forwarder.
  function guidePlaces(platform, agentId) {
    if (!agentEntry(agentId).forwarder) return ['local'];
    return PLACES.filter((place) => place !== 'wsl' || platform === 'windows');
  }

  // The service's port, from the address the program reports.
  function servicePort(serviceUrl) {
    const m = /^http:\/\/[^/]*:(\d+)(\/|$)/.exec(typeof serviceUrl === 'string' ? serviceUrl : '');
    const port = m ? Number(m[1]) : DEFAULT_PORT;
    return port > 0 && port < 65536 ? port : DEFAULT_PORT;
  }

  // A Windows path as WSL mounts it: "D:\\Apps\\x" is "/mnt/d/Apps/x".
  function wslMountPath(windowsPath) {
    const m = /^([A-Za-z]):[\\/](.*)$/.exec(windowsPath);
    return m ? '/mnt/' + m[1].toLowerCase() + '/' + m[2].replace(/\\/g, '/') : null;
  }

  // The WSL step that hands a changed port to the Windows forwarder: WSL
  // passes a variable to a Windows program only when WSLENV lists it.
  function wslEnvStep(forwarder, port, hookCommand) {
    if (port === DEFAULT_PORT) return '';
    const url = 'http://127.0.0.1:' + port + forwarder.route;
    return [
      '   The light\'s service listens on port ' + port + ', not ' + DEFAULT_PORT + '. Write every hook command with the URL',
      '   variable in front, listed in WSLENV, since WSL hands a Windows program only the variables WSLENV lists:',
      '   ' + forwarder.variable + '=' + url + ' WSLENV=' + forwarder.variable + '/u ' + hookCommand,
    ].join('\n') + '\n\n';
  }

  // A place's template filled in. WSL: the Windows forwarder's folder as
  // /mnt/<drive>/..., single-quoted for the shell. Containers and SSH hosts:
  // the agent's argument, URL variable, route and the service's port.
  function renderPlacePrompt(template, place, agentId, platform, hookPath, serviceUrl) {
    const entry = agentEntry(agentId);
    const forwarder = entry.forwarder || agentEntry('claude-code').forwarder;
    const port = servicePort(serviceUrl);
    const folder = wslMountPath(resourceFolder(hookPath) || '') || wslMountPath(STANDARD_RESOURCES.windows);
    // The Linux forwarder a container or SSH host gets a copy of: this
    // machine's own on Linux, the Linux package's beside Windows.
    const linuxForwarder = (platform === 'linux' && resourceFolder(hookPath) ? resourceFolder(hookPath) : STANDARD_RESOURCES.linux) +
      '/hooks/glimmerly-hook';
    const quotedFolder = singleQuotedInner(folder);
    const hookCommand = "'" + quotedFolder + "/hooks/glimmerly-hook.exe' " + forwarder.argument;
    const values = {
      '{{wslenv}}': place === 'wsl' ? wslEnvStep(forwarder, port, hookCommand) : '',
      '{{label}}': entry.label,
      '{{agent}}': forwarder.argument,
      '{{variable}}': forwarder.variable,
      '{{route}}': forwarder.route,
      '{{port}}': String(port),
      '{{linuxForwarder}}': linuxForwarder,
    };
    let out = template.split("'" + RESOURCES_PLACEHOLDER).join("'" + quotedFolder).split(RESOURCES_PLACEHOLDER).join(folder);
    for (const [key, value] of Object.entries(values)) out = out.split(key).join(value);
    return out;
  }

  // Fills a template in with the resource folder: the one the program's
  // forwarder sits in when it says so, else the platform's standard one. On
  // Linux a folder inside a single-quoted shell word is quoted for the shell.
  function renderPrompt(template, platform, hookPath) {
    const folder = resourceFolder(hookPath) || STANDARD_RESOURCES[platform];
    const quoted = platform === 'linux' ? singleQuotedInner(folder) : folder;
    return template.split("'" + RESOURCES_PLACEHOLDER).join("'" + quoted).split(RESOURCES_PLACEHOLDER).join(folder);
  }

  // The prompt as the guide shows it, or null while its template is not loaded.
  // The place the guide shows for an agent: the chosen one where it can run.
  function guidePlaceOf(model, agentId) {
    return guidePlaces(model.platform, agentId).includes(model.guidePlace) ? model.guidePlace : 'local';
  }

  function installPrompt(model, agentId) {
    const place = guidePlaceOf(model, agentId);
    const template = model.prompts[promptPath(model.platform, agentId, place)];
    if (!template || template.state !== 'ready') return null;
    const record = recordFor(model.integrations, agentEntry(agentId).id);
    const hookPath = record ? record.hookPath : null;
    if (place !== 'local') {
      return renderPlacePrompt(template.text, place, agentId, model.platform, hookPath, model.status ? model.status.serviceUrl : '');
    }
    return renderPrompt(template.text, model.platform, hookPath);
  }

  function promptLoaded(model, path, loaded) {
    return { ...model, prompts: { ...model.prompts, [path]: loaded } };
  }

  // Writes the prompt and shows "已复制" for a while. The label goes back when
  // the timer of this copy runs out, whatever happened in between; a failed
  // write (or a prompt not loaded yet) changes nothing.
  async function copyPrompt(agentId, deps) {
    const prompt = installPrompt(deps.getModel(), agentId);
    if (prompt === null) return false;
    try {
      await deps.writeText(prompt);
    } catch (_) {
      return false;
    }
    deps.update((m) => ({ ...m, copiedAgent: agentId }));
    deps.setTimeout(() => deps.update((m) => (m.copiedAgent === agentId ? { ...m, copiedAgent: null } : m)), COPY_LABEL_MS);
    return true;
  }

  // ---------------------------------------------------------------------------
  // Update checker
  // ---------------------------------------------------------------------------

  function withoutUndefined(record) {
    const out = {};
    for (const key of Object.keys(record)) if (record[key] !== undefined) out[key] = record[key];
    return out;
  }

  function updateReducer(s, event) {
    switch (event.type) {
      case 'checking':
        return withoutUndefined({ ...s, state: 'checking', error: undefined });
      case 'available':
        return withoutUndefined({ state: 'available', currentVersion: event.currentVersion || s.currentVersion, version: event.version });
      case 'up-to-date':
        return { state: 'up-to-date' };
      case 'downloading':
        return withoutUndefined({ ...s, state: 'downloading', progress: 0, error: undefined });
      case 'progress': {
        const known = typeof event.total === 'number' && event.total > 0;
        const progress = known ? Math.min(100, Math.round((event.downloaded / event.total) * 100)) : undefined;
        return withoutUndefined({ ...s, state: 'downloading', progress });
      }
      case 'ready':
        return withoutUndefined({ ...s, state: 'ready', version: event.version || s.version, progress: 100 });
      case 'error':
        return { ...s, state: 'error', error: text(event.error) };
      default:
        return s;
    }
  }

  function translateUpdateError(failure) {
    const { code, message } = readFailure(failure);
    return hasOwn(UPDATE_ERROR_TEXTS, code) ? UPDATE_ERROR_TEXTS[code] : message;
  }

  function updateTopButton(update) {
    switch (update.state) {
      case 'available': return { label: '更新', tone: 'red', disabled: false };
      case 'downloading': return { label: '下载中', tone: 'amber', disabled: true };
      case 'ready': return { label: '重启中', tone: 'green', disabled: false };
      default: return null;
    }
  }

  function updateCheckButton(update) {
    if (update.state === 'checking') return { label: '检查中', disabled: true };
    return { label: '检查', disabled: update.state === 'downloading' };
  }

  // `programVersion`: what the program reports of itself (nothing in the preview).
  function updateVersions(update, programVersion) {
    const own = programVersion || NO_VERSION;
    return {
      current: update.currentVersion || own,
      latest: update.version || update.currentVersion || own,
    };
  }

  // ---------------------------------------------------------------------------
  // View state: what the user would lose when the program releases the hidden
  // window's webview. The program asks for it (as JSON) just before, and
  // hands it back to the next page; the live status and lists are fetched
  // again as on any start. A download or restart never needs it: the program
  // keeps the webview while one runs.
  // ---------------------------------------------------------------------------

  const VIEW_STATE_VERSION = 1;
  const GUIDE_STAGES = ['choose', 'install', 'finish'];
  const RESTORED_UPDATE_STATES = ['idle', 'available', 'up-to-date', 'error'];

  // `view`: what only the document knows (scroll position, focused control).
  function captureViewState(model, view = {}) {
    const u = model.update;
    return {
      version: VIEW_STATE_VERSION,
      guide: { agent: model.guideAgent, stage: model.stage, forcedOpen: model.forcedOpen, dismissed: model.dismissed },
      editor: model.dirty && model.working !== null ? { working: model.working, error: model.editorError } : null,
      update: withoutUndefined({ state: u.state, currentVersion: u.currentVersion, version: u.version, error: u.error }),
      pendingUpdate: model.pendingUpdate,
      updateCheckedAt: model.updateCheckedAt,
      scroll: view.scroll || null,
      focus: typeof view.focus === 'string' ? view.focus : null,
    };
  }

  // The record is outside input like any other: whatever is not as captured
  // is left out, and a record of another version is ignored as a whole.
  function restoreViewState(model, record) {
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

    const scroll = isObject(record.scroll) && Number.isFinite(record.scroll.x) && Number.isFinite(record.scroll.y)
      ? { x: Math.max(0, record.scroll.x), y: Math.max(0, record.scroll.y) } : null;
    const focus = typeof record.focus === 'string' && record.focus.length <= 200 ? record.focus : null;
    if (scroll !== null || focus !== null) next = { ...next, restoredView: { scroll, focus } };
    return next;
  }

  // When the next automatic update check is due: at once, unless a check
  // before the page was released ran less than the interval ago.
  function firstUpdateCheckDelay(checkedAt, now) {
    if (typeof checkedAt !== 'number' || checkedAt > now) return 0;
    return Math.max(0, checkedAt + UPDATE_CHECK_EVERY_MS - now);
  }

  // ---------------------------------------------------------------------------
  // Where the page runs: in the program's webview, or previewed on its own
  // ---------------------------------------------------------------------------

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

  // The preview's sessions, most urgent first: `ago` seconds before the
  // preview started.
  const PREVIEW_SESSIONS = [
    { agent: 'claude-code', sessionId: 'preview-1', state: 'waiting', message: 'Claude Code 需要你的确认', project: 'glimmerly-light', ago: 40 },
    { agent: 'codex', sessionId: 'preview-2', state: 'working', message: 'Codex 正在思考', project: 'api-gateway', ago: 3 * 60 },
    { agent: 'gemini-cli', sessionId: '', state: 'completed', message: 'Gemini CLI 已完成最新回复', project: null, ago: 2 * 3600 },
  ];

  // RFC 3339 in UTC with milliseconds, as the program writes it.
  function timestampText(ms) {
    return new Date(ms).toISOString().replace('Z', '+00:00');
  }

  // `defaults`: the program's default animations (a promise of the shared
  // file's content); a preview that cannot read them shows dark lamps.
  function createPreviewBackend(options) {
    const fetchImpl = options.fetch;
    const now = options.now || (() => Date.now());
    const serviceUrl = options.serviceUrl || SERVICE_URL;
    const platform = PLATFORMS.includes(options.platform) ? options.platform : 'linux';
    const defaults = Promise.resolve(options.defaults).then(readAnimationConfig, () => null)
      .then((config) => config || { protocolVersion: 1, animations: {} });
    let previewConfig = null;
    let followAll = false;
    let containerHost = false;
    const started = now();
    let sessions = PREVIEW_SESSIONS.map(({ ago, ...session }) => ({ ...session, updatedAt: timestampText(started - ago * 1000) }));

    // `manual`: a manual state holds the light, so no session drives it.
    async function synthetic(state, agent, manual = false) {
      const fallback = await defaults;
      const activeAgent = typeof agent === 'string' && agent !== '' ? agent : 'codex';
      return {
        version: 1,
        activeAgent,
        state,
        message: activeAgent + ' ' + state,
        updatedAt: String(now()),
        serviceUrl: SERVICE_URL,
        serial: { connected: false, path: null, deviceId: null, boardType: null, firmwareVersion: null, error: 'browser preview' },
        config: {
          activeAgent,
          followAllAgents: followAll,
          acceptContainerHost: containerHost,
          deviceAnimationConfig: copyJson(previewConfig || fallback),
          serialDevices: { allowList: [], activeDeviceId: null, devices: {} },
        },
        sessions: sessions.map((session, i) => ({ ...session, drivesLight: !manual && i === 0 })),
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
        return synthetic('idle');
      }
    }

    async function invoke(command, args) {
      const a = isObject(args) ? args : {};
      switch (command) {
        case 'get_status':
        case 'set_active_device_id':
        case 'reset_animation_config':
          return fetchedStatus();
        case 'set_manual_state':
          return synthetic(a.state, undefined, true);
        case 'set_active_agent':
          return synthetic('idle', a.agent);
        case 'set_follow_all_agents':
          followAll = a.follow === true;
          return synthetic('idle');
        case 'set_accept_container_host':
          containerHost = a.accept === true;
          return synthetic('idle');
        case 'dismiss_session':
          sessions = sessions.filter((s) => !(s.agent === a.agent && s.sessionId === a.sessionId && canDismiss(s)));
          return synthetic('idle');
        case 'clear_finished_sessions':
          sessions = sessions.filter((s) => !canDismiss(s));
          return synthetic('idle');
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
        default:
          throw 'Unsupported browser preview command: ' + command;
      }
    }

    return { inShell: false, platform, version: '', viewState: null, invoke, listen: null, updater: null, relaunch: null, setCapture: null };
  }

  function createShellBackend(bridge, fallbackPlatform) {
    return {
      inShell: true,
      platform: PLATFORMS.includes(bridge.platform) ? bridge.platform : fallbackPlatform,
      version: typeof bridge.version === 'string' ? bridge.version : '',
      viewState: bridge.viewState === undefined ? null : bridge.viewState,
      invoke: (command, args) => bridge.invoke(command, args),
      listen: (event, callback) => bridge.listen(event, callback),
      updater: bridge.updater || null,
      relaunch: () => (bridge.process && typeof bridge.process.relaunch === 'function'
        ? bridge.process.relaunch()
        : Promise.reject({ code: 'update_restart_failed', message: 'Update restart failed: no restart facility' })),
      // The program asks for the view state through this just before it
      // releases the webview. A bridge without the hook keeps no state.
      setCapture: (capture) => {
        try {
          bridge.captureViewState = capture;
        } catch (_) { /* an older bridge */ }
      },
    };
  }

  // ---------------------------------------------------------------------------
  // Views: one per panel. `view` turns the model into what the panel shows
  // (plain values, compared to skip unchanged redraws); `draw` builds it.
  // ---------------------------------------------------------------------------

  function statusBoxView(model, inGuide) {
    const entry = agentEntry(activeAgentOf(model));
    const record = recordFor(model.integrations, entry.id);
    const actions = [];
    if (record && !record.configured) actions.push({ action: 'show-guide', label: '安装引导', primary: false });
    if (inGuide && record && record.configured) actions.push({ action: 'enter-app', label: '进入应用', primary: true });
    actions.push({ action: inGuide ? 'recheck' : 'reload-integrations', label: '重新检测', primary: false });
    return {
      label: entry.label,
      icon: entry.icon,
      kind: record ? record.status : 'unknown',
      statusLabel: record ? integrationLabel(record.status) : '未知',
      message: record ? record.message : '正在检测 Runtime Hook 配置',
      actions,
    };
  }

  // `followAll`: whether the cards offer "all agents" (the Runtime panel); then
  // the single agent's card is not the active one while all agents count.
  function agentCardsView(model, followAll = false) {
    const active = model.status && !followAll ? model.status.activeAgent : null;
    return AGENTS.map((agent) => {
      const record = recordFor(model.integrations, agent.id);
      return {
        id: agent.id,
        label: agent.label,
        icon: agent.icon,
        statusText: record ? integrationLabel(record.status) : '检查中',
        kind: record ? record.status : 'checking',
        active: agent.id === active,
      };
    });
  }

  function topbarView(model) {
    return {
      message: model.status.message,
      stateLabel: stateLabel(model.status.state),
      stateTone: stateTone(model.status.state),
      updateButton: updateTopButton(model.update),
    };
  }

  function runtimeView(model) {
    const followAll = model.status.config.followAllAgents;
    return {
      all: { label: ALL_AGENTS_LABEL, active: followAll },
      cards: agentCardsView(model, followAll),
      box: statusBoxView(model, false),
      serial: serialLineText(model.status.serial),
      path: model.status.serial.connected,
    };
  }

  // `model.now`: the clock when the page was last drawn (ages are relative to it).
  function sessionsView(model) {
    const rows = model.status.sessions.map((session) => {
      const agent = knownAgent(session.agent);
      return {
        agent: session.agent,
        sessionId: session.sessionId,
        agentLabel: agent ? agent.label : session.agent,
        icon: agent ? agent.icon : null,
        project: session.project,
        machine: session.machine,
        stateLabel: stateLabel(session.state),
        stateTone: stateTone(session.state),
        age: ageText(session.updatedMs, model.now),
        updatedAt: session.updatedAt,
        message: session.message,
        driving: session.drivesLight,
        dismiss: canDismiss(session),
      };
    });
    return { rows, clearEnabled: rows.some((row) => row.dismiss) };
  }

  function usbView(model) {
    const activeId = model.status.config.serialDevices.activeDeviceId;
    return {
      scanning: model.scanning,
      rows: model.devices.map((d) => deviceRow(d, activeId)),
      lights: (model.usbLights || []).map(usbLightRow),
    };
  }

  // The container Host switch, and the agents found set up inside WSL.
  function advancedView(model) {
    return {
      acceptContainerHost: model.status.config.acceptContainerHost,
      port: servicePort(model.status.serviceUrl),
      wslRows: wslRecords(model.integrations).map((r) => ({
        key: r.agent + '|' + r.wslDistro, label: integrationRowLabel(r), status: integrationLabel(r.status), kind: r.status, message: r.message,
      })),
    };
  }

  function manualView(model) {
    return STATES.map((state) => ({ state, label: stateLabel(state), tone: stateTone(state), active: state === model.status.state }));
  }

  function previewView(model) {
    return { live: livePreview(model.working, model.status.state), label: stateLabel(model.status.state) };
  }

  function updateView(model) {
    const u = model.update;
    return {
      versions: updateVersions(u, model.programVersion),
      check: updateCheckButton(u),
      progress: u.state === 'downloading' && typeof u.progress === 'number' ? u.progress : null,
      error: u.error || '',
    };
  }

  function editorView(model) {
    return {
      rows: STATES.map((state) => {
        const animation = editorAnimation(model.working, state);
        return {
          state,
          label: stateLabel(state),
          type: animation.type,
          frame: displayedFrame(animation),
          interval: animation.type === 'solid' ? null : clampInterval(animation.intervalMs),
        };
      }),
      saving: model.saving,
      error: model.editorError,
    };
  }

  function onboardingView(model) {
    if (!guideVisible(model)) return null;
    const step = guideStep(model);
    const view = { step, done1: model.guideAgent != null, done2: step === 3 };
    if (step === 1) {
      view.cards = agentCardsView(model);
      view.box = statusBoxView(model, true);
    } else if (step === 2) {
      const entry = agentEntry(model.guideAgent);
      const extras = guideExtras(entry);
      const record = recordFor(model.integrations, entry.id);
      const prompt = installPrompt(model, entry.id);
      const place = guidePlaceOf(model, entry.id);
      const template = model.prompts[promptPath(model.platform, entry.id, place)];
      view.install = {
        places: guidePlaces(model.platform, entry.id).map((p) => ({ place: p, label: PLACE_LABELS[p], active: p === place })),
        wslRows: place === 'wsl' ? wslRecords(model.integrations).filter((r) => r.agent === entry.id).map((r) => ({
          label: integrationRowLabel(r), status: integrationLabel(r.status), kind: r.status, configPath: r.configPath,
        })) : [],
        label: entry.label,
        instructions: ['复制 Prompt', '粘贴到 ' + entry.label + ' Agent 并发送执行', entry.restart, ...extras.instructions],
        note: extras.note,
        configPath: record && place === 'local' ? record.configPath : null,
        prompt,
        promptMissing: prompt === null && template !== undefined && template.state === 'failed' ? promptPath(model.platform, entry.id, place) : null,
        preview: model.preview,
        copyLabel: copyLabel(model),
      };
    } else {
      const entry = agentEntry(activeAgentOf(model));
      const record = recordFor(model.integrations, entry.id);
      view.finish = {
        restart: entry.restart,
        cards: guideExtras(entry).cards,
        status: record ? { label: integrationLabel(record.status), message: record.message, kind: record.status } : null,
        result: resultLine(model.checkState, record),
        checking: model.checkState === 'checking',
      };
    }
    return view;
  }

  // Small builders shared by the panels, over one document.
  function createUi(win) {
    const doc = win.document;

    function h(tag, props, ...children) {
      const el = doc.createElement(tag);
      if (props) {
        for (const key of Object.keys(props)) {
          const value = props[key];
          if (value === null || value === undefined || value === false) continue;
          if (key === 'class') el.className = value;
          else if (key === 'text') el.textContent = value;
          else if (key === 'data') for (const name of Object.keys(value)) el.dataset[name] = value[name];
          else if (key === 'style') el.setAttribute('style', value);
          else el.setAttribute(key, value === true ? '' : String(value));
        }
      }
      for (const child of children.flat(Infinity)) {
        if (child === null || child === undefined || child === false) continue;
        el.append(child instanceof win.Node ? child : doc.createTextNode(String(child)));
      }
      return el;
    }

    function lamps(frame, size, pulse) {
      return h('div', { class: 'lamps lamps-' + size + (pulse ? ' is-pulse' : ''), 'aria-hidden': 'true' },
        LAMPS.map((lamp) => h('span', { class: 'lamp lamp-' + lamp + (frame[lamp] === 1 ? ' is-on' : '') })));
    }

    function panel(className, title, action, body) {
      return h('section', { class: 'panel ' + className },
        h('header', { class: 'panel-header' }, h('h2', null, title), action ? h('div', { class: 'panel-action' }, action) : null),
        h('div', { class: 'panel-body' }, body));
    }

    function button(label, action, options) {
      const o = options || {};
      return h('button', {
        type: 'button',
        class: 'btn' + (o.primary ? ' btn-primary' : '') + (o.className ? ' ' + o.className : ''),
        disabled: o.disabled === true,
        title: o.title,
        'aria-pressed': o.pressed === undefined ? null : String(o.pressed),
        data: { action, ...(o.data || {}) },
      }, label);
    }

    function agentCard(card, layout) {
      return h('button', {
        type: 'button',
        class: 'agent-card agent-card-' + layout + (card.active ? ' is-active' : ''),
        'aria-pressed': String(card.active),
        data: { action: 'choose-agent', agent: card.id },
      },
      h('img', { class: 'agent-icon', src: card.icon, alt: '', width: 32, height: 32 }),
      h('span', { class: 'agent-text' },
        h('span', { class: 'agent-name', text: card.label }),
        h('span', { class: 'agent-status status-' + card.kind, text: card.statusText })));
    }

    function statusBox(box, layout) {
      const actions = h('div', { class: 'status-box-actions' },
        box.actions.map((a) => button(a.label, a.action, { primary: a.primary, className: 'btn-small' })));
      return h('div', { class: 'status-box status-box-' + layout + ' kind-' + box.kind },
        h('div', { class: 'status-box-head' },
          h('img', { class: 'status-box-icon', src: box.icon, alt: '', width: 20, height: 20 }),
          h('strong', { class: 'status-box-agent', text: box.label }),
          h('span', { class: 'status-badge', text: box.statusLabel }),
          layout === 'inline' ? actions : null),
        h('p', { class: 'status-box-message', text: box.message }),
        layout === 'stacked' ? actions : null);
    }

    // A picture that fails to load leaves a dashed box naming its path.
    function picture(src, alt) {
      const frame = h('div', { class: 'trust-picture' });
      const img = h('img', { src, alt, loading: 'lazy' });
      img.addEventListener('error', () => {
        frame.replaceChildren(h('div', { class: 'picture-missing' }, h('strong', { text: '图片缺失' }), h('code', { text: '/' + src })));
      });
      frame.append(img);
      return frame;
    }

    return { h, lamps, panel, button, agentCard, statusBox, picture };
  }

  function drawTopbar(v, ui) {
    const { h } = ui;
    return [
      h('div', { class: 'brand' },
        h('div', { class: 'brand-mark', 'aria-hidden': 'true' }, h('i'), h('i'), h('i')),
        h('div', { class: 'brand-text' },
          h('h1', { class: 'brand-title', text: 'Glimmerly Light' }),
          h('p', { class: 'topbar-message', title: v.message, text: v.message }))),
      h('div', { class: 'topbar-actions' },
        v.updateButton ? h('button', {
          type: 'button', class: 'btn update-button tone-' + v.updateButton.tone, disabled: v.updateButton.disabled, data: { action: 'update-top' },
        }, v.updateButton.label) : null,
        h('span', { class: 'state-pill tone-' + v.stateTone, text: v.stateLabel })),
    ];
  }

  function drawRuntime(v, ui) {
    const { h } = ui;
    const all = h('button', {
      type: 'button',
      class: 'agent-card agent-card-compact agent-card-all' + (v.all.active ? ' is-active' : ''),
      'aria-pressed': String(v.all.active),
      data: { action: 'follow-all' },
    },
    h('span', { class: 'agent-icon agent-icon-all', 'aria-hidden': 'true' }, h('i'), h('i'), h('i')),
    h('span', { class: 'agent-text' }, h('span', { class: 'agent-name', text: v.all.label })));
    return ui.panel('panel-runtime', 'Runtime', null, [
      h('div', { class: 'agent-cards agent-cards-column' }, all, v.cards.map((card) => ui.agentCard(card, 'compact'))),
      ui.statusBox(v.box, 'stacked'),
      h('div', { class: 'serial-line' },
        h('span', { class: 'serial-label', text: 'Serial' }),
        h('span', { class: 'serial-value' + (v.path ? ' is-path' : ''), text: v.serial })),
    ]);
  }

  function drawSessions(v, ui) {
    const { h } = ui;
    const clear = ui.button('清除已结束', 'clear-finished', { disabled: !v.clearEnabled, className: 'btn-small' });
    const body = v.rows.length === 0
      ? h('p', { class: 'empty-note', text: '还没有会话' })
      : h('ul', { class: 'session-list', data: { keepScroll: 'sessions' } }, v.rows.map((row) => h('li', {
        class: 'session-row' + (row.driving ? ' is-driving' : ''),
        'aria-current': row.driving ? 'true' : null,
        data: { agent: row.agent, sessionId: row.sessionId },
      },
      row.icon
        ? h('img', { class: 'session-icon', src: row.icon, alt: row.agentLabel, title: row.agentLabel, width: 20, height: 20 })
        : h('span', { class: 'session-icon session-icon-unknown', title: row.agentLabel, text: row.agentLabel.slice(0, 1).toUpperCase() }),
      h('div', { class: 'session-main' },
        h('div', { class: 'session-head' },
          h('span', { class: 'session-project' + (row.project === null ? ' is-unnamed' : ''), title: row.project, text: row.project === null ? row.agentLabel : row.project }),
          row.machine !== null ? h('span', { class: 'session-machine', title: row.machine, text: row.machine }) : null,
          h('span', { class: 'session-state tone-' + row.stateTone, text: row.stateLabel }),
          row.driving ? h('span', { class: 'session-driving', text: '灯光显示中' }) : null),
        row.message !== '' ? h('p', { class: 'session-message', title: row.message, text: row.message }) : null),
      h('div', { class: 'session-side' },
        h('span', { class: 'session-age', title: row.updatedAt, text: row.age }),
        row.dismiss ? ui.button('清除', 'dismiss-session', {
          className: 'btn-small session-dismiss',
          title: '从列表中清除这个会话',
          data: { agent: row.agent, sessionId: row.sessionId },
        }) : null))));
    const title = ['会话', v.rows.length > 0 ? h('span', { class: 'panel-count', text: String(v.rows.length) }) : null];
    return ui.panel('panel-sessions', title, clear, body);
  }

  function drawUsb(v, ui) {
    const { h } = ui;
    const rows = v.rows.length === 0
      ? h('p', { class: 'empty-note', text: '还没有扫描到设备' })
      : h('ul', { class: 'device-list' }, v.rows.map((row) => h('li', { class: 'device-row' + (row.active ? ' is-active' : ''), data: { path: row.key } },
        h('div', { class: 'device-info' },
          h('div', { class: 'device-name', text: row.name }),
          h('div', { class: 'device-path', text: row.path }),
          h('div', { class: 'device-detail', text: row.detail })),
        ui.button(row.button.label, 'switch-device', {
          disabled: !row.button.enabled,
          className: 'btn-small' + (row.active ? ' btn-success' : ''),
          data: row.hardwareId ? { device: row.hardwareId } : {},
        }))));
    const lights = v.lights.length === 0 ? null : h('div', { class: 'usb-lights' },
      h('h3', { class: 'usb-lights-title', text: 'USB 状态灯' }),
      h('ul', { class: 'device-list' }, v.lights.map((light) => h('li', { class: 'device-row usb-light-row', data: { light: light.key } },
        h('div', { class: 'device-info' },
          h('div', { class: 'device-name', text: light.name }),
          h('div', { class: 'device-path', text: light.ids }),
          light.error ? h('div', { class: 'device-detail usb-light-error', text: light.error }) : null,
          h('div', { class: 'usb-light-colours' }, light.colours.map((c) => h('input', {
            type: 'color',
            class: 'usb-light-colour',
            value: c.value,
            title: c.title,
            'aria-label': light.name + ' ' + c.title,
            data: { action: 'usb-light-colour', light: light.key, lamp: c.lamp },
          })))),
        h('div', { class: 'usb-light-controls' },
          h('label', { class: 'usb-light-enable' },
            h('input', { type: 'checkbox', checked: light.enabled, data: { action: 'usb-light-enabled', light: light.key } }),
            h('span', { text: '启用' })),
          ui.button('闪烁', 'usb-light-flash', { disabled: !light.canFlash, className: 'btn-small', data: { light: light.key } }))))));
    return ui.panel('panel-usb', 'USB 设备',
      ui.button(v.scanning ? '扫描中' : '扫描', 'scan', { disabled: v.scanning, className: 'btn-small' }), [rows, lights]);
  }

  function drawAdvanced(v, ui) {
    const { h } = ui;
    return ui.panel('panel-advanced', 'advanced', null, [
      h('label', { class: 'switch-row' },
        h('input', { type: 'checkbox', role: 'switch', checked: v.acceptContainerHost, data: { action: 'container-host' } }),
        h('span', { class: 'switch-text' },
          h('span', { class: 'switch-label', text: '接受 host.docker.internal:' + v.port + ' 作为 Host' }),
          h('span', { class: 'switch-hint', text: 'Docker Desktop 容器里的 Agent 通过这个名字连到灯光服务。服务仍只监听本机回环地址，来自网页的请求仍被拒绝。' }))),
      v.wslRows.length > 0 ? h('ul', { class: 'wsl-list' }, v.wslRows.map((row) => h('li', { class: 'wsl-row kind-' + row.kind, data: { row: row.key } },
        h('span', { class: 'wsl-label', text: row.label }),
        h('span', { class: 'status-badge', title: row.message, text: row.status })))) : null,
    ]);
  }

  function drawManual(v, ui) {
    const { h } = ui;
    return ui.panel('panel-manual', '手动测试', null,
      h('div', { class: 'state-buttons' }, v.map((b) => h('button', {
        type: 'button', class: 'state-button' + (b.active ? ' is-active' : ''), 'aria-pressed': String(b.active), data: { action: 'manual-state', state: b.state },
      }, h('span', { class: 'state-dot tone-' + b.tone }), b.label))));
  }

  function drawPreview(v, ui) {
    const { h } = ui;
    return ui.panel('panel-preview', '实时预览', null,
      h('div', { class: 'live-preview' + (v.live.pulse ? ' is-pulse' : '') },
        ui.lamps(v.live.frame, 'large', v.live.pulse),
        h('div', { class: 'live-caption' },
          h('span', { text: v.label }),
          v.live.type ? h('span', { class: 'live-type', text: ANIMATION_TYPE_LABELS[v.live.type] }) : null)));
  }

  function drawUpdate(v, ui) {
    const { h } = ui;
    const version = (label, value) => h('div', { class: 'version-box' },
      h('span', { class: 'version-label', text: label }), h('span', { class: 'version-value', text: value }));
    return ui.panel('panel-update', '更新', ui.button(v.check.label, 'update-check', { disabled: v.check.disabled, className: 'btn-small' }), [
      h('div', { class: 'versions' }, version('当前版本', v.versions.current), version('最新版本', v.versions.latest)),
      v.progress !== null ? h('div', { class: 'progress', role: 'progressbar', 'aria-valuenow': v.progress, 'aria-valuemin': 0, 'aria-valuemax': 100 },
        h('div', { class: 'progress-fill', style: 'width:' + v.progress + '%' })) : null,
      v.error ? h('p', { class: 'update-error', text: v.error }) : null,
    ]);
  }

  function drawEditor(v, ui) {
    const { h } = ui;
    const actions = [
      ui.button('重置', 'reset', { className: 'btn-small' }),
      ui.button(v.saving ? '保存中' : '保存', 'save', { primary: true, disabled: v.saving, className: 'btn-small' }),
    ];
    return ui.panel('panel-editor', '可视化灯光配置', actions, [
      h('div', { class: 'editor-rows' }, v.rows.map((row) => h('div', { class: 'editor-row', data: { state: row.state } },
        h('span', { class: 'editor-state', text: row.label }),
        ui.lamps(row.frame, 'small', false),
        h('select', { class: 'type-select', 'aria-label': row.label + ' 类型', data: { action: 'set-type', state: row.state } },
          ANIMATION_TYPES.map((type) => h('option', { value: type, selected: type === row.type }, ANIMATION_TYPE_LABELS[type]))),
        h('div', { class: 'lamp-toggles' }, LAMPS.map((lamp) => h('button', {
          type: 'button',
          class: 'lamp-toggle lamp-toggle-' + lamp + (row.frame[lamp] === 1 ? ' is-on' : ''),
          title: LAMP_TITLES[lamp],
          'aria-label': row.label + ' ' + LAMP_TITLES[lamp],
          'aria-pressed': String(row.frame[lamp] === 1),
          data: { action: 'toggle-lamp', state: row.state, lamp },
        }))),
        row.interval === null
          ? h('span', { class: 'interval interval-none' })
          : h('label', { class: 'interval' },
            h('input', {
              type: 'number', min: INTERVAL_MIN, max: INTERVAL_MAX, step: 100, value: row.interval,
              'aria-label': row.label + ' 间隔', data: { action: 'set-interval', state: row.state },
            }),
            h('span', { class: 'interval-unit', text: 'ms' }))))),
      v.error ? h('p', { class: 'editor-error', role: 'alert', text: v.error }) : null,
    ]);
  }

  function drawOnboarding(v, ui) {
    if (v === null) return [];
    const { h } = ui;
    const steps = [['1', '选择 Runtime', v.done1], ['2', '安装 Hooks', v.done2], ['3', '重启并检测', false]];
    const body = v.step === 1 ? drawChooseStep(v, ui) : v.step === 2 ? drawInstallStep(v.install, ui) : drawFinishStep(v.finish, ui);
    return h('div', { class: 'onboarding-layer', role: 'dialog', 'aria-modal': 'true', 'aria-label': '连接你的 IDE' },
      h('button', { type: 'button', class: 'btn skip-button', data: { action: 'skip' } }, '跳过'),
      h('div', { class: 'onboarding-card' },
        h('p', { class: 'eyebrow', text: '首次设置' }),
        h('h1', { class: 'onboarding-title', text: '连接你的 IDE' }),
        h('p', { class: 'onboarding-lead', text: '选择 Runtime，把生成的 Prompt 复制到对应 IDE 的 Agent 里并发送执行，让 Agent 安装 Hooks，然后重启 IDE 并重新检测。' }),
        h('ol', { class: 'stepper' }, steps.map(([n, label, done], i) => h('li', {
          class: 'step' + (v.step === i + 1 ? ' is-current' : '') + (done ? ' is-done' : ''),
          'aria-current': v.step === i + 1 ? 'step' : null,
        }, h('span', { class: 'step-number', text: n }), h('span', { class: 'step-label', text: label })))),
        body));
  }

  function drawChooseStep(v, ui) {
    const { h } = ui;
    return h('section', { class: 'step-panel step-choose' },
      h('h2', { text: '选择 Runtime' }),
      h('p', { class: 'step-lead', text: '选择你最常使用的 IDE。之后也可以在运行环境面板里修改。' }),
      h('div', { class: 'agent-cards agent-cards-row' }, v.cards.map((card) => ui.agentCard(card, 'wide'))),
      ui.statusBox(v.box, 'inline'));
  }

  function drawInstallStep(d, ui) {
    const { h } = ui;
    const promptBody = d.prompt !== null
      ? h('pre', { class: 'prompt-text', tabindex: 0, text: d.prompt })
      : h('div', { class: 'prompt-pending' + (d.promptMissing ? ' is-missing' : ''), role: 'status' },
        d.promptMissing ? h('p', null, 'Prompt 模板读取失败：', h('code', { text: d.promptMissing })) : h('p', { text: '正在读取 Prompt…' }),
        d.promptMissing && d.preview
          ? h('p', { class: 'prompt-hint', text: '从磁盘打开的预览页，浏览器不让它读取旁边的文件。在 Glimmerly Light 里打开配置页，或用本地 HTTP 服务提供 page 文件夹，即可看到 Prompt。' })
          : null);
    return h('section', { class: 'step-panel step-install' },
      h('h2', { text: d.label + ' 安装引导' }),
      h('p', { class: 'step-lead', text: '复制这个 Prompt，粘贴到 ' + d.label + ' 的 Agent 输入框并发送执行，让 Agent 安装 Hooks，然后重启 IDE。' }),
      h('ol', { class: 'instructions' }, d.instructions.map((label, i) => h('li', null,
        h('span', { class: 'instruction-number', text: String(i + 1) }), h('span', { text: label })))),
      d.places.length > 1 ? h('div', { class: 'place-choice', role: 'group', 'aria-label': 'Agent 运行在' },
        h('span', { class: 'place-label', text: 'Agent 运行在' }),
        d.places.map((p) => h('button', {
          type: 'button', class: 'btn btn-small place-button' + (p.active ? ' is-active' : ''), 'aria-pressed': String(p.active), data: { action: 'guide-place', place: p.place },
        }, p.label))) : null,
      d.note ? h('div', { class: 'note note-amber' }, h('strong', { text: d.note.title }), h('p', { text: d.note.text })) : null,
      d.wslRows.map((row) => h('div', { class: 'status-line kind-' + row.kind },
        h('span', { class: 'status-badge', text: row.status }), h('span', { text: row.label }), h('code', { class: 'config-path', text: row.configPath }))),
      d.configPath !== null ? h('div', { class: 'config-line' }, h('span', { class: 'config-label', text: '配置' }), h('code', { class: 'config-path', text: d.configPath })) : null,
      h('div', { class: 'prompt-box' },
        h('div', { class: 'prompt-head' }, h('span', { class: 'prompt-title', text: 'Prompt' }),
          ui.button(d.copyLabel, 'copy-prompt', {
            className: 'btn-small copy-button' + (d.copyLabel === '已复制' ? ' is-copied' : ''), disabled: d.prompt === null,
          })),
        promptBody),
      h('div', { class: 'step-buttons' },
        ui.button('上一步', 'back-to-choose'),
        ui.button('下一步', 'next', { primary: true })));
  }

  function drawFinishStep(d, ui) {
    const { h } = ui;
    return h('section', { class: 'step-panel step-finish' },
      h('h2', { text: '重启并检测' }),
      h('p', { class: 'step-lead', text: d.restart + '，然后回到这里检测是否已识别 Hooks。' }),
      d.cards.length > 0 ? h('div', { class: 'trust-cards' }, d.cards.map((card) => h('div', { class: 'trust-card' },
        h('h3', { text: card.title }),
        h('p', { text: card.text }),
        ui.picture(card.picture, card.alt)))) : null,
      d.status ? h('div', { class: 'status-line kind-' + d.status.kind }, h('span', { class: 'status-badge', text: d.status.label }), h('span', { text: d.status.message })) : null,
      h('p', { class: 'result-line tone-' + d.result.tone, role: 'status', text: d.result.text }),
      h('div', { class: 'step-buttons' },
        ui.button('上一步', 'back-to-prompt'),
        ui.button(d.checking ? '检查中' : '重新检测', 'recheck', { disabled: d.checking }),
        d.result.detected ? ui.button('进入应用', 'enter-app', { primary: true }) : null));
  }

  // The panels in their slots of the page (the guide is drawn apart: it
  // also switches the page under it off).
  const PANELS = [
    { slot: 'topbar', view: topbarView, draw: drawTopbar },
    { slot: 'runtime', view: runtimeView, draw: drawRuntime },
    { slot: 'usb', view: usbView, draw: drawUsb },
    { slot: 'advanced', view: advancedView, draw: drawAdvanced },
    { slot: 'sessions', view: sessionsView, draw: drawSessions },
    { slot: 'manual', view: manualView, draw: drawManual },
    { slot: 'preview', view: previewView, draw: drawPreview },
    { slot: 'update', view: updateView, draw: drawUpdate },
    { slot: 'editor', view: editorView, draw: drawEditor },
  ];

  const logic = {
    SERVICE_URL, DEFAULT_ANIMATIONS_FILE, NO_VERSION, STANDARD_RESOURCES, FORWARDER_PATHS, RESOURCES_PLACEHOLDER, COPY_LABEL_MS, UPDATE_CHECK_EVERY_MS,
    AGENTS, PLATFORMS, STATES, STATE_LABELS, ANIMATION_TYPE_LABELS,
    agentEntry, guideExtras, stateLabel, stateTone, integrationLabel, recordFor,
    readStatus, readSessions, parseTimestamp, ageText, canDismiss, readIntegrations, readDevices, readRelease, readDownloadEvent, readAnimationConfig, readAnswer, readFailure, errorText,
    serialSignature, serialLineText, serialDecision,
    initialModel, loadWorking, applyInitialStatus, applyStatusEvent, storeStatus, isReady,
    displayedFrame, editorAnimation, changeType, toggleLamp, clampInterval, changeInterval, setStateAnimation, livePreview,
    deviceRow, readUsbLights, usbLightRow, usbLightColours,
    guideVisible, guideStep, checkResult, guide, applyAgentChosen, resultLine, copyLabel,
    captureViewState, restoreViewState, firstUpdateCheckDelay,
    resourceFolder, promptPath, renderPrompt, installPrompt, promptLoaded, copyPrompt,
    PLACES, guidePlaces, guidePlaceOf, servicePort, wslMountPath, renderPlacePrompt, integrationRowLabel, advancedView,
    updateReducer, translateUpdateError, updateTopButton, updateCheckButton, updateVersions,
    previewIntegrations, createPreviewBackend, createShellBackend,
    statusBoxView, agentCardsView, topbarView, runtimeView, sessionsView, usbView, manualView, previewView, updateView, editorView, onboardingView,
  };

  if (typeof module !== 'undefined' && module.exports) module.exports = logic;
  if (root && root.document && typeof root.document.getElementById === 'function') {
    startPage(root);
  }

  // ---------------------------------------------------------------------------
  // Wiring (browser only): one model, the commands that change it, the events
  // that reach it, and the drawing of it
  // ---------------------------------------------------------------------------

  function startPage(win) {
    const doc = win.document;
    const appEl = doc.getElementById('app');
    const backend = isObject(win.glimmerly) && typeof win.glimmerly.invoke === 'function'
      ? createShellBackend(win.glimmerly, previewPlatform(win))
      : createPreviewBackend({
        fetch: typeof win.fetch === 'function' ? win.fetch.bind(win) : null,
        serviceUrl: previewServiceUrl(win),
        platform: previewPlatform(win),
        defaults: readPageFile(win, DEFAULT_ANIMATIONS_FILE).then(JSON.parse),
      });
    const ui = createUi(win);

    // What the user left on the page before the program released it.
    let model = restoreViewState(initialModel({ platform: backend.platform, programVersion: backend.version, preview: !backend.inShell }), backend.viewState);
    let renderQueued = false;
    let scanSeq = 0;
    let scanApplied = 0;
    let scansRunning = 0;
    const regions = new Map();
    let skeleton = null;
    let firstDrawn = false;

    const getModel = () => model;
    // What the user does is drawn at once; statuses, which may come in
    // bursts, are drawn once per frame (queueRender).
    function update(change) {
      const next = change(model);
      if (next === model) return;
      model = next;
      renderQueued = false;
      render();
    }

    function queueRender() {
      if (renderQueued) return;
      renderQueued = true;
      // A hidden webview may hold back animation frames; the timer draws anyway.
      const flush = () => {
        if (!renderQueued) return;
        renderQueued = false;
        render();
      };
      if (typeof win.requestAnimationFrame === 'function') win.requestAnimationFrame(flush);
      win.setTimeout(flush, 50);
    }

    // Every answer is read (checked) here, once, before the model sees it.
    const call = (command, args) => Promise.resolve()
      .then(() => backend.invoke(command, args))
      .then((value) => readAnswer(command, value));

    // --- commands ---------------------------------------------------------

    function scanDevices(fromStatus) {
      const seq = ++scanSeq;
      scansRunning += 1;
      if (fromStatus) {
        // Inside a status handler: drawn with the status on the next frame.
        if (!model.scanning) model = { ...model, scanning: true };
        queueRender();
      } else {
        update((m) => (m.scanning ? m : { ...m, scanning: true }));
      }
      call('list_usb_devices')
        .then((devices) => {
          // An older scan that answers late does not replace a newer list.
          if (seq < scanApplied) return;
          scanApplied = seq;
          update((m) => ({ ...m, devices }));
        }, () => {})
        .finally(() => {
          scansRunning -= 1;
          if (scansRunning === 0) update((m) => ({ ...m, scanning: false }));
        });
    }

    // The lights the program drives; asked again whenever a status arrives
    // (a light plugged in or pulled out pushes one).
    function listUsbLights() {
      call('list_usb_lights').then((lights) => update((m) => ({ ...m, usbLights: lights })), () => {});
    }

    async function setUsbLight(command, args) {
      await statusCommand(command, args);
      listUsbLights();
    }

    function onStatus(payload) {
      const status = readStatus(payload);
      if (status === null) return;
      const result = applyStatusEvent(model, status);
      model = result.model;
      queueRender();
      if (result.scan) scanDevices(true);
      listUsbLights();
    }

    // A command whose answer is stored as it is; a failure leaves the page as it was.
    async function statusCommand(command, args, apply = storeStatus) {
      try {
        const status = await call(command, args);
        update((m) => apply(m, status));
      } catch (_) { /* the page stays as it was */ }
    }

    async function switchDevice(deviceId) {
      const before = model.pendingDevice;
      update((m) => ({ ...m, pendingDevice: deviceId }));
      try {
        const status = await call('set_active_device_id', { deviceId });
        update((m) => storeStatus(m, status));
      } catch (_) {
        update((m) => (m.pendingDevice === deviceId ? { ...m, pendingDevice: before } : m));
      }
    }

    async function saveConfig() {
      if (model.saving) return;
      let config;
      try {
        config = JSON.parse(model.workingText);
      } catch (failure) {
        update((m) => ({ ...m, editorError: errorText(failure) }));
        return;
      }
      update((m) => ({ ...m, saving: true, editorError: '' }));
      try {
        const status = await call('save_animation_config', { config });
        update((m) => {
          const stored = storeStatus({ ...m, saving: false }, status);
          const loaded = loadWorking(stored, status.config.deviceAnimationConfig);
          return loaded === stored ? { ...stored, dirty: false } : loaded;
        });
      } catch (failure) {
        update((m) => ({ ...m, saving: false, editorError: errorText(failure) || '保存失败' }));
      }
    }

    // A single agent's card also ends following all agents. The agent goes
    // first: its answer says whether all agents were being followed.
    async function chooseAgent(agent) {
      let status;
      try {
        status = await call('set_active_agent', { agent });
      } catch (_) {
        return;
      }
      if (status.config.followAllAgents) {
        try {
          status = await call('set_follow_all_agents', { follow: false });
        } catch (_) { /* the agent is chosen all the same */ }
      }
      update((m) => applyAgentChosen(m, status));
    }

    const resetConfig = () => statusCommand('reset_animation_config', undefined,
      (m, status) => ({ ...loadWorking(storeStatus(m, status), status.config.deviceAnimationConfig), editorError: '' }));

    async function reloadIntegrations() {
      try {
        const integrations = await call('get_runtime_integrations');
        update((m) => ({ ...m, integrations }));
      } catch (_) { /* the page stays as it was */ }
    }

    async function recheck() {
      update(guide.recheckStarted);
      try {
        const integrations = await call('get_runtime_integrations');
        update((m) => guide.recheckFinished(m, integrations));
      } catch (_) { /* stays "checking" until the user moves on */ }
    }

    // The install step's template, read once from the page's own files.
    function loadPromptTemplate(path) {
      if (model.prompts[path] !== undefined) return;
      model = promptLoaded(model, path, { state: 'loading' });
      readPageFile(win, path).then(
        (body) => update((m) => promptLoaded(m, path, { state: 'ready', text: body })),
        () => update((m) => promptLoaded(m, path, { state: 'failed' })));
    }

    function legacyCopy(value) {
      const area = doc.createElement('textarea');
      area.value = value;
      area.setAttribute('readonly', '');
      area.style.position = 'fixed';
      area.style.opacity = '0';
      doc.body.appendChild(area);
      area.select();
      let done = false;
      try { done = doc.execCommand('copy'); } catch (_) { done = false; }
      area.remove();
      return done;
    }

    async function writeClipboard(value) {
      const clipboard = win.navigator && win.navigator.clipboard;
      if (clipboard && typeof clipboard.writeText === 'function') {
        try {
          await clipboard.writeText(value);
          return;
        } catch (failure) {
          if (legacyCopy(value)) return;
          throw failure;
        }
      }
      if (!legacyCopy(value)) throw new Error('clipboard unavailable');
    }

    function dispatchUpdate(event) {
      update((m) => ({ ...m, update: updateReducer(m.update, event) }));
    }

    async function checkForUpdate() {
      if (!backend.inShell) {
        dispatchUpdate({ type: 'up-to-date' });
        return;
      }
      dispatchUpdate({ type: 'checking' });
      try {
        const updater = backend.updater;
        if (!updater || typeof updater.check !== 'function') throw new Error('updater unavailable');
        const release = readRelease(await updater.check());
        update((m) => ({ ...m, pendingUpdate: release, updateCheckedAt: Date.now() }));
        dispatchUpdate(release === null
          ? { type: 'up-to-date' }
          : { type: 'available', currentVersion: release.currentVersion, version: release.version });
      } catch (failure) {
        update((m) => ({ ...m, updateCheckedAt: Date.now() }));
        dispatchUpdate({ type: 'error', error: translateUpdateError(failure) });
      }
    }

    async function relaunch() {
      try {
        await backend.relaunch();
      } catch (failure) {
        dispatchUpdate({ type: 'error', error: translateUpdateError(failure) });
      }
    }

    async function downloadAndInstall() {
      const pending = model.pendingUpdate;
      if (!pending || !backend.updater) return;
      const version = pending.version;
      let downloaded = 0;
      let total = null;
      dispatchUpdate({ type: 'downloading' });
      try {
        await backend.updater.downloadAndInstall((raw) => {
          const event = readDownloadEvent(raw);
          if (event === null) return;
          if (event.event === 'Started') {
            downloaded = 0;
            total = event.contentLength;
            dispatchUpdate({ type: 'progress', downloaded, total });
          } else if (event.event === 'Progress') {
            downloaded += event.chunkLength;
            dispatchUpdate({ type: 'progress', downloaded, total });
          } else {
            dispatchUpdate({ type: 'ready', version });
          }
        });
      } catch (failure) {
        dispatchUpdate({ type: 'error', error: translateUpdateError(failure) });
        return;
      }
      dispatchUpdate({ type: 'ready', version });
      await relaunch();
    }

    function topUpdateClicked() {
      if (model.update.state === 'available') downloadAndInstall();
      else if (model.update.state === 'ready') relaunch();
    }

    function changeAnimation(state, change) {
      update((m) => setStateAnimation(m, state, change(editorAnimation(m.working, state))));
    }

    // --- events from the page ---------------------------------------------

    const clickActions = {
      'choose-agent': (d) => chooseAgent(d.agent),
      'follow-all': () => statusCommand('set_follow_all_agents', { follow: true }),
      'dismiss-session': (d) => statusCommand('dismiss_session', { agent: d.agent, sessionId: d.sessionId }),
      'clear-finished': () => statusCommand('clear_finished_sessions', {}),
      'manual-state': (d) => statusCommand('set_manual_state', { state: d.state }),
      'scan': () => { scanDevices(false); listUsbLights(); },
      'usb-light-flash': (d) => { call('flash_usb_light', { lightId: d.light }).catch(() => {}); },
      'switch-device': (d) => switchDevice(d.device),
      'show-guide': () => update(guide.show),
      'reload-integrations': () => reloadIntegrations(),
      'recheck': () => recheck(),
      'enter-app': () => update(guide.enter),
      'skip': () => update(guide.enter),
      'back-to-choose': () => update(guide.backToChoose),
      'next': () => update(guide.next),
      'back-to-prompt': () => update(guide.backToPrompt),
      'guide-place': (d) => update((m) => guide.place(m, d.place)),
      'copy-prompt': () => copyPrompt(model.guideAgent, { getModel, update, writeText: writeClipboard, setTimeout: (f, ms) => win.setTimeout(f, ms) }),
      'save': () => saveConfig(),
      'reset': () => resetConfig(),
      'toggle-lamp': (d) => changeAnimation(d.state, (a) => toggleLamp(a, d.lamp)),
      'update-check': () => checkForUpdate(),
      'update-top': () => topUpdateClicked(),
    };

    appEl.addEventListener('click', (event) => {
      const target = event.target instanceof win.Element ? event.target.closest('[data-action]') : null;
      if (!target || target.disabled || !appEl.contains(target)) return;
      const handler = clickActions[target.dataset.action];
      if (handler) handler(target.dataset);
    });

    appEl.addEventListener('change', (event) => {
      const target = event.target;
      if (!(target instanceof win.Element)) return;
      const d = target.dataset;
      if (d.action === 'container-host') {
        statusCommand('set_accept_container_host', { accept: target.checked === true });
      } else if (d.action === 'set-type' && ANIMATION_TYPES.includes(target.value)) {
        changeAnimation(d.state, (a) => changeType(a, target.value));
      } else if (d.action === 'usb-light-enabled') {
        setUsbLight('set_usb_light_enabled', { lightId: d.light, enabled: target.checked === true });
      } else if (d.action === 'usb-light-colour') {
        const colours = usbLightColours(model.usbLights, d.light, d.lamp, target.value);
        if (colours) setUsbLight('set_usb_light_colours', { lightId: d.light, colours });
      } else if (d.action === 'set-interval') {
        const clamped = clampInterval(target.value);
        target.value = String(clamped);
        changeAnimation(d.state, (a) => changeInterval(a, clamped));
      }
    });

    // --- drawing ----------------------------------------------------------

    // Redraws one part of the page only when what it shows has changed, so
    // a burst of statuses touches little and animations keep running.
    function region(el, view, draw) {
      const key = JSON.stringify(view);
      if (regions.get(el) === key) return;
      regions.set(el, key);
      const focused = doc.activeElement && el.contains(doc.activeElement) ? focusKey(doc.activeElement) : null;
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
      }
    }

    function focusKey(node) {
      if (!node || !node.dataset || !node.dataset.action) return null;
      const d = node.dataset;
      return [d.action, d.state, d.agent, d.lamp, d.device, d.sessionId, d.light, d.place].join('|');
    }

    function buildSkeleton() {
      const { h } = ui;
      const s = {};
      s.topbar = h('header', { class: 'topbar' });
      s.onboarding = h('div', { class: 'onboarding-slot' });
      for (const name of ['runtime', 'usb', 'advanced', 'sessions', 'manual', 'preview', 'update', 'editor']) s[name] = h('div', { class: 'region' });
      s.shell = h('div', { class: 'app-shell' },
        s.topbar,
        s.onboarding,
        s.main = h('main', { class: 'layout' },
          h('aside', { class: 'sidebar' }, s.runtime, s.usb, s.advanced),
          h('div', { class: 'workspace' },
            s.sessions,
            h('div', { class: 'workspace-row' }, s.manual, s.preview, s.update),
            s.editor)));
      appEl.replaceChildren(s.shell);
      return s;
    }

    function render() {
      if (!isReady(model)) {
        if (!appEl.querySelector('.loading')) appEl.replaceChildren(ui.h('div', { class: 'loading', role: 'status' }, '加载中'));
        return;
      }
      // The install step asks for its prompt's template.
      if (model.guideAgent != null && guideVisible(model) && guideStep(model) === 2) {
        loadPromptTemplate(promptPath(model.platform, model.guideAgent, guidePlaceOf(model, model.guideAgent)));
      }
      if (!skeleton) skeleton = buildSkeleton();
      const s = skeleton;
      model = { ...model, now: Date.now() };

      const onboarding = onboardingView(model);
      s.shell.classList.toggle('app-shell-onboarding', onboarding !== null);
      // The page under the guide takes no focus or clicks.
      s.topbar.inert = onboarding !== null;
      s.main.inert = onboarding !== null;
      doc.documentElement.classList.toggle('is-onboarding', onboarding !== null);
      region(s.onboarding, onboarding, drawOnboarding);

      for (const p of PANELS) region(s[p.slot], p.view(model), p.draw);

      if (model.restoredView !== null) {
        const restored = model.restoredView;
        model = { ...model, restoredView: null };
        if (restored.scroll) win.scrollTo(restored.scroll.x, restored.scroll.y);
        const again = restored.focus && Array.from(appEl.querySelectorAll('[data-action]')).find((node) => focusKey(node) === restored.focus);
        if (again) again.focus();
      }

      if (!firstDrawn) {
        firstDrawn = true;
        // Lets a start-up measurement find when the first status was on screen.
        if (win.performance && typeof win.performance.mark === 'function') win.performance.mark('glimmerly-status-drawn');
      }
    }

    // --- start ------------------------------------------------------------

    render();
    call('get_status').then((status) => {
      const result = applyInitialStatus(model, status);
      model = result.model;
      queueRender();
      if (result.scan) scanDevices(true);
      listUsbLights();
    }, () => { /* "加载中" stays until a status event arrives */ });

    if (backend.inShell && typeof backend.listen === 'function') {
      let unsubscribe = null;
      Promise.resolve().then(() => backend.listen('status', onStatus)).then((stop) => { unsubscribe = stop; }, () => {});
      win.addEventListener('pagehide', () => { if (typeof unsubscribe === 'function') unsubscribe(); });
    }

    reloadIntegrations();

    // Ages move on with the clock; a hidden window draws them when shown again.
    const ageTick = () => {
      if (!doc.hidden && isReady(model) && model.status.sessions.length > 0) render();
    };
    win.setInterval(ageTick, AGE_REFRESH_MS);
    doc.addEventListener('visibilitychange', ageTick);

    if (typeof backend.setCapture === 'function') {
      backend.setCapture(() => captureViewState(model, {
        scroll: { x: win.scrollX || 0, y: win.scrollY || 0 },
        focus: focusKey(doc.activeElement),
      }));
    }

    if (backend.inShell) {
      // The twelve-hourly check must not pull a download or a restart back
      // to "checking" (and offer the same update a second time).
      const automaticCheck = () => {
        if (model.update.state !== 'downloading' && model.update.state !== 'ready') checkForUpdate();
      };
      const delay = firstUpdateCheckDelay(model.updateCheckedAt, Date.now());
      if (delay === 0) {
        checkForUpdate();
        win.setInterval(automaticCheck, UPDATE_CHECK_EVERY_MS);
      } else {
        win.setTimeout(() => {
          automaticCheck();
          win.setInterval(automaticCheck, UPDATE_CHECK_EVERY_MS);
        }, delay);
      }
    }
  }

  // One of the page's own files as text. XMLHttpRequest, because it reads
  // the program's embedded files and, where the browser allows it, files
  // beside a page opened from disk.
  function readPageFile(win, path) {
    return new Promise((resolve, reject) => {
      const request = new win.XMLHttpRequest();
      request.open('GET', path);
      request.responseType = 'text';
      request.onload = () => {
        // A file read from disk answers with status 0.
        const ok = (request.status === 0 || (request.status >= 200 && request.status < 300)) && request.responseText !== '';
        if (ok) resolve(request.responseText);
        else reject(new Error('cannot read ' + path));
      };
      request.onerror = () => reject(new Error('cannot read ' + path));
      try {
        request.send();
      } catch (failure) {
        reject(failure);
      }
    });
  }

  // Preview only: another local service port for development copies.
  function previewServiceUrl(win) {
    try {
      const port = new win.URLSearchParams(win.location.search).get('servicePort');
      if (port && /^[0-9]{1,5}$/.test(port) && Number(port) > 0 && Number(port) < 65536) return 'http://127.0.0.1:' + port;
    } catch (_) { /* the standard address */ }
    return SERVICE_URL;
  }

  // The platform when the program does not say: "?platform=windows" in a
  // preview, else the browser's own.
  function previewPlatform(win) {
    try {
      const asked = new win.URLSearchParams(win.location.search).get('platform');
      if (PLATFORMS.includes(asked)) return asked;
    } catch (_) { /* guessed below */ }
    const nav = win.navigator || {};
    return /Win/i.test(text(nav.platform) || text(nav.userAgent)) ? 'windows' : 'linux';
  }
})(typeof window !== 'undefined' ? window : globalThis);
