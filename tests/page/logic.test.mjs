// The page's rules, without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { createPreviewBackend, previewServiceUrl } from '../../page/js/bridge/preview.js';
import { DEFAULT_ANIMATIONS_FILE } from '../../page/js/page_files.js';
import { advancedView } from '../../page/js/panels/advanced.js';
import { agentCardsView, statusBoxView } from '../../page/js/panels/agents.js';
import { editorView } from '../../page/js/panels/editor.js';
import { onboardingView } from '../../page/js/panels/onboarding.js';
import { runtimeView } from '../../page/js/panels/runtime.js';
import { sessionsView } from '../../page/js/panels/sessions.js';
import { topbarView } from '../../page/js/panels/topbar.js';
import { parseTimestamp, readDevices, readIntegrations, readReveal, readSessions, readStatus, readUsbLights } from '../../page/js/readers.js';
import { desktopOffer, notificationsWith, offerCommands } from '../../page/js/rules/desktop_alerts.js';
import { deviceLists, deviceRow, usbLightColours, usbLightRow } from '../../page/js/rules/devices.js';
import { changeInterval, changeType, clampInterval, editorAnimation, editorSaving, livePreview, setStateAnimation, toggleLamp } from '../../page/js/rules/editor.js';
import { applyAgentChosen, checkResult, copyLabel, guide, guideStep, guideVisible, resultLine, wantedPrompt } from '../../page/js/rules/guide.js';
import { integrationRowLabel, recordFor } from '../../page/js/rules/integrations.js';
import { RESOURCES_PLACEHOLDER, copyPrompt, guidePlaces, installPrompt, promptLoaded, promptPath, resourceFolder } from '../../page/js/rules/prompts.js';
import { cardClick, followSwitch, guideChoose } from '../../page/js/rules/following.js';
import { placeSteps } from '../../page/js/rules/place_steps.js';
import { ageText, dismissCommand, isFinished, lightReason, reveal, sessionTags } from '../../page/js/rules/sessions.js';
import { applyInitialStatus, applyStatusEvent, initialModel, isReady, serialDecision, serialLineText, serialSignature } from '../../page/js/rules/status.js';
import { NO_VERSION, firstUpdateCheckDelay, translateUpdateError, updateCheckButton, updateReducer, updateTopButton, updateVersions } from '../../page/js/rules/updates.js';
import { DRAW_ON_FRAME, UNDRAWN, createStore } from '../../page/js/store.js';
import { captureViewState, restoreViewState } from '../../page/js/view_state.js';
import { AGENTS, PLATFORMS, STATES } from '../../page/js/vocabulary.js';

const pageDir = path.join(import.meta.dirname, '../../page');

// The program's defaults, from the file its build embeds.
const defaults = () => JSON.parse(fs.readFileSync(path.join(pageDir, DEFAULT_ANIMATIONS_FILE), 'utf8'));

const frame = (red, yellow, green) => ({ red, yellow, green });
const serial = (connected, path = null, deviceId = null, boardType = null, firmwareVersion = null, error = null) =>
  ({ connected, path, deviceId, boardType, firmwareVersion, error });
const status = (overrides = {}) => ({
  version: 1,
  activeAgent: 'codex',
  state: 'idle',
  message: 'Codex 空闲',
  updatedAt: '2026-12-16T10:00:00+00:00',
  serviceUrl: 'http://127.0.0.1:3218',
  serial: serial(false),
  config: { activeAgent: 'codex', deviceAnimationConfig: defaults(), serialDevices: { allowList: [], activeDeviceId: null, devices: {} } },
  ...overrides,
});
const record = (agent, configured, extra = {}) => ({
  agent, configured, status: configured ? 'configured' : 'needsSetup', configPath: '~/x', hookPath: '', message: 'm', ...extra,
});

test('serial signature joins the five link values, absent ones empty', () => {
  const cases = [
    [serial(true, '/dev/ttyUSB0', 'lumora-1', 'esp32', '2.1.0', 'ignored'), '1|/dev/ttyUSB0|lumora-1|esp32|2.1.0'],
    [serial(false), '0||||'],
    [{}, '0||||'],
    [undefined, '0||||'],
    [{ connected: 'yes', path: 5 }, '0|5|||'],
  ];
  for (const [input, expected] of cases) assert.equal(serialSignature(input), expected);
});

test('rescan decision', () => {
  const base = serial(true, '/dev/ttyUSB0', 'a', 'esp32', '1.0');
  const cases = [
    // [remembered, pending, payload serial, scan, pending after]
    ['first status is only remembered', undefined, null, base, false, null],
    ['same link', base, null, { ...base }, false, null],
    ['only the error text changed', base, null, { ...base, error: 'x' }, false, null],
    ['path changed', base, null, { ...base, path: '/dev/ttyUSB1' }, true, null],
    ['device id changed', base, null, { ...base, deviceId: 'b' }, true, null],
    ['board type changed', base, null, { ...base, boardType: 'esp8266' }, true, null],
    ['firmware changed', base, null, { ...base, firmwareVersion: '1.1' }, true, null],
    ['link dropped', base, null, serial(false), true, null],
    ['switch: link dropping is not rescanned', base, 'b', serial(false), false, 'b'],
    ['switch: chosen device connecting ends the switch', serial(false), 'b', serial(true, '/dev/ttyUSB1', 'b'), false, null],
    ['switch: another device connecting is rescanned', serial(false), 'b', serial(true, '/dev/ttyUSB1', 'c'), true, 'b'],
    ['switch: unchanged status naming the device ends it', { ...base, deviceId: 'b' }, 'b', { ...base, deviceId: 'b' }, false, null],
  ];
  for (const [name, remembered, pending, payload, scan, pendingAfter] of cases) {
    const decision = serialDecision(remembered, pending, payload);
    assert.equal(decision.scan, scan, name);
    assert.equal(decision.pendingDevice, pendingAfter, name);
    const changed = remembered === undefined || serialSignature(remembered) !== serialSignature(payload);
    assert.deepEqual(decision.remembered, changed ? payload : remembered, name);
  }
});

test('status events: message-only changes keep the device list, edits survive, bad payloads are harmless', () => {
  const read = readStatus;
  let m = applyInitialStatus(initialModel(), read(status({ serial: serial(true, '/dev/ttyUSB0', 'a', 'esp32') })));
  assert.equal(m.scan, true, 'a connected link at start is scanned');
  m = m.model;
  assert.ok(isReady(m));

  let r = applyStatusEvent(m, read(status({ message: 'other', state: 'working', serial: serial(true, '/dev/ttyUSB0', 'a', 'esp32') })));
  assert.equal(r.scan, false);
  assert.equal(r.model.status.message, 'other');

  // Local edits are kept over an event that carries another configuration.
  const edited = setStateAnimation(r.model, 'waiting', { type: 'solid', lights: frame(1, 1, 1) });
  const other = status({ message: 'again' });
  other.config.deviceAnimationConfig.animations.waiting = { type: 'solid', lights: frame(0, 0, 0) };
  r = applyStatusEvent(edited, read(other));
  assert.equal(r.model.status.message, 'again');
  assert.deepEqual(r.model.working.animations.waiting.lights, frame(1, 1, 1));
  assert.equal(r.model.dirty, true);

  // Without edits the event's configuration is taken.
  r = applyStatusEvent(m, read(other));
  assert.deepEqual(r.model.working.animations.waiting.lights, frame(0, 0, 0));
  assert.equal(r.model.workingText, JSON.stringify(other.config.deviceAnimationConfig, null, 2));

  for (const bad of [null, 'status', 42, []]) assert.equal(read(bad), null, JSON.stringify(bad));
  r = applyStatusEvent(m, read({ state: 'dancing', activeAgent: 'vim', extra: { x: 1 }, config: null }));
  assert.equal(r.model.working, m.working, 'a null config keeps the editor');
  assert.equal(topbarView(r.model).stateLabel, 'dancing');
  assert.equal(statusBoxView(r.model, false).label, 'Claude Code');
  const withRecords = { ...r.model, integrations: [record('claude-code', true)] };
  assert.equal(statusBoxView(withRecords, false).statusLabel, '已配置', 'the fallback entry brings its record');
  assert.equal(serialLineText(r.model.status.serial), '未连接');
  assert.equal(r.scan, true, 'a status without serial reads as not connected');
});

// A live session as the program lists it.
const live = (agent, sessionId, state, extra = {}) => ({
  agent, sessionId, state, message: agent + ' ' + state, project: 'p', updatedAt: '2026-12-17T02:18:06.250+00:00', drivesLight: false, ...extra,
});

test('sessions from a status: bad entries dropped, the order kept, one session drives the light', () => {
  const sessions = (list) => readStatus(status({ sessions: list })).sessions;
  const keys = (list) => sessions(list).map((s) => s.agent + '/' + s.sessionId);
  const cases = [
    ['missing', undefined, []],
    ['not a list', { a: live('codex', 'x', 'idle') }, []],
    ['order kept', [live('codex', 'b', 'waiting'), live('claude-code', 'a', 'working')], ['codex/b', 'claude-code/a']],
    ["the agent's unnamed session", [live('codex', '', 'working')], ['codex/']],
    ['an agent this page does not know', [live('aider', 'x', 'working')], ['aider/x']],
    ['bad entries', [null, 'codex', [], live('', 'x', 'idle'), live(7, 'x', 'idle'), live('codex', null, 'idle'), live('codex', 3, 'idle'),
      live('codex', 'x', 'dancing'), live('codex', 'x', undefined), live('codex', 'ok', 'error')], ['codex/ok']],
    ['a key seen twice', [live('codex', 'x', 'waiting'), live('codex', 'x', 'completed'), live('codex', 'y', 'idle')], ['codex/x', 'codex/y']],
  ];
  for (const [name, list, expected] of cases) assert.deepEqual(keys(list), expected, name);

  const [read] = sessions([live('codex', 'x', 'completed', { project: null, message: 7, drivesLight: 'yes' })]);
  assert.deepEqual(read, {
    agent: 'codex', sessionId: 'x', shownId: 'x', state: 'completed', message: '', detail: null, title: null, project: null, machine: null,
    updatedAt: '2026-12-17T02:18:06.250+00:00', updatedMs: Date.UTC(2026, 11, 17, 2, 18, 6, 250), drivesLight: false, followed: true,
  });
  assert.equal(sessions([live('codex', 'x', 'idle', { followed: false })])[0].followed, false);
  assert.equal(sessions([live('codex', 'x', 'idle', { project: '' })])[0].project, null);
  assert.equal(sessions([live('codex', 'x', 'idle', { updatedAt: 'yesterday' })])[0].updatedMs, null, 'kept, without an age');
  const driving = sessions([live('codex', 'a', 'waiting', { drivesLight: true }), live('codex', 'b', 'working', { drivesLight: true })]);
  assert.deepEqual(driving.map((s) => s.drivesLight), [true, false]);

  const follow = (config) => readStatus(status({ config })).config.followAllAgents;
  assert.equal(follow({ ...status().config, followAllAgents: true }), true);
  for (const odd of [undefined, 'true', 1, null]) assert.equal(follow({ ...status().config, followAllAgents: odd }), false, String(odd));
});

