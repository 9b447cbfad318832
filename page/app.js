// Glimmerly Light configuration page.
//
// One classic script, so that it runs the same embedded in the program's
// webview, opened from disk, and under node's test runner. The first half is
// the page's rules as pure functions over plain values (exported for node);
// the second half draws them and talks to the program through
// `window.glimmerly`, or answers locally when the page runs without it.
(function (root) {
  'use strict';

  // ---------------------------------------------------------------------------
  // Vocabulary
  // ---------------------------------------------------------------------------

  const PROGRAM_VERSION = '0.1.11';
  const SERVICE_URL = 'http://127.0.0.1:3218';
  const MAC_RESOURCES = '/Applications/Glimmerly Light.app/Contents/Resources';
  const WINDOWS_RESOURCES = 'C:\\Program Files\\Glimmerly Light\\resources';
  const COPY_LABEL_MS = 2000;
  const UPDATE_CHECK_EVERY_MS = 720 * 60 * 1000;
  const INTERVAL_MIN = 100;
  const INTERVAL_MAX = 60000;

  const CLAUDE_CODE_PROMPT = [
    "# Claude Code Hooks Install Prompt",
    "",
    "Copy this prompt into Claude Code.",
    "",
    "```text",
    "Please install Glimmerly Light's Claude Code hooks into my local Claude Code settings.",
    "",
    "Glimmerly Light app resource directory:",
    "/Applications/Glimmerly Light.app/Contents/Resources",
    "",
    "On Windows, use the installed app resource directory. In a standard install this is usually:",
    "C:\\Program Files\\Glimmerly Light\\resources",
    "",
    "Requirements:",
    "",
    "1. Read my Claude Code settings file:",
    "   ~/.claude/settings.json",
    "",
    "2. Read the hook example:",
    "   /Applications/Glimmerly Light.app/Contents/Resources/integrations/claude-code/settings.example.json",
    "",
    "   On Windows:",
    "   C:\\Program Files\\Glimmerly Light\\resources\\integrations\\claude-code\\settings.example.json",
    "",
    "3. Find this hook forwarder:",
    "   /Applications/Glimmerly Light.app/Contents/Resources/hooks/glimmerly-hook",
    "",
    "   On Windows:",
    "   C:\\Program Files\\Glimmerly Light\\resources\\hooks\\glimmerly-hook.exe",
    "",
    "4. Merge the hooks from settings.example.json into ~/.claude/settings.json without overwriting my existing settings.",
    "",
    "5. Install Claude Code hooks that run:",
    "   '/Applications/Glimmerly Light.app/Contents/Resources/hooks/glimmerly-hook' claude-code",
    "",
    "   On Windows PowerShell, install the command as:",
    "   \"C:\\Program Files\\Glimmerly Light\\resources\\hooks\\glimmerly-hook.exe\" claude-code",
    "",
    "   Keep the hook executable path quoted because the app path contains spaces.",
    "",
    "6. Add these Claude Code hook events:",
    "   - UserPromptSubmit",
    "   - Notification",
    "   - Stop",
    "   - StopFailure",
    "   - SessionEnd",
    "   - PermissionRequest",
    "   - PostToolUse with matcher `Bash`",
    "",
    "7. If my settings file already has hooks for the same events, keep the existing hooks and append this project's hook. Do not delete any existing configuration.",
    "",
    "8. Test the local endpoint manually:",
    "   curl -s -X POST http://127.0.0.1:3218/hooks/claude-code \\",
    "     -H 'content-type: application/json' \\",
    "     -d '{\"hook_event_name\":\"UserPromptSubmit\"}'",
    "",
    "9. Report:",
    "   - Which Claude Code settings file was modified",
    "   - Which Claude Code hooks were added",
    "   - What `/device/v1/control` returns",
    "",
    "Safety rules:",
    "- Do not overwrite unrelated Claude Code settings.",
    "- Do not remove existing hook behavior.",
    "- Append hooks instead of replacing hooks.",
    "- Use the absolute installed resource path for this operating system in the local config.",
    "- Quote hook executable paths in shell commands.",
    "- Do not forward prompt text, command text, file contents, or edit diffs.",
    "```",
  ].join("\n") + "\n";

  const CODEX_PROMPT = [
    "# Codex Hooks Install Prompt",
    "",
    "Copy this prompt into Codex.",
    "",
    "```text",
    "Please install Glimmerly Light's Codex hooks integration into my local Codex config.",
    "",
    "Glimmerly Light app resource directory:",
    "/Applications/Glimmerly Light.app/Contents/Resources",
    "",
    "On Windows, use the installed app resource directory. In a standard install this is usually:",
    "C:\\Program Files\\Glimmerly Light\\resources",
    "",
    "Requirements:",
    "",
    "1. Read my Codex config file:",
    "   ~/.codex/config.toml",
    "",
    "2. Read the hook example:",
    "   /Applications/Glimmerly Light.app/Contents/Resources/integrations/codex/hooks.example.json",
    "",
    "   On Windows:",
    "   C:\\Program Files\\Glimmerly Light\\resources\\integrations\\codex\\hooks.example.json",
    "",
    "3. Find this hook forwarder:",
    "   /Applications/Glimmerly Light.app/Contents/Resources/hooks/glimmerly-hook",
    "",
    "   On Windows:",
    "   C:\\Program Files\\Glimmerly Light\\resources\\hooks\\glimmerly-hook.exe",
    "",
    "4. Install Codex lifecycle hooks that run:",
    "   '/Applications/Glimmerly Light.app/Contents/Resources/hooks/glimmerly-hook' codex",
    "",
    "   On Windows PowerShell, install the command as:",
    "   \"C:\\Program Files\\Glimmerly Light\\resources\\hooks\\glimmerly-hook.exe\" codex",
    "",
    "   Keep the hook executable path quoted because the app path contains spaces.",
    "",
    "5. Add these Codex hook events:",
    "   - SessionStart with matcher `startup|resume|clear|compact`",
    "   - UserPromptSubmit",
    "   - PermissionRequest",
    "   - PreToolUse",
    "   - PostToolUse",
    "   - PreCompact with matcher `manual|auto`",
    "   - PostCompact with matcher `manual|auto`",
    "   - SubagentStart",
    "   - SubagentStop",
    "   - Stop",
    "",
    "6. `SessionStart` must be installed together with `UserPromptSubmit`. The local service uses",
    "   `SessionStart` to suppress prompt events caused by startup/resume, while real prompt submission",
    "   can still turn the light red during Thinking.",
    "",
    "7. If my config already has hooks for the same events, keep the existing hooks and append this",
    "   project's hook. Do not delete any existing configuration.",
    "",
    "8. Install notify as a completion fallback. If my config already has a notify command, preserve it",
    "   by making this project's codex-notify forwarder the first notify command and putting the existing command",
    "   after `--chain`.",
    "",
    "   Example:",
    "   notify = [",
    "     \"/Applications/Glimmerly Light.app/Contents/Resources/hooks/glimmerly-hook\",",
    "     \"codex-notify\",",
    "     \"--chain\",",
    "     \"/PATH/TO/EXISTING_NOTIFY_COMMAND\",",
    "     \"arg1\"",
    "   ]",
    "",
    "   Windows PowerShell command path example:",
    "   \"C:\\Program Files\\Glimmerly Light\\resources\\hooks\\glimmerly-hook.exe\" codex-notify",
    "",
    "   Do not install it the other way around. Manual interrupt/cancel can finish through Codex's",
    "   interrupt path without emitting `Stop`, so the project must receive Codex's notify payload",
    "   directly to turn the light green.",
    "",
    "9. Test the local endpoint manually:",
    "   curl -s -X POST http://127.0.0.1:3218/hooks/codex \\",
    "     -H 'content-type: application/json' \\",
    "     -d '{\"hook_event_name\":\"UserPromptSubmit\"}'",
    "",
    "10. Report:",
    "   - Which Codex config file was modified",
    "   - Which Codex hooks were added",
    "   - Whether notify was installed or chained",
    "   - What `/device/v1/control` returns",
    "",
    "Safety rules:",
    "- Do not overwrite unrelated Codex settings.",
    "- Do not remove existing hook or notify behavior.",
    "- Use the absolute installed resource path for this operating system in the local config.",
    "- Quote hook executable paths in shell commands.",
    "- Do not forward prompt text, command text, file contents, or edit diffs.",
    "```",
  ].join("\n") + "\n";

  const CURSOR_PROMPT = [
    "# Cursor IDE Hooks Install Prompt",
    "",
    "Copy this prompt into Cursor IDE.",
    "",
    "```text",
    "Please install this project's Cursor IDE hooks integration into my local Cursor user hook configuration.",
    "",
    "Glimmerly Light app resource directory:",
    "/Applications/Glimmerly Light.app/Contents/Resources",
    "",
    "On Windows, use the installed app resource directory. In a standard install this is usually:",
    "C:\\Program Files\\Glimmerly Light\\resources",
    "",
    "Requirements:",
    "",
    "1. Read the Cursor hook example:",
    "   /Applications/Glimmerly Light.app/Contents/Resources/integrations/cursor/hooks.example.json",
    "",
    "   On Windows:",
    "   C:\\Program Files\\Glimmerly Light\\resources\\integrations\\cursor\\hooks.example.json",
    "",
    "2. Find this hook forwarder:",
    "   /Applications/Glimmerly Light.app/Contents/Resources/hooks/glimmerly-hook",
    "",
    "   On Windows:",
    "   C:\\Program Files\\Glimmerly Light\\resources\\hooks\\glimmerly-hook.exe",
    "",
    "3. Install Cursor user hooks in:",
    "   ~/.cursor/hooks.json",
    "",
    "   Do not install Cursor IDE hooks into:",
    "   ~/.claude/settings.json",
    "",
    "   Cursor can display Claude User config as a compatibility source, but this project needs real",
    "   Cursor user hooks so events go through the Cursor forwarder.",
    "",
    "4. Install Cursor hooks that run:",
    "   '/Applications/Glimmerly Light.app/Contents/Resources/hooks/glimmerly-hook' cursor",
    "",
    "   On Windows PowerShell, install the command as:",
    "   \"C:\\Program Files\\Glimmerly Light\\resources\\hooks\\glimmerly-hook.exe\" cursor",
    "",
    "   Keep the hook executable path quoted because the app path contains spaces.",
    "",
    "5. Add these Cursor hook events:",
    "   - beforeSubmitPrompt",
    "   - afterAgentThought",
    "   - beforeShellExecution",
    "   - afterShellExecution",
    "   - beforeMCPExecution",
    "   - afterMCPExecution",
    "   - preToolUse",
    "   - postToolUse",
    "   - afterAgentResponse",
    "   - stop",
    "",
    "6. If my Cursor user hooks already has hooks for the same events, keep the existing hooks and append this",
    "   project's hook. Do not delete any existing configuration.",
    "",
    "7. Do not add yellow/waiting behavior. This integration only uses Cursor IDE hooks for:",
    "   - Red: working",
    "   - Green: completed",
    "",
    "8. Test the local endpoint manually:",
    "   curl -s -X POST http://127.0.0.1:3218/hooks/cursor-ide \\",
    "     -H 'content-type: application/json' \\",
    "     -d '{\"hook_event_name\":\"beforeSubmitPrompt\"}'",
    "",
    "9. Report:",
    "   - Which Cursor hook config file was modified",
    "   - Which Cursor hooks were added",
    "   - What `/device/v1/control` returns",
    "",
    "Safety rules:",
    "- Do not overwrite unrelated Cursor settings.",
    "- Do not remove existing hook behavior.",
    "- Use the absolute installed resource path for this operating system in the local config.",
    "- Quote hook executable paths in shell commands.",
    "- Do not forward prompt text, command text, file contents, or edit diffs.",
    "```",
  ].join("\n") + "\n";

  const AGENTS = [
    { id: 'claude-code', label: 'Claude Code', icon: 'ide-icons/claude-code.svg', restart: '重启 Claude Code', prompt: CLAUDE_CODE_PROMPT },
    { id: 'codex', label: 'Codex', icon: 'ide-icons/codex.svg', restart: '重启 Codex', prompt: CODEX_PROMPT },
    { id: 'cursor-ide', label: 'Cursor IDE', icon: 'ide-icons/cursor.svg', restart: '重启 Cursor IDE', prompt: CURSOR_PROMPT },
  ];

  const STATES = ['idle', 'working', 'waiting', 'completed', 'error', 'offline'];
  const STATE_LABELS = { idle: '空闲', working: '工作中', waiting: '等待', completed: '已完成', error: '错误', offline: '离线' };
  const STATE_TONES = { idle: 'slate', working: 'red', error: 'red', waiting: 'amber', offline: 'amber', completed: 'green' };
  const ANIMATION_TYPES = ['solid', 'pulse', 'cycle'];
  const ANIMATION_TYPE_LABELS = { solid: '常亮', pulse: '呼吸', cycle: '循环' };
  const LAMPS = ['red', 'yellow', 'green'];
  const LAMP_TITLES = { red: '红灯', yellow: '黄灯', green: '绿灯' };
  const OFF_FRAME = Object.freeze({ red: 0, yellow: 0, green: 0 });

  const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
  const text = (value) => (value === null || value === undefined ? '' : String(value));
  const copyJson = (value) => JSON.parse(JSON.stringify(value));

  // An id that is not one of ours falls back to the first entry.
  function agentEntry(id) {
    return AGENTS.find((agent) => agent.id === id) || AGENTS[0];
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

  function integrationKind(record) {
    if (!isObject(record)) return 'unknown';
    if (record.status === 'configured' || record.status === 'needsSetup') return record.status;
    return 'unknown';
  }

  function recordFor(integrations, agentId) {
    if (!Array.isArray(integrations)) return null;
    return integrations.find((record) => isObject(record) && record.agent === agentId) || null;
  }

  // ---------------------------------------------------------------------------
  // Status and serial link
  // ---------------------------------------------------------------------------

  function serialOf(status) {
    return isObject(status) && isObject(status.serial) ? status.serial : {};
  }

  function animationConfigOf(status) {
    const config = isObject(status) && isObject(status.config) ? status.config.deviceAnimationConfig : null;
    return isObject(config) && isObject(config.animations) ? config : null;
  }

  function activeDeviceIdOf(status) {
    const config = isObject(status) && isObject(status.config) ? status.config : {};
    const devices = isObject(config.serialDevices) ? config.serialDevices : {};
    return typeof devices.activeDeviceId === 'string' && devices.activeDeviceId !== '' ? devices.activeDeviceId : null;
  }

  function serialSignature(serial) {
    const s = isObject(serial) ? serial : {};
    return [s.connected === true ? '1' : '0', text(s.path), text(s.deviceId), text(s.boardType), text(s.firmwareVersion)].join('|');
  }

  function serialLineText(serial) {
    const s = isObject(serial) ? serial : {};
    if (s.connected === true) return text(s.path) || '已连接';
    return text(s.error) || '未连接';
  }

  // The rescan decision of one status: a change of link signature asks for a
  // fresh device list, except the intermediate statuses of a device switch the
  // user just asked for (the link dropping, the chosen device connecting).
  function serialDecision(remembered, pendingDevice, payloadSerial) {
    const serial = isObject(payloadSerial) ? payloadSerial : {};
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

  function initialModel() {
    return {
      status: null,
      working: null,
      workingText: '',
      editorError: '',
      saving: false,
      devices: [],
      scanning: false,
      update: { state: 'idle' },
      pendingUpdate: null,
      integrations: [],
      guideAgent: null,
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
    if (!isObject(config) || !isObject(config.animations)) return model;
    const working = copyJson(config);
    return { ...model, working, workingText: JSON.stringify(working, null, 2), dirty: false, editorError: '' };
  }

  // The answer of get_status at start: returns the new model and whether to scan.
  function applyInitialStatus(model, status) {
    if (!isObject(status)) return { model, scan: false };
    const serial = serialOf(status);
    const next = loadWorking({ ...model, status, serialSource: serial }, animationConfigOf(status));
    return { model: next, scan: serial.connected === true };
  }

  // A "status" event: store it, decide on a rescan, and refresh the editor
  // unless it holds unsaved edits.
  function applyStatusEvent(model, payload) {
    if (!isObject(payload)) return { model, scan: false };
    const decision = serialDecision(model.serialSource, model.pendingDevice, payload.serial);
    let next = { ...model, status: payload, serialSource: decision.remembered, pendingDevice: decision.pendingDevice };
    if (!model.dirty) next = loadWorking(next, animationConfigOf(payload));
    return { model: next, scan: decision.scan };
  }

  // A command answered with a new status (agent, manual state, device, save, reset).
  function storeStatus(model, status) {
    return isObject(status) ? { ...model, status } : model;
  }

  function isReady(model) {
    return isObject(model.status) && isObject(model.working);
  }

  // ---------------------------------------------------------------------------
  // Animation editor
  // ---------------------------------------------------------------------------

  function frameOf(value) {
    if (!isObject(value)) return { ...OFF_FRAME };
    return { red: value.red, yellow: value.yellow, green: value.green };
  }

  function displayedFrame(animation) {
    if (!isObject(animation)) return { ...OFF_FRAME };
    if (animation.type === 'cycle') {
      return Array.isArray(animation.frames) && animation.frames.length > 0 ? frameOf(animation.frames[0]) : { ...OFF_FRAME };
    }
    return frameOf(animation.lights);
  }

  // A state without an entry (or with one we cannot read) is edited as a dark steady light.
  function editorAnimation(working, state) {
    const animations = isObject(working) && isObject(working.animations) ? working.animations : {};
    const animation = hasOwn(animations, state) ? animations[state] : null;
    if (!isObject(animation) || !ANIMATION_TYPES.includes(animation.type)) return { type: 'solid', lights: { ...OFF_FRAME } };
    return animation;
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
    if (isObject(animation) && animation.type === 'cycle') {
      const rest = Array.isArray(animation.frames) ? animation.frames.slice(1) : [];
      return { ...animation, frames: [flipped, ...rest] };
    }
    const base = isObject(animation) && ANIMATION_TYPES.includes(animation.type) ? animation : { type: 'solid' };
    return { ...base, lights: flipped };
  }

  function clampInterval(entered) {
    const raw = typeof entered === 'string' ? entered.trim() : entered;
    const value = raw === '' || raw === null || raw === undefined ? NaN : Number(raw);
    if (!Number.isFinite(value) || value === 0) return INTERVAL_MIN;
    return Math.min(INTERVAL_MAX, Math.max(INTERVAL_MIN, Math.round(value)));
  }

  function changeInterval(animation, entered) {
    if (!isObject(animation) || (animation.type !== 'pulse' && animation.type !== 'cycle')) return animation;
    return { ...animation, intervalMs: clampInterval(entered) };
  }

  function setStateAnimation(model, state, animation) {
    const working = isObject(model.working) ? model.working : { protocolVersion: 1, animations: {} };
    const next = { ...working, animations: { ...(isObject(working.animations) ? working.animations : {}), [state]: animation } };
    return { ...model, working: next, workingText: JSON.stringify(next, null, 2), dirty: true };
  }

  // What the live preview shows: the working entry for the current state.
  function livePreview(working, state) {
    const animations = isObject(working) && isObject(working.animations) ? working.animations : {};
    const animation = typeof state === 'string' && hasOwn(animations, state) ? animations[state] : null;
    if (!isObject(animation) || !ANIMATION_TYPES.includes(animation.type)) {
      return { frame: { ...OFF_FRAME }, pulse: false, type: null };
    }
    return { frame: displayedFrame(animation), pulse: animation.type === 'pulse', type: animation.type };
  }

  // ---------------------------------------------------------------------------
  // Devices
  // ---------------------------------------------------------------------------

  function deviceRow(device, activeDeviceId) {
    const d = isObject(device) ? device : {};
    const hardwareId = typeof d.hardwareId === 'string' && d.hardwareId !== '' ? d.hardwareId : null;
    const active = hardwareId !== null && hardwareId === activeDeviceId;
    let detail = d.installed === true ? '已安装' : d.compatible === true ? '兼容' : '不支持';
    detail += ' / ' + (text(d.boardType) || 'unknown');
    if (text(d.firmwareVersion) !== '') detail += ' / FW ' + text(d.firmwareVersion);
    if (active) detail += ' / 已激活';
    return {
      key: text(d.path),
      name: text(d.displayName) || text(hardwareId) || text(d.manufacturer) || '未知 USB 串口设备',
      path: text(d.path),
      detail,
      hardwareId,
      active,
      button: active ? { label: '激活', enabled: false } : { label: '切换', enabled: hardwareId !== null },
    };
  }

  // ---------------------------------------------------------------------------
  // Onboarding guide
  // ---------------------------------------------------------------------------

  // The active agent's entry id; an id that is not ours falls back to the first entry.
  function activeAgentOf(model) {
    return agentEntry(isObject(model.status) ? model.status.activeAgent : null).id;
  }

  function guideVisible(model) {
    if (model.forcedOpen) return true;
    if (model.dismissed) return false;
    const list = Array.isArray(model.integrations) ? model.integrations : [];
    const noneConfigured = list.length > 0 && !list.some((record) => isObject(record) && record.configured === true);
    return noneConfigured || model.stage === 'finish';
  }

  function guideStep(model) {
    if (model.stage === 'finish') return 3;
    return model.guideAgent != null ? 2 : 1;
  }

  function checkResult(integrations, agentId) {
    const record = recordFor(integrations, agentId);
    if (!record) return 'unknown';
    if (record.configured === true) return 'configured';
    return record.status === 'needsSetup' ? 'needsSetup' : 'unknown';
  }

  const guide = {
    show: (m) => ({ ...m, guideAgent: activeAgentOf(m), stage: 'install', checkState: 'idle', forcedOpen: true }),
    choose: (m) => ({ ...m, guideAgent: null, copiedAgent: null, stage: 'choose', checkState: 'idle' }),
    backToChoose: (m) => guide.choose(m),
    next: (m) => ({ ...m, stage: 'finish', checkState: 'idle' }),
    backToPrompt: (m) => ({ ...m, stage: 'install', checkState: 'idle' }),
    recheckStarted: (m) => ({ ...m, checkState: 'checking' }),
    recheckFinished: (m, integrations) => ({
      ...m,
      integrations: Array.isArray(integrations) ? integrations : [],
      checkState: checkResult(integrations, activeAgentOf(m)),
    }),
    enter: (m) => ({ ...guide.choose(m), forcedOpen: false, dismissed: true }),
  };

  // Choosing an agent: the returned status replaces the editor's copy (unsaved
  // edits are dropped) and the guide goes back to its first step.
  function applyAgentChosen(model, status) {
    if (!isObject(status)) return model;
    const stored = { ...model, status };
    const loaded = loadWorking(stored, animationConfigOf(status));
    return guide.choose(loaded);
  }

  function resultLine(checkState, record) {
    const detected = checkState === 'configured' || (isObject(record) && record.configured === true);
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

  function installPrompt(agentId, integrations) {
    const entry = agentEntry(agentId);
    const record = recordFor(integrations, agentId);
    const folder = resourceFolder(isObject(record) ? record.hookPath : null);
    let prompt = entry.prompt;
    if (folder === null) return prompt;
    const quoted = "'" + MAC_RESOURCES + "/hooks/glimmerly-hook'";
    prompt = prompt.split(quoted).join("'" + singleQuotedInner(folder) + "/hooks/glimmerly-hook'");
    prompt = prompt.split(MAC_RESOURCES).join(folder);
    prompt = prompt.split(WINDOWS_RESOURCES).join(folder);
    return prompt;
  }

  // Writes the prompt and shows "已复制" for a while. The label goes back when
  // the timer of this copy runs out, whatever happened in between; a failed
  // write changes nothing.
  async function copyPrompt(agentId, deps) {
    const prompt = installPrompt(agentId, deps.getModel().integrations);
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

  function updateReducer(current, event) {
    const s = isObject(current) ? current : { state: 'idle' };
    switch (event && event.type) {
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

  // The text of a rejection: a bridge error text, an Error or anything else.
  function errorText(failure) {
    return typeof failure === 'string' ? failure : isObject(failure) && 'message' in failure ? text(failure.message) : text(failure);
  }

  function translateUpdateError(failure) {
    const message = errorText(failure);
    if (message.includes('Could not fetch a valid release JSON from the remote')) return '无法获取有效的更新信息';
    if (message.includes('Update restart failed')) return '更新后重启失败';
    return message;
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

  // `programVersion`: what the program reports of itself (the page's own
  // version when opened from disk).
  function updateVersions(update, programVersion = PROGRAM_VERSION) {
    return {
      current: update.currentVersion || programVersion,
      latest: update.version || update.currentVersion || programVersion,
    };
  }

  // ---------------------------------------------------------------------------
  // Preview mode: the commands answered locally when no program is around
  // ---------------------------------------------------------------------------

  function defaultAnimationConfig() {
    const frame = (red, yellow, green) => ({ red, yellow, green });
    return {
      protocolVersion: 1,
      animations: {
        idle: { type: 'cycle', intervalMs: 500, frames: [frame(1, 0, 0), frame(0, 1, 0), frame(0, 0, 1)] },
        working: { type: 'pulse', intervalMs: 1200, lights: frame(1, 0, 0) },
        waiting: { type: 'solid', lights: frame(0, 1, 0) },
        completed: { type: 'solid', lights: frame(0, 0, 1) },
        error: { type: 'solid', lights: frame(1, 0, 0) },
        offline: { type: 'solid', lights: frame(0, 1, 0) },
      },
    };
  }

  const PREVIEW_HOOK_PATH = '/Applications/Glimmerly Light.app/Contents/Resources/hooks/glimmerly-hook';

  function previewIntegrations() {
    const record = (agent, configured, configPath) => ({
      agent,
      configured,
      status: configured ? 'configured' : 'needsSetup',
      configPath,
      hookPath: PREVIEW_HOOK_PATH,
      message: configured ? 'Hook command found in config' : 'Hook command not found in config',
    });
    return [
      record('claude-code', false, '~/.claude/settings.json'),
      record('codex', true, '~/.codex/config.toml'),
      record('cursor-ide', false, '~/.cursor/hooks.json'),
    ];
  }

  function createPreviewBackend(options) {
    const fetchImpl = options.fetch;
    const now = options.now || (() => Date.now());
    const serviceUrl = options.serviceUrl || SERVICE_URL;
    let previewConfig = null;

    function synthetic(state, agent) {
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
          deviceAnimationConfig: copyJson(previewConfig || defaultAnimationConfig()),
          serialDevices: { allowList: [], activeDeviceId: null, devices: {} },
        },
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
        const config = animationConfigOf(answer);
        if (config) previewConfig = copyJson(config);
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
          return synthetic(a.state);
        case 'set_active_agent':
          return synthetic('idle', a.agent);
        case 'save_animation_config': {
          const saved = copyJson(a.config);
          const status = await fetchedStatus();
          previewConfig = saved;
          return { ...status, config: { ...(isObject(status.config) ? status.config : {}), deviceAnimationConfig: copyJson(saved) } };
        }
        case 'list_usb_devices':
          return [];
        case 'get_runtime_integrations':
          return previewIntegrations();
        default:
          throw 'Unsupported browser preview command: ' + command;
      }
    }

    return { inShell: false, invoke, listen: null, updater: null, relaunch: null };
  }

  function createShellBackend(bridge) {
    return {
      inShell: true,
      version: typeof bridge.version === 'string' && bridge.version !== '' ? bridge.version : PROGRAM_VERSION,
      invoke: (command, args) => bridge.invoke(command, args),
      listen: (event, callback) => bridge.listen(event, callback),
      updater: bridge.updater || null,
      relaunch: () => (bridge.process && typeof bridge.process.relaunch === 'function'
        ? bridge.process.relaunch()
        : Promise.reject(new Error('Update restart failed: no restart facility'))),
    };
  }

  // ---------------------------------------------------------------------------
  // View models: what each part of the page shows, as plain values
  // ---------------------------------------------------------------------------

  function statusBoxView(model, inGuide) {
    const agentId = activeAgentOf(model);
    const entry = agentEntry(agentId);
    const record = recordFor(model.integrations, agentId);
    const kind = record ? integrationKind(record) : 'unknown';
    const actions = [];
    if (record && record.configured !== true) actions.push({ action: 'show-guide', label: '安装引导', primary: false });
    if (inGuide && record && record.configured === true) actions.push({ action: 'enter-app', label: '进入应用', primary: true });
    actions.push({ action: inGuide ? 'recheck' : 'reload-integrations', label: '重新检测', primary: false });
    return {
      label: entry.label,
      icon: entry.icon,
      kind,
      statusLabel: record ? integrationLabel(record.status) : '未知',
      message: record ? text(record.message) : '正在检测 Runtime Hook 配置',
      actions,
    };
  }

  function agentCardsView(model) {
    const active = isObject(model.status) ? model.status.activeAgent : null;
    return AGENTS.map((agent) => {
      const record = recordFor(model.integrations, agent.id);
      return {
        id: agent.id,
        label: agent.label,
        icon: agent.icon,
        statusText: record ? integrationLabel(record.status) : '检查中',
        kind: record ? integrationKind(record) : 'checking',
        active: agent.id === active,
      };
    });
  }

  function topbarView(model) {
    const status = model.status || {};
    return {
      message: text(status.message),
      stateLabel: stateLabel(status.state),
      stateTone: stateTone(status.state),
      updateButton: updateTopButton(model.update),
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
      const record = recordFor(model.integrations, model.guideAgent);
      view.install = {
        label: entry.label,
        isCodex: entry.id === 'codex',
        restart: entry.restart,
        configPath: record ? text(record.configPath) : null,
        prompt: installPrompt(model.guideAgent, model.integrations),
        copyLabel: copyLabel(model),
      };
    } else {
      const agentId = activeAgentOf(model);
      const entry = agentEntry(agentId);
      const record = recordFor(model.integrations, agentId);
      view.finish = {
        label: entry.label,
        isCodex: entry.id === 'codex',
        restart: entry.restart,
        status: record ? { label: integrationLabel(record.status), message: text(record.message), kind: integrationKind(record) } : null,
        result: resultLine(model.checkState, record),
        checking: model.checkState === 'checking',
      };
    }
    return view;
  }

  const logic = {
    PROGRAM_VERSION, SERVICE_URL, MAC_RESOURCES, WINDOWS_RESOURCES, COPY_LABEL_MS, UPDATE_CHECK_EVERY_MS,
    AGENTS, STATES, STATE_LABELS, ANIMATION_TYPE_LABELS,
    agentEntry, stateLabel, stateTone, integrationLabel, recordFor,
    serialSignature, serialLineText, serialDecision, activeDeviceIdOf,
    initialModel, loadWorking, applyInitialStatus, applyStatusEvent, storeStatus, isReady,
    displayedFrame, editorAnimation, changeType, toggleLamp, clampInterval, changeInterval, setStateAnimation, livePreview,
    deviceRow,
    guideVisible, guideStep, checkResult, guide, applyAgentChosen, resultLine, copyLabel,
    resourceFolder, installPrompt, copyPrompt,
    updateReducer, translateUpdateError, updateTopButton, updateCheckButton, updateVersions,
    defaultAnimationConfig, previewIntegrations, createPreviewBackend, createShellBackend,
    statusBoxView, agentCardsView, topbarView, editorView, onboardingView,
  };

  if (typeof module !== 'undefined' && module.exports) module.exports = logic;
  if (root && root.document && typeof root.document.getElementById === 'function') {
    startPage(root);
  }

  // ---------------------------------------------------------------------------
  // Drawing and wiring (browser only)
  // ---------------------------------------------------------------------------

  function startPage(win) {
    const doc = win.document;
    const appEl = doc.getElementById('app');
    const backend = isObject(win.glimmerly) && typeof win.glimmerly.invoke === 'function'
      ? createShellBackend(win.glimmerly)
      : createPreviewBackend({ fetch: typeof win.fetch === 'function' ? win.fetch.bind(win) : null, serviceUrl: previewServiceUrl(win) });

    let model = initialModel();
    let renderQueued = false;
    let scanSeq = 0;
    let scanApplied = 0;
    let scansRunning = 0;
    let downloadedBytes = 0;
    let totalBytes = null;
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

    const invoke = (command, args) => Promise.resolve().then(() => backend.invoke(command, args));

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
      invoke('list_usb_devices')
        .then((list) => {
          // An older scan that answers late does not replace a newer list.
          if (seq < scanApplied) return;
          scanApplied = seq;
          update((m) => ({ ...m, devices: Array.isArray(list) ? list : [] }));
        }, () => {})
        .finally(() => {
          scansRunning -= 1;
          if (scansRunning === 0) update((m) => ({ ...m, scanning: false }));
        });
    }

    function onStatus(payload) {
      const result = applyStatusEvent(model, payload);
      if (result.model !== model) {
        model = result.model;
        queueRender();
      }
      if (result.scan) scanDevices(true);
    }

    async function chooseAgent(agentId) {
      try {
        const status = await invoke('set_active_agent', { agent: agentId });
        update((m) => applyAgentChosen(m, status));
      } catch (_) { /* the page stays as it was */ }
    }

    async function setManualState(state) {
      try {
        const status = await invoke('set_manual_state', { state });
        update((m) => storeStatus(m, status));
      } catch (_) { /* the page stays as it was */ }
    }

    async function switchDevice(deviceId) {
      const before = model.pendingDevice;
      update((m) => ({ ...m, pendingDevice: deviceId }));
      try {
        const status = await invoke('set_active_device_id', { deviceId });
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
        const status = await invoke('save_animation_config', { config });
        update((m) => {
          const stored = storeStatus({ ...m, saving: false }, status);
          const loaded = loadWorking(stored, animationConfigOf(status));
          return loaded === stored ? { ...stored, dirty: false } : loaded;
        });
      } catch (failure) {
        update((m) => ({ ...m, saving: false, editorError: errorText(failure) || '保存失败' }));
      }
    }

    async function resetConfig() {
      try {
        const status = await invoke('reset_animation_config');
        update((m) => ({ ...loadWorking(storeStatus(m, status), animationConfigOf(status)), editorError: '' }));
      } catch (_) { /* the page stays as it was */ }
    }

    async function reloadIntegrations() {
      try {
        const list = await invoke('get_runtime_integrations');
        update((m) => ({ ...m, integrations: Array.isArray(list) ? list : [] }));
      } catch (_) { /* the page stays as it was */ }
    }

    async function recheck() {
      update(guide.recheckStarted);
      try {
        const list = await invoke('get_runtime_integrations');
        update((m) => guide.recheckFinished(m, list));
      } catch (_) { /* stays "checking" until the user moves on */ }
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
        const found = await updater.check();
        if (!isObject(found)) {
          update((m) => ({ ...m, pendingUpdate: null }));
          dispatchUpdate({ type: 'up-to-date' });
        } else {
          update((m) => ({ ...m, pendingUpdate: found }));
          dispatchUpdate({ type: 'available', currentVersion: text(found.currentVersion), version: text(found.version) });
        }
      } catch (failure) {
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
      const version = text(pending.version);
      dispatchUpdate({ type: 'downloading' });
      downloadedBytes = 0;
      totalBytes = null;
      try {
        await backend.updater.downloadAndInstall((event) => {
          const data = isObject(event) && isObject(event.data) ? event.data : {};
          if (!isObject(event)) return;
          if (event.event === 'Started') {
            downloadedBytes = 0;
            totalBytes = typeof data.contentLength === 'number' ? data.contentLength : null;
            dispatchUpdate({ type: 'progress', downloaded: 0, total: totalBytes });
          } else if (event.event === 'Progress') {
            downloadedBytes += typeof data.chunkLength === 'number' ? data.chunkLength : 0;
            dispatchUpdate({ type: 'progress', downloaded: downloadedBytes, total: totalBytes });
          } else if (event.event === 'Finished') {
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

    const clickActions = {
      'choose-agent': (d) => chooseAgent(d.agent),
      'manual-state': (d) => setManualState(d.state),
      'scan': () => scanDevices(false),
      'switch-device': (d) => switchDevice(d.device),
      'show-guide': () => update(guide.show),
      'reload-integrations': () => reloadIntegrations(),
      'recheck': () => recheck(),
      'enter-app': () => update(guide.enter),
      'skip': () => update(guide.enter),
      'back-to-choose': () => update(guide.backToChoose),
      'next': () => update(guide.next),
      'back-to-prompt': () => update(guide.backToPrompt),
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
      if (d.action === 'set-type' && ANIMATION_TYPES.includes(target.value)) {
        changeAnimation(d.state, (a) => changeType(a, target.value));
      } else if (d.action === 'set-interval') {
        const clamped = clampInterval(target.value);
        target.value = String(clamped);
        changeAnimation(d.state, (a) => changeInterval(a, clamped));
      }
    });

    // --- drawing ----------------------------------------------------------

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

    // Redraws one part of the page only when what it shows has changed, so
    // a burst of statuses touches little and animations keep running.
    function region(el, view, build) {
      const key = JSON.stringify(view);
      if (regions.get(el) === key) return;
      regions.set(el, key);
      const focused = doc.activeElement && el.contains(doc.activeElement) ? focusKey(doc.activeElement) : null;
      el.replaceChildren(...[build(view)].flat(Infinity).filter(Boolean));
      if (focused) {
        const again = Array.from(el.querySelectorAll('[data-action]')).find((node) => focusKey(node) === focused);
        if (again && typeof again.focus === 'function') again.focus();
      }
    }

    function focusKey(node) {
      if (!node || !node.dataset || !node.dataset.action) return null;
      const d = node.dataset;
      return [d.action, d.state, d.agent, d.lamp, d.device].join('|');
    }

    function lamps(frame, size, pulse) {
      return h('div', { class: 'lamps lamps-' + size + (pulse ? ' is-pulse' : ''), 'aria-hidden': 'true' },
        LAMPS.map((lamp) => h('span', { class: 'lamp lamp-' + lamp + (frame[lamp] === 1 ? ' is-on' : '') })));
    }

    function panel(className, title, action, body) {
      return h('section', { class: 'panel ' + className },
        h('header', { class: 'panel-header' }, h('h2', { text: title }), action ? h('div', { class: 'panel-action' }, action) : null),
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

    function buildSkeleton() {
      const s = {};
      s.topbar = h('header', { class: 'topbar' });
      s.onboarding = h('div', { class: 'onboarding-slot' });
      s.runtime = h('div', { class: 'region' });
      s.usb = h('div', { class: 'region' });
      s.manual = h('div', { class: 'region' });
      s.preview = h('div', { class: 'region' });
      s.update = h('div', { class: 'region' });
      s.editor = h('div', { class: 'region' });
      s.shell = h('div', { class: 'app-shell' },
        s.topbar,
        s.onboarding,
        s.main = h('main', { class: 'layout' },
          h('aside', { class: 'sidebar' }, s.runtime, s.usb),
          h('div', { class: 'workspace' },
            h('div', { class: 'workspace-row' }, s.manual, s.preview, s.update),
            s.editor)));
      appEl.replaceChildren(s.shell);
      return s;
    }

    function render() {
      if (!isReady(model)) {
        if (!appEl.querySelector('.loading')) appEl.replaceChildren(h('div', { class: 'loading', role: 'status' }, '加载中'));
        return;
      }
      if (!skeleton) skeleton = buildSkeleton();
      const s = skeleton;

      region(s.topbar, topbarView(model), (v) => [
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
      ]);

      const onboarding = onboardingView(model);
      s.shell.classList.toggle('app-shell-onboarding', onboarding !== null);
      // The page under the guide takes no focus or clicks.
      s.topbar.inert = onboarding !== null;
      s.main.inert = onboarding !== null;
      doc.documentElement.classList.toggle('is-onboarding', onboarding !== null);
      region(s.onboarding, onboarding, drawOnboarding);

      region(s.runtime, {
        cards: agentCardsView(model),
        box: statusBoxView(model, false),
        serial: serialLineText(serialOf(model.status)),
        path: serialOf(model.status).connected === true,
      }, (v) => panel('panel-runtime', 'Runtime', null, [
        h('div', { class: 'agent-cards agent-cards-column' }, v.cards.map((card) => agentCard(card, 'compact'))),
        statusBox(v.box, 'stacked'),
        h('div', { class: 'serial-line' }, h('span', { class: 'serial-label', text: 'Serial' }), h('span', { class: 'serial-value' + (v.path ? ' is-path' : ''), text: v.serial })),
      ]));

      const activeId = activeDeviceIdOf(model.status);
      region(s.usb, {
        scanning: model.scanning,
        rows: (Array.isArray(model.devices) ? model.devices : []).map((d) => deviceRow(d, activeId)),
      }, (v) => panel('panel-usb', 'USB 设备',
        button(v.scanning ? '扫描中' : '扫描', 'scan', { disabled: v.scanning, className: 'btn-small' }),
        v.rows.length === 0
          ? h('p', { class: 'empty-note', text: '还没有扫描到设备' })
          : h('ul', { class: 'device-list' }, v.rows.map((row) => h('li', { class: 'device-row' + (row.active ? ' is-active' : ''), data: { path: row.key } },
            h('div', { class: 'device-info' },
              h('div', { class: 'device-name', text: row.name }),
              h('div', { class: 'device-path', text: row.path }),
              h('div', { class: 'device-detail', text: row.detail })),
            button(row.button.label, 'switch-device', {
              disabled: !row.button.enabled,
              className: 'btn-small' + (row.active ? ' btn-success' : ''),
              data: row.hardwareId ? { device: row.hardwareId } : {},
            }))))));

      const currentState = isObject(model.status) ? model.status.state : null;
      region(s.manual, STATES.map((state) => [state, state === currentState]), (v) => panel('panel-manual', '手动测试', null,
        h('div', { class: 'state-buttons' }, v.map(([state, active]) => h('button', {
          type: 'button', class: 'state-button' + (active ? ' is-active' : ''), 'aria-pressed': String(active), data: { action: 'manual-state', state },
        }, h('span', { class: 'state-dot tone-' + stateTone(state) }), stateLabel(state))))));

      const live = livePreview(model.working, currentState);
      region(s.preview, { live, label: stateLabel(currentState) }, (v) => panel('panel-preview', '实时预览', null,
        h('div', { class: 'live-preview' + (v.live.pulse ? ' is-pulse' : '') },
          lamps(v.live.frame, 'large', v.live.pulse),
          h('div', { class: 'live-caption' },
            h('span', { text: v.label }),
            v.live.type ? h('span', { class: 'live-type', text: ANIMATION_TYPE_LABELS[v.live.type] }) : null))));

      const u = model.update;
      region(s.update, { versions: updateVersions(u, backend.version), check: updateCheckButton(u), progress: u.state === 'downloading' && typeof u.progress === 'number' ? u.progress : null, error: u.error || '' },
        (v) => panel('panel-update', '更新', button(v.check.label, 'update-check', { disabled: v.check.disabled, className: 'btn-small' }), [
          h('div', { class: 'versions' },
            h('div', { class: 'version-box' }, h('span', { class: 'version-label', text: '当前版本' }), h('span', { class: 'version-value', text: v.versions.current })),
            h('div', { class: 'version-box' }, h('span', { class: 'version-label', text: '最新版本' }), h('span', { class: 'version-value', text: v.versions.latest }))),
          v.progress !== null ? h('div', { class: 'progress', role: 'progressbar', 'aria-valuenow': v.progress, 'aria-valuemin': 0, 'aria-valuemax': 100 },
            h('div', { class: 'progress-fill', style: 'width:' + v.progress + '%' })) : null,
          v.error ? h('p', { class: 'update-error', text: v.error }) : null,
        ]));

      region(s.editor, editorView(model), drawEditor);
      if (!firstDrawn) {
        firstDrawn = true;
        // Lets a start-up measurement find when the first status was on screen.
        if (win.performance && typeof win.performance.mark === 'function') win.performance.mark('glimmerly-status-drawn');
      }
    }

    function drawEditor(v) {
      const actions = [
        button('重置', 'reset', { className: 'btn-small' }),
        button(v.saving ? '保存中' : '保存', 'save', { primary: true, disabled: v.saving, className: 'btn-small' }),
      ];
      return panel('panel-editor', '可视化灯光配置', actions, [
        h('div', { class: 'editor-rows' }, v.rows.map((row) => h('div', { class: 'editor-row', data: { state: row.state } },
          h('span', { class: 'editor-state', text: row.label }),
          lamps(row.frame, 'small', false),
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

    function picture(src, alt) {
      const frame = h('div', { class: 'trust-picture' });
      const img = h('img', { src, alt, loading: 'lazy' });
      img.addEventListener('error', () => {
        frame.replaceChildren(h('div', { class: 'picture-missing' }, h('strong', { text: '图片缺失' }), h('code', { text: '/' + src })));
      });
      frame.append(img);
      return frame;
    }

    function drawOnboarding(v) {
      if (v === null) return [];
      const steps = [['1', '选择 Runtime', v.done1], ['2', '安装 Hooks', v.done2], ['3', '重启并检测', false]];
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
          v.step === 1 ? drawChooseStep(v) : v.step === 2 ? drawInstallStep(v.install) : drawFinishStep(v.finish)));
    }

    function drawChooseStep(v) {
      return h('section', { class: 'step-panel step-choose' },
        h('h2', { text: '选择 Runtime' }),
        h('p', { class: 'step-lead', text: '选择你最常使用的 IDE。之后也可以在运行环境面板里修改。' }),
        h('div', { class: 'agent-cards agent-cards-row' }, v.cards.map((card) => agentCard(card, 'wide'))),
        statusBox(v.box, 'inline'));
    }

    function drawInstallStep(d) {
      const instructions = [['1', '复制 Prompt'], ['2', '粘贴到 ' + d.label + ' Agent 并发送执行'], ['3', d.restart]];
      if (d.isCodex) instructions.push(['4', '信任 Hooks']);
      return h('section', { class: 'step-panel step-install' },
        h('h2', { text: d.label + ' 安装引导' }),
        h('p', { class: 'step-lead', text: '复制这个 Prompt，粘贴到 ' + d.label + ' 的 Agent 输入框并发送执行，让 Agent 安装 Hooks，然后重启 IDE。' }),
        h('ol', { class: 'instructions' }, instructions.map(([n, label]) => h('li', null, h('span', { class: 'instruction-number', text: n }), h('span', { text: label })))),
        d.isCodex ? h('div', { class: 'note note-amber' }, h('strong', { text: '信任 Hooks' }),
          h('p', { text: '重启后，Codex 可能会提示 Hooks 需要 review 后才能运行。请选择信任所有 hooks，或 review 并允许 Glimmerly Light hooks。' })) : null,
        d.configPath !== null ? h('div', { class: 'config-line' }, h('span', { class: 'config-label', text: '配置' }), h('code', { class: 'config-path', text: d.configPath })) : null,
        h('div', { class: 'prompt-box' },
          h('div', { class: 'prompt-head' }, h('span', { class: 'prompt-title', text: 'Prompt' }),
            button(d.copyLabel, 'copy-prompt', { className: 'btn-small copy-button' + (d.copyLabel === '已复制' ? ' is-copied' : '') })),
          h('pre', { class: 'prompt-text', tabindex: 0, text: d.prompt })),
        h('div', { class: 'step-buttons' },
          button('上一步', 'back-to-choose'),
          button('下一步', 'next', { primary: true })));
    }

    function drawFinishStep(d) {
      return h('section', { class: 'step-panel step-finish' },
        h('h2', { text: '重启并检测' }),
        h('p', { class: 'step-lead', text: d.restart + '，然后回到这里检测是否已识别 Hooks。' }),
        d.isCodex ? h('div', { class: 'trust-cards' },
          h('div', { class: 'trust-card' }, h('h3', { text: 'Codex VSCode 插件' }),
            h('p', { text: '在 VS Code 中打开新的 Codex 对话。出现 review banner 后，点击 Trust all 或 Review hooks。' }),
            picture('onboarding/codex-vscode-trust.png', 'Codex VS Code extension hook review banner with Trust all and Review hooks actions')),
          h('div', { class: 'trust-card' }, h('h3', { text: 'Codex 应用' }),
            h('p', { text: '打开 Codex Settings > Hooks，为新安装的 hooks 点击 Trust。' }),
            picture('onboarding/codex-app-trust.png', 'Codex app settings hooks screen with Trust buttons for installed hooks'))) : null,
        d.status ? h('div', { class: 'status-line kind-' + d.status.kind }, h('span', { class: 'status-badge', text: d.status.label }), h('span', { text: d.status.message })) : null,
        h('p', { class: 'result-line tone-' + d.result.tone, role: 'status', text: d.result.text }),
        h('div', { class: 'step-buttons' },
          button('上一步', 'back-to-prompt'),
          button(d.checking ? '检查中' : '重新检测', 'recheck', { disabled: d.checking }),
          d.result.detected ? button('进入应用', 'enter-app', { primary: true }) : null));
    }

    // --- start ------------------------------------------------------------

    render();
    invoke('get_status').then((status) => {
      const result = applyInitialStatus(model, status);
      model = result.model;
      queueRender();
      if (result.scan) scanDevices(true);
    }, () => { /* "加载中" stays until a status event arrives */ });

    if (backend.inShell && typeof backend.listen === 'function') {
      let unsubscribe = null;
      Promise.resolve().then(() => backend.listen('status', onStatus)).then((stop) => { unsubscribe = stop; }, () => {});
      win.addEventListener('pagehide', () => { if (typeof unsubscribe === 'function') unsubscribe(); });
    }

    reloadIntegrations();

    if (backend.inShell) {
      checkForUpdate();
      // The twelve-hourly check must not pull a download or a restart back
      // to "checking" (and offer the same update a second time).
      win.setInterval(() => {
        if (model.update.state !== 'downloading' && model.update.state !== 'ready') checkForUpdate();
      }, UPDATE_CHECK_EVERY_MS);
    }
  }

  // Preview only: another local service port for development copies.
  function previewServiceUrl(win) {
    try {
      const port = new win.URLSearchParams(win.location.search).get('servicePort');
      if (port && /^[0-9]{1,5}$/.test(port) && Number(port) > 0 && Number(port) < 65536) return 'http://127.0.0.1:' + port;
    } catch (_) { /* the standard address */ }
    return SERVICE_URL;
  }
})(typeof window !== 'undefined' ? window : globalThis);