test('sessions from elsewhere: the machine is text of its own, the setting a plain boolean', () => {
  const read = (machine) => readStatus(status({ sessions: [live('codex', 'x', 'working', { machine })] })).sessions[0].machine;
  assert.equal(read('WSL: Ubuntu'), 'WSL: Ubuntu');
  assert.equal(read('<img src=x onerror=alert(1)>'), '<img src=x onerror=alert(1)>', 'kept as text: the list draws it as text');
  for (const odd of [undefined, null, '', 7, {}]) assert.equal(read(odd), null, String(odd));
  const at = Date.UTC(2026, 11, 17, 2, 18, 6, 250);
  const rows = sessionsView({ now: at, status: readStatus(status({ sessions: [live('codex', 'x', 'working', { machine: 'build-box' }), live('codex', 'y', 'idle')] })) }).rows;
  assert.deepEqual(rows.map((r) => r.machine), ['build-box', null]);

  const setting = (value) => readStatus(status({ config: { ...status().config, acceptContainerHost: value } })).config.acceptContainerHost;
  assert.equal(setting(true), true);
  for (const odd of [undefined, 'true', 1, null]) assert.equal(setting(odd), false, String(odd));
});

test('RFC 3339 times and session ages', () => {
  const at = Date.UTC(2026, 11, 17, 2, 18, 6, 250);
  const times = [
    ['2026-12-17T02:18:06.250+00:00', at],
    ['2026-12-17T02:18:06.25Z', at],
    ['2026-12-17t02:18:06.250123z', at],
    ['2026-12-17 10:18:06.250+08:00', at],
    ['2026-12-16T21:48:06.250-04:30', at],
    ['2026-12-17T02:18:06Z', at - 250],
    ['2026-12-17T02:18:06', null],
    ['2026-13-17T02:18:06Z', null],
    ['2026-12-17T24:18:06Z', null],
    ['2026-12-17T02:18:06+24:00', null],
    ['1765937886250', null],
    ['', null],
    [undefined, null],
  ];
  for (const [value, expected] of times) assert.equal(parseTimestamp(value), expected, String(value));

  const minute = 60 * 1000;
  const ages = [
    [0, '刚刚'], [59 * 1000, '刚刚'], [-5 * minute, '刚刚'], [minute, '1 分钟前'], [59 * minute + 59000, '59 分钟前'],
    [60 * minute, '1 小时前'], [23 * 60 * minute + 59 * minute, '23 小时前'], [24 * 60 * minute, '1 天前'], [80 * 60 * minute, '3 天前'],
  ];
  for (const [elapsed, expected] of ages) assert.equal(ageText(at, at + elapsed), expected, String(elapsed));
  assert.equal(ageText(null, at), '', 'no age for a time that could not be read');
});

test('session rows: the agent\'s detail, tags for sessions in one project, the unfollowed ones, the reason line', () => {
  const at = Date.UTC(2026, 11, 17, 2, 18, 6, 250);
  const model = (list, extra = {}) => ({ now: at + 5 * 60 * 1000, confirmDismiss: null, status: readStatus(status({ sessions: list, ...extra })) });
  const v = sessionsView(model([
    live('claude-code', 'a1b2c3d4', 'waiting', { drivesLight: true, message: 'Claude Code 正在等待', detail: 'Claude needs your permission to use Bash' }),
    live('claude-code', 'e5f6a7b8', 'working', { message: 'Claude Code 正在工作' }),
    live('codex', 'x', 'working', { message: 'Codex 正在思考', title: 'fix the build' }),
    live('aider', 'b', 'error', { project: null, message: 'disk full' }),
    live('gemini-cli', 'g', 'completed', { followed: false, message: 'Gemini CLI 已完成最新回复' }),
  ]));
  // The badge already says what the program's own message says; an agent's detail says more.
  assert.deepEqual(v.rows.map((r) => [r.detail, r.message]), [
    ['Claude needs your permission to use Bash', null], [null, null], [null, null], [null, 'disk full'], [null, null]]);
  assert.deepEqual(v.rows.map((r) => r.tag), [{ kind: 'id', text: 'a1b2c3' }, { kind: 'id', text: 'e5f6a7' }, { kind: 'title', text: 'fix the build' }, null, null]);
  assert.deepEqual(v.rows.map((r) => r.followed), [true, true, true, true, false]);
  assert.deepEqual([v.rows[0].stateLabel, v.rows[0].age, v.rows[0].agentLabel, v.rows[0].icon], ['等待', '5 分钟前', 'Claude Code', 'ide-icons/claude-code.svg']);
  assert.deepEqual([v.rows[3].agentLabel, v.rows[3].icon], ['aider', null], 'an agent we do not know keeps its id');
  assert.equal(v.clearEnabled, true);
  assert.deepEqual(v.reason, { lead: '灯光显示「等待」：', agent: 'Claude Code', project: 'p', tail: '（跟随的会话里最紧急：等待 > 错误 > 工作中 > 已完成 > 空闲）' });
  // Each state its own colour.
  assert.equal(new Set(['working', 'waiting', 'error', 'completed', 'idle'].map((state) => sessionsView(model([live('codex', 'x', state)])).rows[0].stateTone)).size, 5);
  // Same project on another machine, or of another agent, is told apart already.
  assert.deepEqual(sessionTags(readStatus(status({ sessions: [live('codex', 'a', 'working'), live('codex', 'b', 'working', { machine: 'box' }), live('claude-code', 'c', 'working')] })).sessions), [null, null, null]);

  const reason = (list, extra) => lightReason(readStatus(status({ sessions: list, ...extra })), (id) => id).lead;
  assert.equal(reason([live('codex', 'x', 'working')], { state: 'error' }), '灯光显示「错误」：手动测试，不跟随会话');
  assert.equal(reason([live('codex', 'x', 'working', { followed: false })], { state: 'idle' }), '灯光空闲：列出的会话都未跟随');
  assert.deepEqual(sessionsView(model(undefined)), { rows: [], clearEnabled: false, reason: null });

  // Any session can be cleared: a running one with force, after the user said yes.
  const confirming = sessionsView({ ...model([live('codex', 'x', 'working'), live('codex', 'y', 'completed')]), confirmDismiss: JSON.stringify(['codex', 'x']) });
  assert.deepEqual(confirming.rows.map((r) => r.confirming), [true, false]);
  assert.deepEqual(['working', 'waiting', 'completed', 'error', 'idle'].map((state) => dismissCommand(live('codex', 'x', state))[1].force === true),
    [true, true, false, false, false]);
});

test('outside text: controls and direction overrides are dropped where a status enters', () => {
  const cases = [
    ['evil\u202e', 'evil'], ['a\u2066b\u2069c', 'abc'], ['x\u200ey\u200f', 'xy'], ['ma\u0085chine', 'machine'], ['t\u0000a\u001fb\u007fc\u009f', 'tabc'],
    ['\u202a\u202b\u202c\u202d', null], ['日本語 عربي', '日本語 عربي'],
  ];
  for (const [raw, shown] of cases) {
    const [s] = readStatus(status({ sessions: [live('codex', 'id\u202e1', 'working', { project: raw, machine: raw, detail: raw, title: raw })] })).sessions;
    assert.deepEqual([s.project, s.machine, s.detail, s.title], [shown, shown, shown, shown], JSON.stringify(raw));
    assert.deepEqual([s.sessionId, s.shownId], ['id\u202e1', 'id1'], 'the id is sent back as it came');
  }
});

// The user's choices around following, run against the preview's stand-in
// for the program: whatever is chosen, every session stays listed.
test('choices × sessions: card clicks, the follow switch and the guide keep every session', async () => {
  const keys = (st) => st.sessions.map((x) => x.agent + '/' + x.sessionId).sort();
  const cases = [
    // name, follow all at start, choice, command sent, the agent that drives the light after, the followed agents after
    ['card click, all followed', true, (m) => cardClick(m, 'codex'), null, 'claude-code', ['claude-code', 'codex', 'gemini-cli']],
    ['card click, one followed', false, (m) => cardClick(m, 'gemini-cli'), ['set_active_agent', { agent: 'gemini-cli' }], 'gemini-cli', ['gemini-cli']],
    ['follow switch off', true, (m) => followSwitch(m), ['set_follow_all_agents', { follow: false }], 'codex', ['codex']],
    ['follow switch on', false, (m) => followSwitch(m), ['set_follow_all_agents', { follow: true }], 'claude-code', ['claude-code', 'codex', 'gemini-cli']],
    ['guide: choose an agent', false, (m) => guideChoose(m, 'claude-code'), null, 'codex', ['codex']],
  ];
  for (const [name, followAll, choose, command, drives, followed] of cases) {
    const backend = createPreviewBackend({ fetch: null, defaults: Promise.resolve(defaults()) });
    await backend.invoke('set_follow_all_agents', { follow: followAll });
    const before = readStatus(await backend.invoke('get_status'));
    const model = { ...initialModel(), status: before, working: defaults() };
    const choice = choose(model);
    assert.deepEqual(choice.command, command, name);
    const after = readStatus(command === null ? await backend.invoke('get_status') : await backend.invoke(...command));
    assert.equal(after.sessions.length, 3, name);
    assert.deepEqual(keys(after), keys(before), name + ': every session stays');
    assert.equal(after.sessions.find((x) => x.drivesLight)?.agent, drives, name + ': drives the light');
    assert.deepEqual(after.sessions.filter((x) => x.followed).map((x) => x.agent).sort(), followed, name + ': followed');
    assert.deepEqual(after.sessions.map((x) => x.followed), after.sessions.map((x) => x.followed).sort().reverse(), name + ': followed ones first');
    if (name.startsWith('card click')) assert.equal(choice.model.boxAgent, command ? 'gemini-cli' : 'codex', name + ': its setup box opens');
    if (name.startsWith('guide')) assert.deepEqual([choice.model.guideAgent, choice.model.stage], ['claude-code', 'install'], name + ': on to the install step');
  }
});

test('Runtime cards: following is a switch of its own; the card looked at opens its box', () => {
  const model = (followAllAgents, boxAgent = null) => ({ integrations: [], boxAgent, status: readStatus(status({ activeAgent: 'codex', config: { ...status().config, followAllAgents } })) });
  const active = (v) => v.cards.filter((c) => c.active).map((c) => c.id);
  assert.deepEqual([runtimeView(model(false)).all.active, active(runtimeView(model(false)))], [false, ['codex']]);
  assert.deepEqual([runtimeView(model(true)).all.active, active(runtimeView(model(true)))], [true, []]);
  assert.equal(runtimeView(model(true)).box.label, 'Codex', 'the followed agent until another is looked at');
  const looked = runtimeView(model(true, 'gemini-cli'));
  assert.equal(looked.box.label, 'Gemini CLI');
  assert.deepEqual(looked.cards.filter((c) => c.open).map((c) => c.id), ['gemini-cli']);
  assert.equal(looked.all.label, '全部 Agent');
});

test('serial line text', () => {
  const cases = [
    [serial(true, '/dev/ttyACM0'), '/dev/ttyACM0'],
    [serial(true, ''), '已连接'],
    [serial(true), '已连接'],
    [serial(false, '/dev/ttyACM0', null, null, null, 'permission denied'), 'permission denied'],
    [serial(false), '未连接'],
    [undefined, '未连接'],
    [{ connected: 'yes', path: '/dev/ttyACM0', error: 7 }, '未连接'],
  ];
  for (const [input, expected] of cases) assert.equal(serialLineText(readStatus({ serial: input }).serial), expected);
});

test('editor: a type change resets interval and frames', () => {
  const pulse800 = { type: 'pulse', intervalMs: 800, lights: frame(1, 0, 1) };
  const cycle = changeType(pulse800, 'cycle');
  assert.deepEqual(cycle, { type: 'cycle', intervalMs: 500, frames: [frame(1, 0, 1)] });
  assert.deepEqual(changeType(cycle, 'pulse'), { type: 'pulse', intervalMs: 1200, lights: frame(1, 0, 1) });
  const three = { type: 'cycle', intervalMs: 900, frames: [frame(0, 1, 0), frame(1, 0, 0), frame(0, 0, 1)] };
  assert.deepEqual(changeType(three, 'solid'), { type: 'solid', lights: frame(0, 1, 0) });
  assert.deepEqual(changeType({ type: 'cycle', intervalMs: 500, frames: [] }, 'solid'), { type: 'solid', lights: frame(0, 0, 0) });
});

test('editor: a lamp toggle changes only the displayed frame', () => {
  const three = { type: 'cycle', intervalMs: 900, frames: [frame(0, 1, 0), frame(1, 0, 0), frame(0, 0, 1)] };
  assert.deepEqual(toggleLamp(three, 'red'), { type: 'cycle', intervalMs: 900, frames: [frame(1, 1, 0), frame(1, 0, 0), frame(0, 0, 1)] });
  assert.deepEqual(toggleLamp({ type: 'pulse', intervalMs: 700, lights: frame(1, 0, 0) }, 'red'),
    { type: 'pulse', intervalMs: 700, lights: frame(0, 0, 0) });
  assert.deepEqual(toggleLamp({ type: 'solid', lights: { red: 2, yellow: 0, green: 0 } }, 'red').lights, frame(1, 0, 0));
  assert.deepEqual(toggleLamp({ type: 'cycle', intervalMs: 500, frames: [] }, 'green').frames, [frame(0, 0, 1)]);
});

test('editor: interval clamp', () => {
  const cases = [[70000, 60000], ['70000', 60000], [50, 100], ['', 100], ['0', 100], [0, 100], ['abc', 100], [-300, 100],
    ['1234.6', 1235], [100, 100], [60000, 60000], ['  800 ', 800]];
  for (const [input, expected] of cases) assert.equal(clampInterval(input), expected, JSON.stringify(input));
  assert.deepEqual(changeInterval({ type: 'solid', lights: frame(1, 0, 0) }, 5), { type: 'solid', lights: frame(1, 0, 0) });
  assert.equal(changeInterval({ type: 'cycle', intervalMs: 500, frames: [frame(1, 0, 0)] }, '70000').intervalMs, 60000);
});

test('editor: a state without an entry is a dark steady light; every change marks the copy dirty', () => {
  const working = { protocolVersion: 1, animations: { working: { type: 'pulse', intervalMs: 1200, lights: frame(1, 0, 0) } } };
  assert.deepEqual(editorAnimation(working, 'idle'), { type: 'solid', lights: frame(0, 0, 0) });
  assert.deepEqual(editorAnimation(working, 'constructor'), { type: 'solid', lights: frame(0, 0, 0) });
  const m = setStateAnimation({ ...initialModel(), working }, 'idle', { type: 'solid', lights: frame(0, 0, 1) });
  assert.equal(m.dirty, true);
  assert.deepEqual(JSON.parse(m.workingText).animations.idle.lights, frame(0, 0, 1));
  assert.deepEqual(JSON.parse(m.workingText).animations.working, working.animations.working);
  const rows = editorView(m).rows;
  assert.deepEqual(rows.map((r) => r.state), STATES);
  assert.equal(rows[1].interval, 1200);
  assert.equal(rows[2].interval, null);
});

test('editor saving: the stored configuration becomes the copy; a refusal keeps the copy with its error', () => {
  const ready = applyInitialStatus(initialModel(), readStatus(status())).model;
  const edited = editorSaving.started(setStateAnimation(ready, 'idle', { type: 'solid', lights: frame(0, 1, 0) }));
  assert.equal(edited.saving, true);

  const answer = status();
  answer.config.deviceAnimationConfig.animations.idle = { type: 'solid', lights: frame(0, 1, 0) };
  const saved = editorSaving.saved(edited, readStatus(answer));
  assert.deepEqual([saved.saving, saved.dirty, saved.working.animations.idle.lights], [false, false, frame(0, 1, 0)]);
  // An answer without a readable configuration keeps the copy, which is saved now.
  const kept = editorSaving.saved(edited, readStatus({ ...status(), config: null }));
  assert.deepEqual([kept.saving, kept.dirty, kept.working], [false, false, edited.working]);

  const refused = editorSaving.failed(edited, 'interval must be between 100 and 60000 ms');
  assert.deepEqual([refused.saving, refused.dirty, refused.editorError], [false, true, 'interval must be between 100 and 60000 ms']);
  const reset = editorSaving.reset(refused, readStatus(status()));
  assert.deepEqual([reset.dirty, reset.editorError, reset.working], [false, '', defaults()]);
});

test('live preview shows the current state entry; cycles show their first frame unanimated', () => {
  const working = defaults();
  assert.deepEqual(livePreview(working, 'idle'), { frame: frame(1, 0, 0), pulse: false, type: 'cycle' });
  assert.deepEqual(livePreview(working, 'working'), { frame: frame(1, 0, 0), pulse: true, type: 'pulse' });
  assert.deepEqual(livePreview(working, 'completed'), { frame: frame(0, 0, 1), pulse: false, type: 'solid' });
  assert.deepEqual(livePreview({ protocolVersion: 1, animations: {} }, 'idle'), { frame: frame(0, 0, 0), pulse: false, type: null });
  assert.deepEqual(livePreview(working, 'unknown-state').frame, frame(0, 0, 0));
});

test('device rows', () => {
  const cases = [
    [{ path: '/dev/ttyUSB0', displayName: 'Desk light', hardwareId: 'a1', installed: true, compatible: true, boardType: 'esp32', firmwareVersion: '2.0' }, 'a1',
      { name: 'Desk light', detail: '已安装 / esp32 / FW 2.0 / 已激活', button: { label: '激活', enabled: false } }],
    [{ path: '/dev/ttyUSB1', displayName: null, hardwareId: 'b2', installed: false, compatible: true, boardType: 'esp8266', firmwareVersion: null }, 'a1',
      { name: 'b2', detail: '兼容 / esp8266', button: { label: '切换', enabled: true } }],
    [{ path: '/dev/ttyUSB2', manufacturer: 'FTDI', installed: false, compatible: false, boardType: 'unknown' }, null,
      { name: 'FTDI', detail: '不支持 / unknown', button: { label: '切换', enabled: false } }],
    [{ path: '/dev/ttyUSB3' }, null, { name: '未知 USB 串口设备', detail: '不支持 / unknown', button: { label: '切换', enabled: false } }],
  ];
  for (const [device, active, expected] of cases) {
    const row = deviceRow(readDevices([device])[0], active);
    assert.equal(row.name, expected.name);
    assert.equal(row.path, device.path);
    assert.equal(row.detail, expected.detail);
    assert.deepEqual(row.button, expected.button);
  }
  const activeDeviceId = (value) => readStatus(value).config.serialDevices.activeDeviceId;
  assert.equal(activeDeviceId(status()), null);
  assert.equal(activeDeviceId({ config: null }), null);
  assert.equal(activeDeviceId({ config: { serialDevices: { activeDeviceId: 'a1' } } }), 'a1');
  assert.deepEqual(readDevices([null, 'x', { path: '/dev/ttyUSB9', hardwareId: 5 }]).map((d) => [d.path, d.hardwareId]), [['/dev/ttyUSB9', null]]);
  assert.equal(readDevices({}), null);
});

test('USB lights: checked on entry, drawn as rows, a colour change gives the colours to save', () => {
  const lights = readUsbLights([
    { id: '27b8:01ed:B1', model: 'blink1', name: 'blink(1)', vendorId: '27b8', productId: '01ed', error: null, enabled: false,
      colours: { red: '#0000FF', yellow: '#ffbf00', green: 'green' } },
    { id: '04d8:f372', model: 'luxafor', name: '', vendorId: '04d8', productId: 'f372', error: 'could not open the light' },
    { id: '', name: 'no id' }, null, 'x',
  ]);
  assert.deepEqual(lights.map((l) => [l.id, l.enabled, l.colours]), [
    ['27b8:01ed:B1', false, { red: '#0000ff', yellow: '#ffbf00', green: '#00ff00' }],
    ['04d8:f372', true, { red: '#ff0000', yellow: '#ffbf00', green: '#00ff00' }],
  ]);
  assert.equal(readUsbLights({}), null);

  const rows = lights.map(usbLightRow);
  assert.deepEqual(rows.map((r) => [r.name, r.ids, r.canFlash, r.error]), [
    ['blink(1)', '27b8:01ed', true, null],
    ['luxafor', '04d8:f372', false, 'could not open the light'],
  ]);
  assert.deepEqual(rows[0].colours.map((c) => [c.lamp, c.title, c.value]),
    [['red', '红灯', '#0000ff'], ['yellow', '黄灯', '#ffbf00'], ['green', '绿灯', '#00ff00']]);

  assert.deepEqual(usbLightColours(lights, '27b8:01ed:B1', 'yellow', '#FFA000'),
    { red: '#0000ff', yellow: '#ffa000', green: '#00ff00' });
  assert.equal(usbLightColours(lights, '27b8:01ed:B1', 'red', '#0000ff'), null, 'unchanged');
  assert.equal(usbLightColours(lights, '27b8:01ed:B1', 'blue', '#000000'), null, 'not a lamp');
  assert.equal(usbLightColours(lights, 'gone', 'red', '#000000'), null, 'not listed');
  assert.equal(usbLightColours(lights, '27b8:01ed:B1', 'red', 'red'), null, 'not a colour');
});

test('desktop reminders: read from the status, offered only without a light, the offer sends only what is off', () => {
  const config = (change = {}) => readStatus(status({ config: { ...status().config, ...change } })).config;
  const off = { waiting: false, error: false, completed: false };
  // An older program says nothing of them; odd values are off.
  assert.deepEqual([config().trayIconFollowsLight, config().notifications], [false, off]);
  assert.deepEqual(config({ trayIconFollowsLight: 'true', notifications: { waiting: 1, error: true, completed: null } }),
    config({ notifications: { error: true } }));
  assert.deepEqual(config({ notifications: [true] }).notifications, off);

  const light = (error) => ({ id: 'l', error, enabled: true });
  const taken = { trayIconFollowsLight: true, notifications: { waiting: true, error: true } };
  const model = (change, lights = [], link = serial(false)) => ({ ...initialModel(), usbLights: lights, status: readStatus(status({ serial: link, config: { ...status().config, ...change } })) });
  const offers = [
    ['nothing connected', model({}), 'offer'],
    ['a board connected', model({}, [], serial(true, '/dev/ttyUSB0')), null],
    ['a USB light found', model({}, [light(null)]), null],
    ['only a USB light that cannot be opened', model({}, [light('could not open the light')]), 'offer'],
    ['taken', model(taken), 'taken'],
    ['taken but the error notifications off again', model({ ...taken, notifications: { waiting: true } }), 'offer'],
    ['taken, with a light now', model(taken, [light(null)]), null],
  ];
  for (const [name, m, expected] of offers) assert.equal(desktopOffer(m), expected, name);

  assert.deepEqual(offerCommands(config({ notifications: { completed: true } })), [
    ['set_tray_icon_follows_light', { follows: true }],
    ['set_notifications', { waiting: true, error: true, completed: true }],
  ]);
  assert.deepEqual(offerCommands(config({ trayIconFollowsLight: true, notifications: { waiting: true } })),
    [['set_notifications', { waiting: true, error: true, completed: false }]]);
  assert.deepEqual(offerCommands(config(taken)), []);

  assert.deepEqual(notificationsWith(config({ notifications: { waiting: true } }), 'completed', true), { waiting: true, error: false, completed: true });
  assert.equal(notificationsWith(config(), 'working', true), null);
});

test('revealSession: the event names a session in either key form; the highlight ends unless asked again', () => {
  assert.deepEqual(readReveal({ key: 'codex:x' }), { key: 'codex:x' });
  for (const odd of [null, 'codex:x', {}, { key: '' }, { key: 7 }]) assert.equal(readReveal(odd), null, JSON.stringify(odd));

  const listed = readStatus(status({ sessions: [live('codex', 'a:b', 'waiting'), live('codex', 'a', 'working'), live('claude-code', '', 'idle')] }));
  const revealed = (key) => sessionsView({ ...initialModel(), now: 0, status: listed, reveal: { key, ticket: 1, scrolled: false } })
    .rows.filter((r) => r.revealed).map((r) => r.agent + '|' + r.sessionId);
  const cases = [
    ['codex:a:b', ['codex|a:b']],
    ['codex:a', ['codex|a']],
    ['["codex","a"]', ['codex|a']],
    ['claude-code:', ['claude-code|']],
    ['gemini-cli:a', []],
    ['codex', []],
  ];
  for (const [key, rows] of cases) assert.deepEqual(revealed(key), rows, key);

  const first = reveal.asked(initialModel(), 'codex:a', 1);
  const again = reveal.asked(reveal.scrolled(first), 'codex:a', 2);
  assert.equal(again.reveal.scrolled, false, 'asked again: brought into view again');
  assert.equal(reveal.over(again, 1), again, 'the first ask\'s end leaves the second');
  assert.equal(reveal.over(again, 2).reveal, null);
});

test('device switch: a refusal puts back what was pending, unless another device was asked for since', () => {
  const asked = deviceLists.switchAsked({ ...initialModel(), pendingDevice: 'a' }, 'b');
  assert.equal(deviceLists.switchRefused(asked, 'b', 'a').pendingDevice, 'a');
  const again = deviceLists.switchAsked(asked, 'c');
  assert.equal(deviceLists.switchRefused(again, 'b', 'a'), again);
  assert.equal(deviceLists.scanStarted(deviceLists.scanStarted(initialModel())).scanning, true);
});

test('guide visibility and step', () => {
  const none = [record('claude-code', false), record('codex', false), record('cursor-ide', false)];
  const one = [record('claude-code', false), record('codex', true), record('cursor-ide', false)];
  const base = initialModel();
  const cases = [
    ['nothing loaded yet', {}, false],
    ['all need setup', { integrations: none }, true],
    ['one configured', { integrations: one }, false],
    ['dismissed', { integrations: none, dismissed: true }, false],
    ['forced open although configured and dismissed', { integrations: one, forcedOpen: true, dismissed: true }, true],
    ['finish stage keeps it open', { integrations: one, stage: 'finish' }, true],
    ['finish stage after dismissal', { integrations: one, stage: 'finish', dismissed: true }, false],
  ];
  for (const [name, change, visible] of cases) assert.equal(guideVisible({ ...base, ...change }), visible, name);
  assert.equal(guideStep(base), 1);
  assert.equal(guideStep({ ...base, guideAgent: 'codex', stage: 'install' }), 2);
  assert.equal(guideStep({ ...base, guideAgent: 'codex', stage: 'finish' }), 3);
});

test('guide transitions', () => {
  const start = { ...initialModel(), status: status({ activeAgent: 'cursor-ide' }), copiedAgent: 'codex', checkState: 'needsSetup' };
  const fields = (m) => [m.guideAgent, m.copiedAgent, m.stage, m.checkState, m.forcedOpen, m.dismissed];
  const g = guide;
  assert.deepEqual(fields(g.show(start)), ['cursor-ide', 'codex', 'install', 'idle', true, false]);
  const shown = g.show({ ...start, dismissed: true });
  assert.deepEqual(fields(shown), ['cursor-ide', 'codex', 'install', 'idle', true, true]);
  assert.ok(guideVisible(shown), 'the install guide opens after a skip');
  assert.deepEqual(fields(g.choose(shown)), [null, null, 'choose', 'idle', true, true]);
  assert.deepEqual(fields(g.backToChoose(shown)), [null, null, 'choose', 'idle', true, true]);
  const next = g.next({ ...shown, checkState: 'checking' });
  assert.deepEqual(fields(next), ['cursor-ide', 'codex', 'finish', 'idle', true, true]);
  assert.deepEqual(fields(g.backToPrompt({ ...next, checkState: 'unknown' })), ['cursor-ide', 'codex', 'install', 'idle', true, true]);
  assert.deepEqual(fields(g.enter(next)), [null, null, 'choose', 'idle', false, true]);

  // After "next" the guide stays up even once the agent is configured, until entered.
  const all = [record('claude-code', true), record('codex', false), record('cursor-ide', true)];
  const unforced = { ...next, forcedOpen: false, dismissed: false };
  const checked = g.recheckFinished(g.recheckStarted(unforced), all);
  assert.equal(checked.checkState, 'configured');
  assert.ok(guideVisible(checked));
  assert.ok(!guideVisible(g.enter(checked)));

  assert.equal(checkResult(all, 'codex'), 'needsSetup');
  assert.equal(checkResult([record('codex', false, { status: 'unknown' })], 'codex'), 'unknown');
  assert.equal(checkResult([], 'codex'), 'unknown');

  const chosen = applyAgentChosen({ ...shown, dirty: true, working: { protocolVersion: 1, animations: {} } }, readStatus(status({ activeAgent: 'codex' })));
  assert.equal(chosen.dirty, false, 'choosing an agent drops local edits');
  assert.deepEqual(chosen.working, defaults());
  assert.deepEqual(fields(chosen), [null, null, 'choose', 'idle', true, true]);
});

test('result line of the last step', () => {
  const configured = record('codex', true);
  const missing = record('codex', false);
  const cases = [
    ['idle', missing, '重启 IDE 后，点击重新检测确认 Hook 配置。', false],
    ['idle', configured, '已检测到 Hooks，可以进入应用。', true],
    ['configured', missing, '已检测到 Hooks，可以进入应用。', true],
    ['checking', missing, '正在检测 Hook 配置...', false],
    ['needsSetup', missing, '仍未检测到 Hooks。请返回 Prompt，让 IDE Agent 重新安装。', false],
    ['unknown', null, '仍未检测到 Hooks。请返回 Prompt，让 IDE Agent 重新安装。', false],
  ];
  for (const [check, rec, line, detected] of cases) {
    const result = resultLine(check, rec);
    assert.equal(result.text, line, check);
    assert.equal(result.detected, detected, check);
  }
  assert.equal(resultLine('checking', null).tone, 'blue');
  assert.equal(resultLine('configured', null).tone, 'green');
  assert.equal(resultLine('needsSetup', null).tone, 'amber');
});

test('status box actions', () => {
  const m = (integrations, agent = 'codex') => ({ ...initialModel(), status: status({ activeAgent: agent }), integrations });
  const labels = (box) => box.actions.map((a) => a.label);
  // The guide stays reachable for every agent, set up or not.
  assert.deepEqual(labels(statusBoxView(m([]), true)), ['安装引导', '重新检测']);
  assert.equal(statusBoxView(m([]), true).message, '正在检测 Runtime Hook 配置');
  assert.equal(statusBoxView(m([]), true).statusLabel, '未知');
  assert.deepEqual(labels(statusBoxView(m([record('codex', false)]), false)), ['安装引导', '重新检测']);
  assert.deepEqual(labels(statusBoxView(m([record('codex', true)]), true)), ['安装引导', '进入应用', '重新检测']);
  assert.deepEqual(labels(statusBoxView(m([record('codex', true)]), false)), ['安装引导', '重新检测']);
  assert.deepEqual(agentCardsView(m([record('codex', true)])).map((c) => c.statusText),
    ['检查中', '已配置', '检查中', '检查中', '检查中', '检查中', '检查中']);
});

// The real template files, as the page reads them.
const templates = {};
for (const platform of PLATFORMS) {
  for (const agent of AGENTS) {
    const file = promptPath(platform, agent.id);
    templates[file] = fs.readFileSync(path.join(pageDir, file), 'utf8');
  }
}
const withTemplates = (model) => {
  const prompts = {};
  for (const [file, body] of Object.entries(templates)) prompts[file] = { state: 'ready', text: body };
  return { ...model, prompts };
};

test('install prompt', async (t) => {
  const prompt = (platform, agent, hookPath) => installPrompt(
    withTemplates({ ...initialModel({ platform }), integrations: hookPath === undefined ? [] : [record(agent, false, { hookPath })] }), agent);
  const lines = (text) => text.split('\n');

  await t.test('every template: one placeholder, the fence closed, a line break at the end', () => {
    for (const [file, body] of Object.entries(templates)) {
      assert.ok(body.includes(RESOURCES_PLACEHOLDER), file);
      assert.ok(!/\{\{(?!resources\}\})/.test(body), file + ' holds another placeholder');
      assert.ok(body.endsWith('\n```\n'), file);
      assert.match(lines(body)[0], /^# .+ Hooks Install Prompt$/, file);
    }
  });

  await t.test('Linux prompts name Linux paths only, Windows prompts Windows paths only', () => {
    for (const agent of AGENTS) {
      const linux = prompt('linux', agent.id);
      assert.ok(!/\\\w/.test(linux), agent.id + ': a backslash path on Linux');
      for (const foreign of ['/Applications', '.app/', 'C:', '.exe', 'Windows', 'PowerShell', '{{']) {
        assert.ok(!linux.includes(foreign), agent.id + ' on Linux names ' + foreign);
      }
      // OpenCode runs our plugin, no forwarder.
      const ours = agent.id === 'opencode' ? ['integrations/opencode/glimmerly-light.js', 'integrations\\opencode\\glimmerly-light.js']
        : ['hooks/glimmerly-hook', 'hooks\\glimmerly-hook.exe'];
      assert.ok(linux.includes('/usr/share/glimmerly-light/' + ours[0]), agent.id);

      const windows = prompt('windows', agent.id);
      for (const foreign of ['/opt', '/usr', '/Applications', '~/', '{{']) {
        assert.ok(!windows.includes(foreign), agent.id + ' on Windows names ' + foreign);
      }
      assert.ok(!/glimmerly-hook(?!\.exe)/.test(windows), agent.id + ': the forwarder without .exe on Windows');
      assert.ok(windows.includes('C:\\Program Files\\Glimmerly Light\\resources\\' + ours[1]), agent.id);
    }
    const claude = lines(prompt('linux', 'claude-code'));
    assert.ok(claude.includes("   '/usr/share/glimmerly-light/hooks/glimmerly-hook' claude-code"));
    assert.ok(lines(prompt('windows', 'claude-code')).includes('   "C:\\Program Files\\Glimmerly Light\\resources\\hooks\\glimmerly-hook.exe" claude-code'));
    assert.ok(lines(prompt('linux', 'codex')).includes('     "/usr/share/glimmerly-light/hooks/glimmerly-hook",'));
    assert.ok(lines(prompt('linux', 'cursor-ide')).includes("     -d '{\"hook_event_name\":\"beforeSubmitPrompt\",\"conversation_id\":\"glimmerly-install-check\"}'"));
    assert.equal(prompt('linux', 'emacs'), prompt('linux', 'claude-code'), 'an unknown agent gets the first prompt');
  });

  await t.test('the test of every prompt ends the session it starts', () => {
    // The event that ends a session, by agent, as the program maps them.
    const ending = {
      'claude-code': 'SessionEnd', codex: 'SessionEnd', 'cursor-ide': 'sessionEnd', 'gemini-cli': 'SessionEnd',
      'copilot-cli': 'sessionEnd', opencode: 'session.error', 'qwen-code': 'SessionEnd',
    };
    const wsl = Object.fromEntries(AGENTS.filter((a) => a.forwarder).map((a) => [promptPath('windows', a.id, 'wsl'), a.id]));
    const files = [...PLATFORMS.flatMap((p) => AGENTS.map((a) => [promptPath(p, a.id), a.id])), ...Object.entries(wsl)];
    for (const [file, agent] of files) {
      const payloads = fs.readFileSync(path.join(pageDir, file), 'utf8').split('\n')
        .map((l) => /'(\{"hook_event_name"[^']*\})'/.exec(l)).filter(Boolean).map((m) => JSON.parse(m[1]));
      assert.equal(payloads.length, 2, file);
      for (const p of payloads) assert.equal(p.session_id || p.sessionId || p.conversation_id, 'glimmerly-install-check', file);
      assert.equal(payloads[1].hook_event_name, ending[agent], file);
    }
    assert.equal(files.length, 19);
  });

  await t.test('both platforms of an agent ask for the same hook events', () => {
    const events = (body) => lines(body).filter((l) => /^ {3}- [A-Za-z]+( with matcher .*)?$/.test(l));
    for (const agent of AGENTS) {
      const linux = events(templates[promptPath('linux', agent.id)]);
      assert.ok(linux.length >= 3 || agent.id === 'opencode', agent.id);
      assert.deepEqual(events(templates[promptPath('windows', agent.id)]), linux, agent.id);
    }
  });

  await t.test('the folder of the program\'s forwarder replaces the standard one', () => {
    for (const hookPath of [undefined, '', '/opt/glimmerly/glimmerly-hook', '/hooks/glimmerly-hook', '\\hooks\\glimmerly-hook.exe']) {
      assert.equal(prompt('linux', 'claude-code', hookPath), prompt('linux', 'claude-code'), String(hookPath));
    }
    const linux = lines(prompt('linux', 'codex', '/usr/local/share/glimmerly-light/hooks/glimmerly-hook'));
    assert.ok(linux.includes("   '/usr/local/share/glimmerly-light/hooks/glimmerly-hook' codex"));
    assert.ok(linux.includes('   /usr/local/share/glimmerly-light/integrations/codex/hooks.example.json'));
    assert.ok(linux.includes('     "/usr/local/share/glimmerly-light/hooks/glimmerly-hook",'));
    assert.ok(!linux.join('\n').includes('/usr/share/'));
    const windows = prompt('windows', 'claude-code', 'D:\\Tools\\Glimmerly Light\\resources\\hooks\\glimmerly-hook.exe');
    assert.ok(lines(windows).includes('   "D:\\Tools\\Glimmerly Light\\resources\\hooks\\glimmerly-hook.exe" claude-code'));
    assert.ok(lines(windows).includes('   D:\\Tools\\Glimmerly Light\\resources\\integrations\\claude-code\\settings.windows.example.json'));
    assert.ok(!windows.includes('C:\\Program Files'));
  });

  await t.test('spaces, the first hooks folder, the integrations marker', () => {
    const spaced = prompt('linux', 'cursor-ide', '/home/ann/My Apps/glimmerly light/hooks/glimmerly-hook');
    assert.ok(lines(spaced).includes("   '/home/ann/My Apps/glimmerly light/hooks/glimmerly-hook' cursor"));
    const nested = prompt('linux', 'cursor-ide', '/srv/a/hooks/b/hooks/glimmerly-hook');
    assert.ok(lines(nested).includes("   '/srv/a/hooks/glimmerly-hook' cursor"));
    const byIntegrations = prompt('linux', 'cursor-ide', '/opt/gl/integrations/cursor/glimmerly-hook');
    assert.ok(lines(byIntegrations).includes("   '/opt/gl/hooks/glimmerly-hook' cursor"));
    assert.equal(resourceFolder('C:/x\\hooks\\glimmerly-hook.exe'), 'C:/x');
    assert.equal(resourceFolder('C:\\hooks\\glimmerly-hook.exe'), 'C:');
  });

  await t.test('a single quote in the folder keeps the hook command a valid shell word', () => {
    const text = prompt('linux', 'claude-code', "/home/o'neil/share/glimmerly-light/hooks/glimmerly-hook");
    const line = lines(text).find((l) => l.endsWith(' claude-code') && l.trimStart().startsWith("'"));
    assert.equal(line, "   '/home/o'\\''neil/share/glimmerly-light/hooks/glimmerly-hook' claude-code");
    // The shell reads it back as one word naming the forwarder.
    const words = execFileSync('sh', ['-c', 'for w in ' + line.trim() + '; do printf "%s\\n" "$w"; done'], { encoding: 'utf8' });
    assert.equal(words, "/home/o'neil/share/glimmerly-light/hooks/glimmerly-hook\nclaude-code\n");
    assert.ok(lines(text).includes("   /home/o'neil/share/glimmerly-light/hooks/glimmerly-hook"), 'plain mentions are left as they are');
  });

  await t.test('no prompt until its template is read', () => {
    const model = { ...initialModel(), integrations: [] };
    assert.equal(installPrompt(model, 'codex'), null);
    const loading = promptLoaded(model, promptPath('linux', 'codex'), { state: 'loading' });
    assert.equal(installPrompt(loading, 'codex'), null);
    const failed = promptLoaded(model, promptPath('linux', 'codex'), { state: 'failed' });
    assert.equal(installPrompt(failed, 'codex'), null);
    const shown = onboardingView({ ...guide.show({ ...failed, status: readStatus(status()) }) }).install;
    assert.equal(shown.promptMissing, 'prompts/linux/codex.txt');
  });
});

test('copy label: shows for two seconds from the first copy, a failed write changes nothing', async () => {
  let model = withTemplates({ ...initialModel(), guideAgent: 'codex', integrations: [] });
  const timers = [];
  let clock = 0;
  const written = [];
  const deps = {
    getModel: () => model,
    update: (change) => { model = change(model); },
    writeText: async (text) => { written.push(text); },
    setTimeout: (fn, ms) => timers.push({ at: clock + ms, fn }),
  };
  const advance = (to) => {
    clock = to;
    for (const timer of timers.filter((x) => x.at <= to && !x.done)) { timer.done = true; timer.fn(); }
  };

  assert.equal(copyLabel(model), '复制 Prompt');
  assert.equal(await copyPrompt('codex', deps), true);
  assert.equal(written[0], installPrompt(model, 'codex'));
  assert.ok(written[0].startsWith('# Codex Hooks Install Prompt\n'));
  assert.equal(copyLabel(model), '已复制');
  advance(1000);
  await copyPrompt('codex', deps);
  advance(1999);
  assert.equal(copyLabel(model), '已复制');
  advance(2000);
  assert.equal(copyLabel(model), '复制 Prompt', 'the second copy does not extend the label');
  advance(3000);
  assert.equal(copyLabel(model), '复制 Prompt');

  await copyPrompt('codex', deps);
  model = guide.backToChoose(model);
  assert.equal(model.copiedAgent, null, 'going back clears the label at once');

  model = { ...model, guideAgent: 'codex' };
  const failing = { ...deps, writeText: async () => { throw new Error('denied'); } };
  assert.equal(await copyPrompt('codex', failing), false);
  assert.equal(copyLabel(model), '复制 Prompt');
  const unread = { ...deps, getModel: () => ({ ...model, prompts: {} }) };
  assert.equal(await copyPrompt('codex', unread), false, 'nothing to copy before the template is read');
  assert.equal(copyLabel(model), '复制 Prompt');
});

test('update state changes', () => {
  const r = updateReducer;
  let s = { state: 'idle' };
  s = r(s, { type: 'checking' });
  assert.deepEqual(s, { state: 'checking' });
  s = r(s, { type: 'available', currentVersion: '0.1.11', version: '0.2.0' });
  assert.deepEqual(s, { state: 'available', currentVersion: '0.1.11', version: '0.2.0' });
  s = r(s, { type: 'downloading' });
  assert.equal(s.progress, 0);
  s = r(s, { type: 'progress', downloaded: 333, total: 1000 });
  assert.equal(s.progress, 33);
  assert.equal(r(s, { type: 'progress', downloaded: 2000, total: 1000 }).progress, 100);
  assert.ok(!('progress' in r(s, { type: 'progress', downloaded: 10, total: null })));
  s = r(s, { type: 'ready' });
  assert.deepEqual(s, { state: 'ready', currentVersion: '0.1.11', version: '0.2.0', progress: 100 });
  s = r(s, { type: 'error', error: 'boom' });
  assert.equal(s.state, 'error');
  assert.equal(s.version, '0.2.0');
  assert.deepEqual(r(s, { type: 'checking' }).error, undefined);
  assert.deepEqual(r(s, { type: 'up-to-date' }), { state: 'up-to-date' });

  // Worded by the program's code; a text without one is shown as it is.
  const coded = (message, code) => Object.assign(new Error(message), { code });
  const translations = [
    [coded('Could not fetch a valid release JSON from the remote: missing `version`', 'update_manifest_invalid'), '无法获取有效的更新信息'],
    [coded('Update restart failed: gone', 'update_restart_failed'), '更新后重启失败'],
    [{ message: 'Update restart failed: gone', code: 'update_restart_failed' }, '更新后重启失败'],
    [coded('The update is signed with another key', ''), 'The update is signed with another key'],
    [coded('toString', 'toString'), 'toString'],
    ['Could not fetch a valid release JSON from the remote', 'Could not fetch a valid release JSON from the remote'],
    [null, ''],
  ];
  for (const [failure, shown] of translations) assert.equal(translateUpdateError(failure), shown, JSON.stringify(failure));
  assert.deepEqual(updateVersions({ state: 'up-to-date' }, '1.2.3'), { current: '1.2.3', latest: '1.2.3' });
  assert.deepEqual(updateVersions({ state: 'up-to-date' }, ''), { current: NO_VERSION, latest: NO_VERSION });
  assert.deepEqual(updateVersions({ state: 'available', currentVersion: '0.1.11', version: '0.2.0' }, '1.2.3'), { current: '0.1.11', latest: '0.2.0' });
  assert.deepEqual(updateTopButton({ state: 'downloading' }), { label: '下载中', tone: 'amber', disabled: true });
  assert.deepEqual(updateCheckButton({ state: 'downloading' }), { label: '检查', disabled: true });
  assert.deepEqual(updateCheckButton({ state: 'checking' }), { label: '检查中', disabled: true });
  assert.equal(updateTopButton({ state: 'error' }), null);
});

test('view state: a round trip brings back the guide, unsaved edits and the update panel', () => {
  const read = readStatus;
  let left = applyInitialStatus(initialModel(), read(status())).model;
  left = guide.show(left);
  left = setStateAnimation(left, 'waiting', { type: 'solid', lights: frame(1, 1, 0) });
  left = {
    ...left,
    editorError: 'interval must be between 100 and 60000 ms',
    update: { state: 'available', currentVersion: '0.1.11', version: '0.2.0' },
    pendingUpdate: { currentVersion: '0.1.11', version: '0.2.0' },
    updateCheckedAt: 1765880000000,
  };
  // As the program carries it: JSON text.
  const record = JSON.parse(JSON.stringify(captureViewState(left, { scroll: { x: 0, y: 320 }, focus: 'toggle-lamp|waiting||red|' })));
  const back = restoreViewState(initialModel(), record);
  const kept = (m) => [m.guideAgent, m.stage, m.forcedOpen, m.dismissed, m.working, m.dirty, m.editorError, m.update, m.pendingUpdate, m.updateCheckedAt];
  assert.deepEqual(kept(back), kept(left));
  assert.deepEqual(back.restoredView, { scroll: { x: 0, y: 320 }, focus: 'toggle-lamp|waiting||red|' });

  // The live status of the new start wins; the edits stay unsaved over it.
  const started = applyInitialStatus(back, read(status({ state: 'working', message: 'Codex 正在工作' }))).model;
  assert.equal(started.status.message, 'Codex 正在工作');
  assert.deepEqual(started.working.animations.waiting.lights, frame(1, 1, 0));
  assert.equal(guideStep(started), 2);
  assert.equal(onboardingView(started).install.label, 'Codex');

  // Nothing unsaved: the new start loads the program's configuration.
  assert.equal(captureViewState(applyInitialStatus(initialModel(), read(status())).model).editor, null);
});

test('view state: a record that is not what the page wrote is ignored', () => {
  const clean = initialModel();
  const garbage = [
    null, 'state', 42, [], {},
    { version: 2, guide: { agent: 'codex', stage: 'install', forcedOpen: true } },
    { version: 1, guide: 'install', editor: { working: { animations: 'none' } }, update: 'ready', scroll: { x: 'a', y: 1 }, focus: 7 },
    { version: 1, guide: { agent: 'vim', stage: 'install', forcedOpen: 'yes', dismissed: 1 }, editor: { working: 5 } },
    { version: 1, guide: { stage: 'somewhere' }, update: { state: 'downloading', version: '9.9.9', progress: 40 } },
    { version: 1, update: { state: 'available', version: '9.9.9' }, pendingUpdate: 'x', updateCheckedAt: 'yesterday' },
    { version: 1, scroll: { x: Infinity, y: 0 }, focus: 'x'.repeat(500) },
  ];
  for (const record of garbage) assert.deepEqual(restoreViewState(clean, record), clean, JSON.stringify(record));
  // Parts that are sound come back though others are not.
  const partly = restoreViewState(clean, { version: 1, guide: { agent: 'cursor-ide', stage: 'finish' }, editor: 'lost' });
  assert.deepEqual([partly.guideAgent, partly.stage, partly.dirty], ['cursor-ide', 'finish', false]);
  const lamps = restoreViewState(clean, { version: 1, editor: { working: { animations: { idle: { type: 'solid', lights: { red: 7 } }, party: {} } } } });
  assert.deepEqual(lamps.working, { protocolVersion: 1, animations: { idle: { type: 'solid', lights: frame(0, 0, 0) } } });
});

test('the first automatic update check after a restore waits for the rest of its interval', () => {
  const now = 1765880000000;
  const hour = 60 * 60 * 1000;
  const cases = [[null, 0], [now - hour, 11 * hour], [now - 13 * hour, 0], [now - 12 * hour, 0], [now + hour, 0]];
  for (const [checkedAt, delay] of cases) assert.equal(firstUpdateCheckDelay(checkedAt, now), delay, String(checkedAt));
});

test('preview mode answers locally', async () => {
  const failing = createPreviewBackend({ fetch: async () => { throw new TypeError('Failed to fetch'); }, now: () => 1765880000000, defaults: Promise.resolve(defaults()) });
  const { sessions, ...synthetic } = await failing.invoke('get_status');
  // The light shows the followed agent's (Codex's) session.
  assert.deepEqual(synthetic, {
    version: 1,
    activeAgent: 'codex',
    state: 'working',
    message: 'Codex 正在思考',
    updatedAt: '1765880000000',
    serviceUrl: 'http://127.0.0.1:3218',
    serial: { connected: false, path: null, deviceId: null, boardType: null, firmwareVersion: null, error: 'browser preview' },
    config: {
      activeAgent: 'codex', followAllAgents: false, acceptContainerHost: false, guideSkipped: false,
      trayIconFollowsLight: false, notifications: { waiting: false, error: false, completed: false }, deviceAnimationConfig: defaults(),
      serialDevices: { allowList: [], activeDeviceId: null, devices: {} }, mqtt: null,
    },
    mqtt: null,
  });
  // Sample sessions that the page reads whole: the followed one first, driving
  // the light unless a manual state holds it.
  const read = (answer) => readSessions(answer.sessions);
  const shown = sessionsView({ now: 1765880000000, status: { ...readStatus(synthetic), sessions: read({ sessions }) } });
  assert.ok(shown.rows.length >= 3 && shown.clearEnabled && shown.rows.every((r) => r.age !== ''));
  assert.deepEqual(shown.rows.map((r) => [r.agent, r.driving, r.followed]), [['codex', true, true], ['claude-code', false, false], ['gemini-cli', false, false]]);
  assert.ok(read(await failing.invoke('set_manual_state', { state: 'error' })).every((s) => !s.drivesLight));
  // A running session goes only with force; a finished one without.
  await assert.rejects(failing.invoke('dismiss_session', { agent: 'claude-code', sessionId: 'preview-1' }));
  assert.equal(read(await failing.invoke('dismiss_session', { agent: 'claude-code', sessionId: 'preview-1', force: true })).length, 2);
  assert.equal(read(await failing.invoke('dismiss_session', { agent: 'gemini-cli', sessionId: '' })).length, 1);
  assert.ok(read(await failing.invoke('clear_finished_sessions', {})).every((s) => !isFinished(s)));
  assert.equal((await failing.invoke('set_guide_skipped', { skipped: true })).config.guideSkipped, true);
  assert.equal(previewServiceUrl({ location: { search: '?servicePort=3219' }, URLSearchParams }), '/service/3219');
  assert.equal(previewServiceUrl({ location: { search: '?servicePort=70000' }, URLSearchParams }), '/service/3218');
  assert.equal((await failing.invoke('set_follow_all_agents', { follow: true })).config.followAllAgents, true);
  assert.equal((await failing.invoke('get_status')).config.followAllAgents, true, 'the preview keeps it');
  await failing.invoke('set_follow_all_agents', { follow: false });
  assert.equal((await failing.invoke('set_accept_container_host', { accept: true })).config.acceptContainerHost, true);
  assert.equal((await failing.invoke('get_status')).config.acceptContainerHost, true, 'the preview keeps it');
  assert.equal((await failing.invoke('set_tray_icon_follows_light', { follows: true })).config.trayIconFollowsLight, true);
  await failing.invoke('set_notifications', { waiting: true, error: false, completed: true });
  assert.deepEqual((await failing.invoke('get_status')).config.notifications, { waiting: true, error: false, completed: true }, 'the preview keeps them');
  assert.equal((await failing.invoke('set_active_agent', { agent: 'cursor-ide' })).message, 'cursor-ide idle');
  await failing.invoke('set_active_agent', { agent: 'codex' });
  const manual = await failing.invoke('set_manual_state', { state: 'working' });
  assert.equal(manual.activeAgent, 'codex');
  assert.equal(manual.state, 'working');
  assert.deepEqual(await failing.invoke('list_usb_devices'), []);
  const integrations = await failing.invoke('get_runtime_integrations');
  assert.deepEqual(integrations.map((r) => [r.agent, r.status, r.configPath]),
    [['claude-code', 'needsSetup', '~/.claude/settings.json'], ['codex', 'configured', '~/.codex/config.toml'], ['cursor-ide', 'needsSetup', '~/.cursor/hooks.json'],
      ['gemini-cli', 'needsSetup', '~/.gemini/settings.json'], ['copilot-cli', 'needsSetup', '~/.copilot/hooks'],
      ['opencode', 'needsSetup', '~/.config/opencode/plugins/glimmerly-light.js'], ['qwen-code', 'needsSetup', '~/.qwen/settings.json']]);
  assert.equal(integrations[1].message, 'Hook command found in config');
  await assert.rejects(failing.invoke('delete_everything', {}), (e) => e === 'Unsupported browser preview command: delete_everything');

  const saved = { protocolVersion: 1, animations: { idle: { type: 'solid', lights: frame(0, 0, 1) } } };
  const answer = await failing.invoke('save_animation_config', { config: saved });
  assert.deepEqual(answer.config.deviceAnimationConfig, saved);
  assert.deepEqual((await failing.invoke('set_manual_state', { state: 'error' })).config.deviceAnimationConfig, saved,
    'the saved configuration becomes the preview configuration');

  const live = status({ state: 'working', message: 'from the service' });
  const reachable = createPreviewBackend({ fetch: async (url) => ({ ok: url === 'http://127.0.0.1:3218/state', status: 200, json: async () => live }) });
  assert.equal((await reachable.invoke('get_status')).message, 'from the service');
  assert.equal((await reachable.invoke('reset_animation_config')).message, 'from the service');
  const forbidden = createPreviewBackend({ fetch: async () => ({ ok: false, status: 403, json: async () => ({ error: 'forbidden' }) }) });
  assert.equal((await forbidden.invoke('get_status')).message, 'Codex 正在思考', 'its own sample status');
  assert.deepEqual((await forbidden.invoke('get_status')).config.deviceAnimationConfig, { protocolVersion: 1, animations: {} },
    'without the defaults file the preview shows dark lamps');
});

// The guide for agents that run elsewhere: WSL (beside Windows), containers, SSH hosts.
test('guide places: WSL prompts, containers and SSH hosts', async (t) => {
  const read = (file) => fs.readFileSync(path.join(pageDir, file), 'utf8');
  const placeTemplates = {};
  for (const agent of AGENTS.filter((a) => a.forwarder)) {
    const file = promptPath('windows', agent.id, 'wsl');
    placeTemplates[file] = read(file);
  }
  for (const agent of AGENTS) placeTemplates[promptPath('linux', agent.id)] = read(promptPath('linux', agent.id));
  const model = (platform, place, agent, { port = 3218, hookPath, integrations = [] } = {}) => {
    const prompts = {};
    for (const [file, body] of Object.entries(placeTemplates)) prompts[file] = { state: 'ready', text: body };
    const records = hookPath === undefined ? integrations : [record(agent, false, { hookPath }), ...integrations];
    const base = { ...initialModel({ platform }), integrations: records, prompts, guideAgent: agent, stage: 'install', forcedOpen: true,
      status: readStatus(status({ serviceUrl: 'http://127.0.0.1:' + port })) };
    return guide.place(base, place);
  };
  const prompt = (...args) => installPrompt(model(...args), args[2]);
  const words = (line) => execFileSync('sh', ['-c', 'set -- ' + line.trim() + '; for w; do printf "%s\\n" "$w"; done'], { encoding: 'utf8' }).split('\n').slice(0, -1);
  const standard = '/mnt/c/Program Files/Glimmerly Light/resources/hooks/glimmerly-hook.exe';

  await t.test('where each agent can be set up', () => {
    assert.deepEqual(guidePlaces('windows', 'claude-code'), ['local', 'wsl', 'container', 'ssh']);
    assert.deepEqual(guidePlaces('linux', 'qwen-code'), ['local', 'container', 'ssh'], 'WSL only beside Windows');
    assert.deepEqual(guidePlaces('windows', 'cursor-ide'), ['local']);
    assert.deepEqual(guidePlaces('windows', 'opencode'), ['local']);
    assert.equal(model('linux', 'wsl', 'codex').guidePlace, 'local', 'a place the platform lacks is not taken');
    assert.equal(guide.choose(model('windows', 'wsl', 'codex')).guidePlace, 'local', 'a new agent starts on this machine');
  });

  await t.test('WSL prompts write the Windows forwarder as /mnt/c/..., quoted', () => {
    for (const agent of AGENTS.filter((a) => a.forwarder)) {
      const text = prompt('windows', 'wsl', agent.id);
      assert.ok(text !== null, agent.id);
      assert.ok(!/[A-Za-z]:\\|\\[A-Za-z]/.test(text), agent.id + ': a backslash path');
      assert.ok(!text.includes('{{'), agent.id);
      assert.ok(!text.includes('WSLENV'), agent.id + ': WSLENV while the port is the default');
      // Every command that runs the forwarder quotes its path.
      const commands = text.split('\n').filter((l) => l.includes('glimmerly-hook.exe') && !/^ {3}\/mnt\//.test(l) && !/^\/mnt\//.test(l));
      assert.ok(commands.length >= 2, agent.id);
      for (const line of commands) assert.ok(line.includes("'" + standard + "'") || line.includes('"' + standard + '"'), agent.id + ': ' + line);
      const hookLine = text.split('\n').find((l) => l.startsWith("   '" + standard + "' " + agent.forwarder.argument));
      assert.ok(hookLine, agent.id);
      assert.deepEqual(words(hookLine).slice(0, 2), [standard, agent.forwarder.argument], agent.id + ': one shell word for the path');
    }
  });

  await t.test('another install folder and another port', () => {
    const text = prompt('windows', 'wsl', 'claude-code', { port: 4321, hookPath: 'D:\\Tools\\GL 测试\\resources\\hooks\\glimmerly-hook.exe' });
    const forwarder = '/mnt/d/Tools/GL 测试/resources/hooks/glimmerly-hook.exe';
    assert.ok(!text.includes('/mnt/c/'));
    const line = text.split('\n').find((l) => l.includes('WSLENV='));
    assert.equal(line, "   CLAUDE_TRAFFIC_LIGHT_URL=http://127.0.0.1:4321/hooks/claude-code WSLENV=CLAUDE_TRAFFIC_LIGHT_URL/u '" + forwarder + "' claude-code");
    // The shell takes the two assignments and runs the forwarder with them.
    const env = execFileSync('sh', ['-c', line.trim().replace("'" + forwarder + "' claude-code", 'env')], { encoding: 'utf8' });
    assert.ok(env.includes('CLAUDE_TRAFFIC_LIGHT_URL=http://127.0.0.1:4321/hooks/claude-code\n'));
    assert.ok(env.includes('WSLENV=CLAUDE_TRAFFIC_LIGHT_URL/u\n'));
    const codex = prompt('windows', 'wsl', 'codex', { port: 4321 });
    assert.ok(codex.includes('CODEX_TRAFFIC_LIGHT_URL=http://127.0.0.1:4321/hooks/codex WSLENV=CODEX_TRAFFIC_LIGHT_URL/u '));
  });

  await t.test('containers: the user\'s steps apart from the agent\'s Linux prompt', () => {
    const desktop = model('linux', 'container', 'gemini-cli', { hookPath: '/opt/gl/hooks/glimmerly-hook', port: 4000 });
    const view = onboardingView({ ...desktop, status: { ...desktop.status, config: { ...desktop.status.config, acceptContainerHost: true } } }).install;
    const commands = view.steps.flatMap((st) => st.commands.map((c) => c.text));
    assert.deepEqual(view.instructions, [], 'numbered steps of the user take their place');
    assert.ok(commands.includes("mkdir -p glimmerly-light && cp -r '/opt/gl/hooks' '/opt/gl/integrations' glimmerly-light/"));
    assert.ok(commands.includes('COPY glimmerly-light /usr/local/share/glimmerly-light'));
    assert.ok(commands.includes('ENV GEMINI_TRAFFIC_LIGHT_URL=http://host.docker.internal:4000/hooks/gemini-cli'));
    const text = view.prompt;
    assert.ok(text.startsWith('# Gemini CLI Hooks Install Prompt\n'), 'the agent gets its own prompt');
    assert.ok(text.includes("   /usr/local/share/glimmerly-light/hooks/glimmerly-hook gemini-cli\n"));
    assert.ok(text.includes('http://host.docker.internal:4000/hooks/gemini-cli'));
    assert.ok(!text.includes('{{') && !text.includes('/opt/gl'));
    // Docker Engine with host networking at the standard port needs no address.
    const engine = placeSteps('container', 'codex', { linuxResources: '/usr/share/glimmerly-light' }).flatMap((st) => st.commands);
    assert.ok(!engine.some((c) => c.startsWith('ENV ')));
    assert.deepEqual(placeSteps('container', 'cursor-ide', { linuxResources: '/x' }), [], 'Cursor IDE runs no forwarder');
  });

  // The steps run as written, with ssh and scp standing in for a host in a
  // temporary HOME: the folder exists before the copy, the port reaches the
  // forwarder, and the check starts and ends its session.
  await t.test('SSH: the steps work as written on a fresh host', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerly-ssh-'));
    try {
      const home = path.join(dir, 'home');
      const bin = path.join(dir, 'bin');
      const resources = path.join(dir, "o'neil share");
      for (const d of [home, bin, path.join(resources, 'hooks'), path.join(resources, 'integrations/claude-code')]) fs.mkdirSync(d, { recursive: true });
      // The "forwarder" notes its arguments, input and URL.
      fs.writeFileSync(path.join(resources, 'hooks/glimmerly-hook'),
        '#!/bin/sh\nprintf "%s|%s|%s\\n" "$*" "$(cat)" "$CLAUDE_TRAFFIC_LIGHT_URL" >> "$HOME/calls"\n', { mode: 0o755 });
      fs.writeFileSync(path.join(bin, 'ssh'), '#!/bin/sh\nshift\ncd "$HOME" && sh -c "$*"\n', { mode: 0o755 });
      // scp -r SOURCES... host:DEST into HOME, failing as scp does when DEST's folder is missing.
      fs.writeFileSync(path.join(bin, 'scp'), '#!/bin/sh\nshift\nfor last; do :; done\ndest="$HOME/${last#*:}"\n' +
        '[ -d "$dest" ] || { echo "scp: dest open: No such file or directory" >&2; exit 1; }\n' +
        'while [ $# -gt 1 ]; do cp -r "$1" "$dest"; shift; done\n', { mode: 0o755 });
      const run = (command) => execFileSync('sh', ['-c', command], { env: { PATH: bin + ':/usr/bin:/bin', HOME: home }, cwd: home, encoding: 'utf8' });

      const steps = placeSteps('ssh', 'claude-code', { linuxResources: resources, port: 4321 });
      const commands = steps.flatMap((st) => st.commands);
      assert.ok(commands.includes('Host build-box\n  RemoteForward 4321 127.0.0.1:4321'));
      assert.ok(steps[0].warning.includes('每个用户'));
      const copy = commands.filter((c) => /^(ssh|scp) /.test(c) && !c.startsWith('ssh -R'));
      assert.equal(copy.length, 2);
      for (const c of copy) run(c);
      assert.ok(fs.existsSync(path.join(home, '.local/share/glimmerly-light/hooks/glimmerly-hook')));
      assert.ok(fs.existsSync(path.join(home, '.local/share/glimmerly-light/integrations/claude-code')));
      run(commands.find((c) => c.includes('>> ~/.profile')));
      for (const c of commands.filter((x) => x.includes('glimmerly-install-check'))) assert.match(run('. ./.profile; ' + c), /exit 0/);
      assert.deepEqual(fs.readFileSync(path.join(home, 'calls'), 'utf8').trim().split('\n'), [
        'claude-code|{"hook_event_name":"UserPromptSubmit","session_id":"glimmerly-install-check"}|http://127.0.0.1:4321/hooks/claude-code',
        'claude-code|{"hook_event_name":"SessionEnd","session_id":"glimmerly-install-check"}|http://127.0.0.1:4321/hooks/claude-code',
      ]);
      // The agent's prompt names the forwarder so that the shell finds it in any HOME.
      const text = prompt('linux', 'ssh', 'claude-code', { port: 4321 });
      assert.ok(text.includes('   "$HOME/.local/share/glimmerly-light/hooks/glimmerly-hook" claude-code\n'));
      assert.ok(text.includes('curl -s -X POST http://127.0.0.1:4321/hooks/claude-code'));
      // At the standard port the forwarder's own address is right.
      assert.ok(!placeSteps('ssh', 'claude-code', { linuxResources: resources }).flatMap((st) => st.commands).some((c) => c.includes('3218/hooks')));
      // Copilot CLI names its event on the command line.
      assert.ok(placeSteps('ssh', 'copilot-cli', { linuxResources: resources }).at(-3).commands[1].endsWith(' copilot-cli sessionEnd; echo "exit $?"'));
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  await t.test('WSL rows: apart from this machine\'s, labelled by their distribution', () => {
    const integrations = readIntegrations([
      record('claude-code', false), record('claude-code', true, { wslDistro: 'Ubuntu', configPath: '~/.claude/settings.json' }),
      record('codex', false, { wslDistro: 7 }),
    ]);
    assert.deepEqual(integrations.map((r) => r.wslDistro), [null, 'Ubuntu', null]);
    assert.equal(recordFor(integrations, 'claude-code').configured, false, "this machine's row");
    assert.equal(recordFor(integrations, 'claude-code', 'Ubuntu').configured, true);
    assert.equal(integrationRowLabel(integrations[1]), 'Claude Code in WSL: Ubuntu');
    const view = onboardingView(model('windows', 'wsl', 'claude-code', { integrations })).install;
    assert.deepEqual(view.wslRows, [{ label: 'Claude Code in WSL: Ubuntu', status: '已配置', kind: 'configured', configPath: '~/.claude/settings.json' }]);
    assert.deepEqual(view.places.map((p) => [p.place, p.active]), [['local', false], ['wsl', true], ['container', false], ['ssh', false]]);
    const advanced = advancedView({ integrations, status: readStatus(status()) });
    assert.deepEqual(advanced.wslRows.map((r) => r.label), ['Claude Code in WSL: Ubuntu']);
    assert.equal(advanced.acceptContainerHost, false);
  });
});

test('the install step asks for its template only while it is on screen', () => {
  const base = { ...initialModel({ platform: 'windows' }), integrations: [record('codex', false)] };
  const open = guide.open(base, 'codex');
  assert.equal(wantedPrompt(open), promptPath('windows', 'codex'));
  assert.equal(wantedPrompt(guide.open(base, 'codex', 'ssh')), promptPath('windows', 'codex', 'ssh'));
  for (const m of [base, guide.next(open), guide.enter(open)]) assert.equal(wantedPrompt(m), null);
});

// A window whose frames and timers run when the test says.
function fakeWindow() {
  const pending = [];
  const run = () => { for (const f of pending.splice(0)) f(); };
  return { requestAnimationFrame: (f) => pending.push(f), setTimeout: (f) => pending.push(f), run };
}

test('store: a change is drawn at once, a burst of statuses once on the next frame, the drawing\'s own changes never', () => {
  const win = fakeWindow();
  let draws = 0;
  const store = createStore(win, { n: 0 }, () => { draws += 1; });
  const add = (m) => ({ n: m.n + 1 });
  store.update(add);
  store.update((m) => m);
  assert.deepEqual([store.get().n, draws], [1, 1], 'an unchanged model is not drawn');

  for (let i = 0; i < 3; i++) store.update(add, DRAW_ON_FRAME);
  assert.deepEqual([store.get().n, draws], [4, 1]);
  win.run();
  assert.equal(draws, 2, 'the frame and the timer draw once between them');

  // A change drawn at once takes the place of the frame's draw.
  store.update(add, DRAW_ON_FRAME);
  store.update(add);
  win.run();
  assert.equal(draws, 3);

  store.update(add, UNDRAWN);
  win.run();
  assert.deepEqual([store.get().n, draws], [7, 3]);
});
