// The drawn page in Chromium, talking to a stand-in for the program.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, launchBrowser, openPage, startPreview, screenshot, overflowing, overlapping } = require('./browser_support');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

const connected = (path, deviceId) => ({ connected: true, path, deviceId, boardType: 'esp32', firmwareVersion: '2.1.0', error: null });
const device = (path, hardwareId, extra = {}) => ({
  path, manufacturer: 'Espressif', vendorId: '303a', productId: '1001', boardType: 'esp32c3', compatible: true, installed: true,
  allowed: false, hardwareId, displayName: 'Lumora Light ' + hardwareId, firmwareVersion: '2.1.0', ...extra,
});

// A live session as the program lists it, changed `seconds` ago.
const session = (agent, sessionId, state, project, message, seconds, drivesLight = false) => ({
  agent, sessionId, state, message, project, updatedAt: new Date(Date.now() - seconds * 1000).toISOString().replace('Z', '+00:00'), drivesLight,
});
// Twelve sessions in urgency order, with the long texts agents do send.
const manySessions = [
  session('claude-code', 'a1', 'waiting', 'glimmerly-light', 'Claude Code 需要你确认：rm -rf build && cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMMERLY_SANITIZE=address', 25, true),
  session('cursor-ide', 'c1', 'waiting', 'customer-analytics-platform-monorepo-with-a-rather-long-folder-name', 'Cursor IDE 正在等待', 70),
  session('codex', 'x1', 'error', 'api-gateway', 'Codex 报告错误：stream disconnected before completion: /home/developer/projects/api-gateway/src/handlers/very/deeply/nested/module.rs', 400),
  session('qwen-code', 'q1', 'error', '数据看板', 'Qwen Code 报告错误', 3 * 60),
  session('codex', 'x2', 'working', 'billing', 'Codex 正在思考', 5),
  session('opencode', 'o1', 'working', 'docs-site', 'OpenCode 正在工作', 12 * 60),
  session('gemini-cli', 'g1', 'working', null, 'Gemini CLI 正在工作', 50 * 60),
  session('copilot-cli', 'p1', 'working', 'infra', 'GitHub Copilot CLI 正在工作', 2 * 3600),
  session('claude-code', 'a2', 'completed', 'mobile-app', 'Claude Code 已完成最新回复', 3 * 3600),
  session('aider', 's1', 'completed', 'scripts', 'aider finished', 5 * 3600),
  session('codex', '', 'completed', null, 'Codex 已完成最新回复', 11 * 3600),
  session('cursor-ide', 'c2', 'idle', 'playground', '', 30 * 3600),
];

const pushStatus = (page, change) => page.evaluate((source) => {
  // eslint-disable-next-line no-new-func
  window.__bridge.push(new Function('s', 'return (' + source + ')(s)'));
}, change.toString());
const count = (page, command) => page.evaluate((c) => window.__bridge.count(c), command);
const textOf = (page, selector) => page.locator(selector).first().textContent();
const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 5000 });
// The panels past the first paint are built when the page is idle.
const allBuilt = (page) => until(page, () => performance.getEntriesByName('glimmerly-page-built').length === 1);
const ALL_PANELS = ['Runtime', 'USB 设备', '桌面提醒', '高级', '会话', '手动测试', '实时预览', '更新', '可视化灯光配置', 'MQTT / Home Assistant', 'MQTT 连接'];

test('loading: "加载中" until the status arrives, then the status view', async () => {
  const page = await openPage(browser, { bridge: { configured: ['codex'], holdStatus: true } });
  await page.waitForTimeout(100);
  assert.equal(await textOf(page, '#app'), '加载中');
  await page.evaluate(() => window.__bridge.releaseStatus());
  await page.waitForSelector('.topbar');
  assert.equal(await textOf(page, '.brand-title'), 'Glimmerly Light');
  assert.equal(await textOf(page, '.topbar-message'), 'Claude Code 空闲');
  assert.equal(await textOf(page, '.state-pill'), '空闲');
  assert.equal(await textOf(page, '.serial-value'), '未连接');
  await allBuilt(page);
  assert.deepEqual(await page.locator('.panel-header h2').allTextContents(), ALL_PANELS);
  assert.deepEqual(page.errors, []);
});

// Idle time the test hands out: the page's requestIdleCallback queues here
// until `giveIdle` runs it.
const heldIdle = () => {
  window.__idle = [];
  window.requestIdleCallback = (callback) => window.__idle.push(callback);
  window.__giveIdle = () => { for (const callback of window.__idle.splice(0)) callback({ didTimeout: false, timeRemaining: () => 50 }); };
};
const headers = (page) => page.locator('.panel-header h2').allTextContents();
// Two frames after the status is drawn: what the first paint held.
const firstPaint = async (page) => {
  await page.waitForSelector('.topbar');
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
};

test('first paint: the state and the sessions only; the other panels when idle, or at once when first used', async (t) => {
  const requested = [];
  const page = await openPage(browser, {
    bridge: { configured: ['codex'], serial: connected('/dev/ttyUSB0', 'lumora-a'), devices: [device('/dev/ttyUSB0', 'lumora-a')] },
    beforeBridge: heldIdle,
    onRequest: (request) => requested.push(request.url()),
  });
  await firstPaint(page);
  assert.deepEqual(await headers(page), ['Runtime', '会话']);
  assert.equal(await page.locator('.topbar .state-pill').count(), 1);
  // Nothing from the network and no file the program's build does not embed.
  const origin = new URL(page.url()).origin;
  for (const url of requested) {
    const { origin: from, pathname } = new URL(url);
    assert.equal(from, origin, url);
    assert.ok(fs.statSync(path.join(root, 'page', decodeURIComponent(pathname))).isFile(), url + ' is not a page file');
  }
  const firstHtml = await page.evaluate(() => document.querySelector('.panel-sessions').outerHTML);
  await page.evaluate(() => window.__giveIdle());
  await allBuilt(page);
  assert.deepEqual(await headers(page), ALL_PANELS);
  assert.equal(await page.evaluate(() => document.querySelector('.panel-sessions').outerHTML), firstHtml, 'a first panel is left as it was');
  assert.equal(await page.locator('.device-row').count(), 1, 'the scan at start shows in the built panel');
  assert.deepEqual(page.errors, []);

  // Before any idle time: what the user or the program reaches for is built at once.
  const early = [
    ['a click (the guide opening)', '.onboarding-layer', async (p) => { await p.click('.panel-runtime [data-action=show-guide]'); }],
    ['a wheel over the page', '.panel-editor', async (p) => { await p.mouse.move(600, 400); await p.mouse.wheel(0, 200); }],
    ['a key', '.panel-mqtt', async (p) => { await p.keyboard.press('Tab'); }],
    ['a new serial path (the devices panel scans)', '.panel-usb', (p) => pushStatus(p, (s) => ({ ...s, serial: { ...s.serial, path: '/dev/ttyUSB1' } }))],
  ];
  for (const [name, selector, use] of early) {
    await t.test(name, async () => {
      const p = await openPage(browser, { bridge: { configured: ['codex'], serial: connected('/dev/ttyUSB0', 'lumora-a') }, beforeBridge: heldIdle });
      await firstPaint(p);
      assert.equal(await p.locator(selector).count(), 0);
      await use(p);
      await p.waitForSelector(selector, { timeout: 2000 });
      assert.equal(await p.evaluate(() => window.__idle.length), 1, 'no idle time was given');
      assert.deepEqual(p.errors, []);
      await p.context().close();
    });
  }

  // A webview without requestIdleCallback builds them shortly after the first paint.
  await t.test('without requestIdleCallback', async () => {
    const p = await openPage(browser, { bridge: { configured: ['codex'] }, beforeBridge: () => { delete window.requestIdleCallback; } });
    await allBuilt(p);
    assert.deepEqual(await headers(p), ALL_PANELS);
    await p.context().close();
  });
});

test('USB lights: listed with model and ids; enable, lamp colours and flash go to the program', async () => {
  const light = (id, name, vendorId, productId, extra = {}) => ({
    id, model: 'x', name, vendorId, productId, error: null, enabled: true,
    colours: { red: '#ff0000', yellow: '#ffbf00', green: '#00ff00' }, ...extra,
  });
  const page = await openPage(browser, {
    bridge: {
      configured: ['codex'],
      usbLights: [light('27b8:01ed:B1', 'blink(1)', '27b8', '01ed'),
        light('04d8:f372', 'Luxafor Flag', '04d8', 'f372', { error: 'could not open the light' })],
    },
  });
  await page.waitForSelector('.usb-light-row');
  const rows = page.locator('.usb-light-row');
  assert.equal(await rows.count(), 2);
  assert.equal(await rows.nth(0).locator('.device-name').textContent(), 'blink(1)');
  assert.equal(await rows.nth(0).locator('.device-path').textContent(), '27b8:01ed');
  assert.equal(await rows.nth(1).locator('.usb-light-error').textContent(), 'could not open the light');
  assert.equal(await rows.nth(1).locator('[data-action=usb-light-flash]').isDisabled(), true);

  await rows.nth(0).locator('[data-action=usb-light-flash]').click();
  await until(page, () => window.__bridge.count('flash_usb_light') === 1);

  await rows.nth(0).locator('[data-action=usb-light-enabled]').uncheck();
  await until(page, () => window.__bridge.count('set_usb_light_enabled') === 1);
  await until(page, () => document.querySelector('.usb-light-row [data-action=usb-light-enabled]').checked === false);

  await rows.nth(0).locator('[data-action=usb-light-colour][data-lamp=yellow]').fill('#ffa000');
  await until(page, () => window.__bridge.count('set_usb_light_colours') === 1);
  const calls = await page.evaluate(() => window.__bridge.calls.filter((c) => c.command.includes('usb_light') && c.command !== 'list_usb_lights').map((c) => [c.command, c.args]));
  assert.deepEqual(calls, [
    ['flash_usb_light', { lightId: '27b8:01ed:B1' }],
    ['set_usb_light_enabled', { lightId: '27b8:01ed:B1', enabled: false }],
    ['set_usb_light_colours', { lightId: '27b8:01ed:B1', colours: { red: '#ff0000', yellow: '#ffa000', green: '#00ff00' } }],
  ]);
  await screenshot(page, 'usb-lights');
  assert.deepEqual(page.errors, []);
});

test('a failed get_status keeps "加载中" until a status event arrives', async () => {
  const page = await openPage(browser, { bridge: { configured: ['codex'], statusFails: true } });
  await page.waitForTimeout(150);
  assert.equal(await textOf(page, '#app'), '加载中');
  await pushStatus(page, (s) => ({ ...s, state: 'working', message: 'Claude Code 正在工作' }));
  await page.waitForSelector('.topbar');
  assert.equal(await textOf(page, '.state-pill'), '工作中');
});

test('status events: a message change does not rescan, a new serial path does', async () => {
  const page = await openPage(browser, {
    bridge: { configured: ['codex'], serial: connected('/dev/ttyUSB0', 'lumora-a'), devices: [device('/dev/ttyUSB0', 'lumora-a')] },
  });
  await page.waitForSelector('.device-row');
  assert.equal(await count(page, 'list_usb_devices'), 1, 'a connected link is scanned at start');
  assert.equal(await textOf(page, '.serial-value'), '/dev/ttyUSB0');

  await pushStatus(page, (s) => ({ ...s, state: 'working', message: 'Claude Code 正在工作' }));
  await until(page, () => document.querySelector('.topbar-message').textContent === 'Claude Code 正在工作');
  assert.equal(await textOf(page, '.state-pill'), '工作中');
  assert.equal(await count(page, 'list_usb_devices'), 1);

  await pushStatus(page, (s) => ({ ...s, serial: { ...s.serial, path: '/dev/ttyUSB1' } }));
  await until(page, () => document.querySelector('.serial-value').textContent === '/dev/ttyUSB1');
  await until(page, () => window.__bridge.count('list_usb_devices') === 2);
  await until(page, () => !document.querySelector('[data-action=scan]').disabled);
  assert.deepEqual(page.errors, []);
});

test('devices: rows, switching without a rescan, the scan button while scanning', async () => {
  const page = await openPage(browser, {
    bridge: {
      configured: ['codex'],
      serial: connected('/dev/ttyUSB0', 'lumora-a'),
      devices: [device('/dev/ttyUSB0', 'lumora-a'), device('/dev/ttyUSB1', 'lumora-b', { firmwareVersion: null }),
        { path: '/dev/ttyUSB2', manufacturer: null, hardwareId: null, displayName: null, boardType: 'unknown', compatible: true, installed: false }],
    },
  });
  await page.waitForSelector('.device-row');
  const rows = page.locator('.device-row');
  assert.equal(await rows.count(), 3);
  assert.equal(await rows.nth(1).locator('.device-detail').textContent(), '已安装 / esp32c3');
  assert.equal(await rows.nth(2).locator('.device-name').textContent(), '未知 USB 串口设备');
  assert.ok(await rows.nth(2).locator('button').isDisabled());

  await rows.nth(1).locator('button', { hasText: '切换' }).click();
  await until(page, () => document.querySelectorAll('.device-row')[1].querySelector('button').textContent === '激活');
  assert.ok(await rows.nth(1).locator('button').isDisabled());
  assert.match(await rows.nth(1).locator('.device-detail').textContent(), / \/ 已激活$/);
  assert.deepEqual(await page.evaluate(() => window.__bridge.calls.filter((c) => c.command === 'set_active_device_id').map((c) => c.args)), [{ deviceId: 'lumora-b' }]);

  // The link dropping and the chosen device connecting are part of the switch.
  await pushStatus(page, (s) => ({ ...s, serial: { connected: false, path: null, deviceId: null, boardType: null, firmwareVersion: null, error: null } }));
  await pushStatus(page, (s) => ({ ...s, serial: { connected: true, path: '/dev/ttyUSB1', deviceId: 'lumora-b', boardType: 'esp32c3', firmwareVersion: '2.1.0', error: null } }));
  await until(page, () => document.querySelector('.serial-value').textContent === '/dev/ttyUSB1');
  await page.waitForTimeout(100);
  assert.equal(await count(page, 'list_usb_devices'), 1);
  // The switch is over: the next change of link is scanned again.
  await pushStatus(page, (s) => ({ ...s, serial: { ...s.serial, firmwareVersion: '2.2.0' } }));
  await until(page, () => window.__bridge.count('list_usb_devices') === 2);

  await page.evaluate(() => {
    window.__bridge.handlers.list_usb_devices = () => new Promise((resolve) => { window.__finishScan = () => resolve([]); });
  });
  await page.click('[data-action=scan]');
  await until(page, () => document.querySelector('[data-action=scan]').textContent === '扫描中');
  assert.ok(await page.locator('[data-action=scan]').isDisabled());
  await page.evaluate(() => window.__finishScan());
  await until(page, () => document.querySelector('[data-action=scan]').textContent === '扫描');
  assert.equal(await textOf(page, '.empty-note'), '还没有扫描到设备');
});

test('editor: unsaved edits survive status events and are dropped by choosing an agent', async () => {
  const page = await openPage(browser, { bridge: { configured: ['codex'] } });
  await page.waitForSelector('.editor-row');
  const waitingRed = page.locator('.editor-row[data-state=waiting] .lamp-toggle-red');
  assert.equal(await waitingRed.getAttribute('aria-pressed'), 'false');
  await waitingRed.click();
  assert.equal(await waitingRed.getAttribute('aria-pressed'), 'true');

  await pushStatus(page, (s) => ({ ...s, state: 'waiting', message: 'Claude Code 正在等待' }));
  await until(page, () => document.querySelector('.topbar-message').textContent === 'Claude Code 正在等待');
  assert.equal(await page.locator('.editor-row[data-state=waiting] .lamp-toggle-red').getAttribute('aria-pressed'), 'true');
  // The live preview shows the unsaved edit of the current state.
  assert.equal(await page.locator('.lamps-large .lamp-red.is-on').count(), 1);
  assert.equal(await page.locator('.lamps-large .lamp-yellow.is-on').count(), 1);

  await page.click('.panel-runtime [data-agent=codex]');
  await until(page, () => document.querySelector('.topbar-message').textContent === 'Codex 空闲');
  assert.equal(await page.locator('.editor-row[data-state=waiting] .lamp-toggle-red').getAttribute('aria-pressed'), 'false');
  assert.equal(await page.locator('.panel-runtime .agent-card.is-active').getAttribute('data-agent'), 'codex');
});

test('editor: type, interval clamp, a rejected save shows its text, a later save clears it', async () => {
  const page = await openPage(browser, { bridge: { configured: ['codex'] } });
  await page.waitForSelector('.editor-row');
  const row = (state) => page.locator(`.editor-row[data-state=${state}]`);

  const interval = row('working').locator('input');
  for (const [typed, expected] of [['70000', '60000'], ['50', '100'], ['', '100'], ['2500', '2500']]) {
    await interval.fill(typed);
    await interval.press('Enter');
    assert.equal(await row('working').locator('input').inputValue(), expected, typed);
  }
  await row('working').locator('select').selectOption('cycle');
  assert.equal(await row('working').locator('input').inputValue(), '500');
  await row('working').locator('select').selectOption('pulse');
  assert.equal(await row('working').locator('input').inputValue(), '1200');
  await row('completed').locator('select').selectOption('pulse');
  assert.equal(await row('completed').locator('.lamp-toggle-green').getAttribute('aria-pressed'), 'true');

  await page.evaluate(() => { window.__bridge.handlers.save_animation_config = () => { throw 'cycle frames must contain 1 to 8 entries'; }; });
  await page.click('[data-action=save]');
  await page.waitForSelector('.editor-error');
  assert.equal(await textOf(page, '.editor-error'), 'cycle frames must contain 1 to 8 entries');
  assert.equal(await row('completed').locator('select').inputValue(), 'pulse', 'the edits stay');
  assert.equal(await textOf(page, '[data-action=save]'), '保存');

  await page.evaluate(() => { delete window.__bridge.handlers.save_animation_config; });
  await page.click('[data-action=save]');
  await until(page, () => !document.querySelector('.editor-error'));
  const saved = await page.evaluate(() => window.__bridge.status.config.deviceAnimationConfig.animations.completed);
  assert.deepEqual(saved, { type: 'pulse', intervalMs: 1200, lights: { red: 0, yellow: 0, green: 1 } });
  const sent = await page.evaluate(() => window.__bridge.calls.filter((c) => c.command === 'save_animation_config').at(-1).args.config);
  assert.deepEqual(Object.keys(sent), ['protocolVersion', 'animations']);

  // After the save the editor follows events again.
  await pushStatus(page, (s) => {
    s.config.deviceAnimationConfig.animations.completed = { type: 'solid', lights: { red: 1, yellow: 1, green: 1 } };
    return s;
  });
  await until(page, () => document.querySelector('.editor-row[data-state=completed] select').value === 'solid');

  await page.click('[data-action=reset]');
  await until(page, () => document.querySelector('.editor-row[data-state=idle] select').value === 'cycle'
    && document.querySelector('.editor-row[data-state=completed] .lamp-toggle-red').getAttribute('aria-pressed') === 'false');
});

test('a rejected command leaves the page as it was; odd statuses do not break it', async () => {
  const page = await openPage(browser, { bridge: { configured: ['codex'] } });
  await page.waitForSelector('.state-button');
  await page.evaluate(() => {
    window.__bridge.handlers.set_manual_state = () => { throw 'no'; };
    window.__bridge.handlers.set_active_agent = () => { throw 'no'; };
    window.__bridge.handlers.reset_animation_config = () => { throw 'no'; };
  });
  await page.locator('.editor-row[data-state=idle] .lamp-toggle-green').click();
  const before = await page.locator('.app-shell').innerHTML();
  await page.click('.state-button[data-state=error]');
  await page.click('.panel-runtime [data-agent=cursor-ide]');
  await page.click('[data-action=reset]');
  await page.waitForTimeout(150);
  assert.equal(await page.locator('.app-shell').innerHTML(), before);
  assert.equal(await page.locator('.editor-error').count(), 0);

  await page.evaluate(() => {
    window.__bridge.emit('status', null);
    window.__bridge.emit('status', 'nonsense');
    window.__bridge.emit('status', { state: 'dancing', activeAgent: 'vim', message: 'odd', extra: [1, 2], config: null });
  });
  await until(page, () => document.querySelector('.topbar-message').textContent === 'odd');
  assert.equal(await textOf(page, '.state-pill'), 'dancing');
  assert.equal(await textOf(page, '.serial-value'), '未连接');
  assert.equal(await page.locator('.panel-runtime .agent-card.is-active').count(), 0);
  assert.equal(await textOf(page, '.panel-runtime .status-box-agent'), 'Claude Code');
  assert.equal(await page.locator('.editor-row[data-state=idle] .lamp-toggle-green').getAttribute('aria-pressed'), 'true', 'the edit is still there');
  await page.evaluate(() => { delete window.__bridge.handlers.set_manual_state; });
  await page.click('.state-button[data-state=completed]');
  await until(page, () => document.querySelector('.state-pill').textContent === '已完成');
  assert.deepEqual(page.errors, []);
});

test('guide: shown when no agent is configured, not when one is; skip hides it', async () => {
  const configuredOne = await openPage(browser, { bridge: { configured: ['cursor-ide'] } });
  await configuredOne.waitForSelector('.agent-card .status-configured');
  assert.equal(await configuredOne.locator('.onboarding-layer').count(), 0);

  const page = await openPage(browser, { bridge: {} });
  await page.waitForSelector('.onboarding-layer');
  assert.ok(await page.locator('.app-shell').evaluate((el) => el.classList.contains('app-shell-onboarding')));
  assert.equal(await textOf(page, '.onboarding-title'), '连接你的 IDE');
  assert.equal(await textOf(page, '.step.is-current'), '1选择 Runtime');
  await page.click('.skip-button');
  await until(page, () => !document.querySelector('.onboarding-layer'));
  assert.ok(!(await page.locator('.app-shell').evaluate((el) => el.classList.contains('app-shell-onboarding'))));

  // "安装引导" in the Runtime panel opens it again, at the install step.
  await page.click('.panel-runtime [data-action=show-guide]');
  await page.waitForSelector('.step-install');
  assert.equal(await textOf(page, '.step-install h2'), 'Claude Code 安装引导');
  assert.equal(await textOf(page, '.config-path'), '~/.claude/settings.json');
});

test('guide: steps, copy to the clipboard with "已复制" for two seconds, recheck, enter', async () => {
  const page = await openPage(browser, { bridge: { activeAgent: 'codex', hookPath: "/opt/o'neil apps/glimmerly-light/hooks/glimmerly-hook" } });
  await page.waitForSelector('.step-choose');
  // Choosing an agent moves on to its install step and follows nothing.
  await page.click('.step-choose [data-agent=cursor-ide]');
  await page.waitForSelector('.step-install');
  assert.equal(await textOf(page, '.step-install h2'), 'Cursor IDE 安装引导');
  await page.click('[data-action=back-to-choose]');
  await page.click('.step-choose [data-agent=codex]');
  await page.waitForSelector('.step-install');
  assert.equal(await count(page, 'set_active_agent'), 0);
  assert.deepEqual(await page.locator('.instructions li').allTextContents(), ['1复制 Prompt', '2粘贴到 Codex Agent 并发送执行', '3重启 Codex', '4信任 Hooks']);
  assert.equal(await page.locator('.step.is-done').count(), 1);

  const copy = page.locator('[data-action=copy-prompt]');
  assert.equal(await copy.textContent(), '复制 Prompt');
  // Times the label's changes inside the page, free of the test's own delays.
  await page.evaluate(() => {
    window.__labels = [];
    new MutationObserver(() => {
      const label = document.querySelector('[data-action=copy-prompt]')?.textContent;
      if (label && label !== window.__labels.at(-1)?.label) window.__labels.push({ label, at: performance.now() });
    }).observe(document.querySelector('.onboarding-slot'), { subtree: true, childList: true, characterData: true });
  });
  await copy.click();
  await until(page, () => document.querySelector('[data-action=copy-prompt]').textContent === '已复制');
  const clipboard = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(clipboard, await textOf(page, '.prompt-text'));
  assert.ok(clipboard.includes("   '/opt/o'\\''neil apps/glimmerly-light/hooks/glimmerly-hook' codex\n"));
  await until(page, () => document.querySelector('[data-action=copy-prompt]').textContent === '复制 Prompt');
  const labels = await page.evaluate(() => window.__labels);
  assert.deepEqual(labels.map((l) => l.label), ['已复制', '复制 Prompt']);
  const shownFor = labels[1].at - labels[0].at;
  assert.ok(shownFor >= 1950 && shownFor < 2300, 'label shown for ' + shownFor + ' ms');

  await page.click('[data-action=next]');
  await page.waitForSelector('.step-finish');
  assert.equal(await page.locator('.trust-card img').count(), 2);
  await until(page, () => Array.from(document.querySelectorAll('.trust-card img')).every((img) => img.complete && img.naturalWidth > 0));
  assert.equal(await textOf(page, '.result-line'), '重启 IDE 后，点击重新检测确认 Hook 配置。');

  // The agent has installed its hooks; the recheck finds them and the guide stays until entered.
  await page.evaluate(() => {
    window.__bridge.integrations[1] = { ...window.__bridge.integrations[1], configured: true, status: 'configured', message: 'Hook 已配置' };
  });
  await page.click('.step-finish [data-action=recheck]');
  await until(page, () => document.querySelector('.result-line').textContent === '已检测到 Hooks，可以进入应用。');
  assert.equal(await page.locator('.onboarding-layer').count(), 1);
  await page.click('.step-finish [data-action=enter-app]');
  await until(page, () => !document.querySelector('.onboarding-layer'));
  assert.equal(await textOf(page, '.panel-runtime [data-agent=codex] .agent-status'), '已配置');
  assert.deepEqual(page.errors, []);
});

test('guide: a missing picture shows "图片缺失" with its path, a missing prompt template says so', async () => {
  // A copy of the page without one of its pictures and one of its prompts.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerly-page-'));
  let preview = null;
  try {
    fs.cpSync(path.join(root, 'page'), folder, { recursive: true });
    fs.rmSync(path.join(folder, 'onboarding/codex-app-trust.png'));
    fs.rmSync(path.join(folder, 'prompts/linux/codex.txt'));
    preview = await startPreview(folder);
    const page = await openPage(browser, { bridge: { activeAgent: 'codex' }, url: preview.url });
    await page.waitForSelector('.step-choose');
    await page.click('.step-choose [data-action=show-guide]');
    await page.waitForSelector('.prompt-pending.is-missing');
    assert.equal(await textOf(page, '.prompt-pending'), 'Prompt 模板读取失败：prompts/linux/codex.txt');
    assert.ok(await page.locator('[data-action=copy-prompt]').isDisabled());
    await page.click('[data-action=next]');
    await page.waitForSelector('.picture-missing');
    assert.equal(await page.locator('.picture-missing').count(), 1);
    assert.equal(await textOf(page, '.picture-missing'), '图片缺失/onboarding/codex-app-trust.png');
  } finally {
    if (preview) preview.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('view state: what the page hands over before a release comes back in the next page', async () => {
  const bridge = { configured: ['codex'], activeAgent: 'claude-code' };
  const before = await openPage(browser, { bridge });
  await before.waitForSelector('.editor-row');
  await before.locator('.editor-row[data-state=waiting] .lamp-toggle-red').click();
  await before.click('.panel-runtime [data-action=show-guide]');
  await before.waitForSelector('.prompt-text');
  // What the program asks for just before it releases the webview.
  const record = JSON.parse(await before.evaluate(() => JSON.stringify(window.glimmerly.captureViewState())));
  await before.context().close();

  const after = await openPage(browser, { bridge: { ...bridge, viewState: record } });
  await after.waitForSelector('.step-install');
  assert.equal(await textOf(after, '.step-install h2'), 'Claude Code 安装引导');
  await after.waitForSelector('.prompt-text');
  await after.click('.skip-button');
  await until(after, () => !document.querySelector('.onboarding-layer'));
  assert.equal(await after.locator('.editor-row[data-state=waiting] .lamp-toggle-red').getAttribute('aria-pressed'), 'true', 'the unsaved edit');
  assert.equal(await textOf(after, '.topbar-message'), 'Claude Code 空闲', 'the live status');
  // Still unsaved: the next status event leaves it alone, a save sends it.
  await after.click('[data-action=save]');
  await until(after, () => window.__bridge.count('save_animation_config') === 1);
  const saved = await after.evaluate(() => window.__bridge.status.config.deviceAnimationConfig.animations.waiting.lights);
  assert.deepEqual(saved, { red: 1, yellow: 1, green: 0 });
  assert.deepEqual(after.errors, []);

  // A record the page cannot use is ignored.
  const odd = await openPage(browser, { bridge: { ...bridge, viewState: { version: 1, editor: { working: 'x' }, guide: { stage: 'install' } } } });
  await odd.waitForSelector('.editor-row');
  assert.equal(await odd.locator('.onboarding-layer').count(), 0);
  assert.equal(await odd.locator('.editor-row[data-state=waiting] .lamp-toggle-red').getAttribute('aria-pressed'), 'false');
  assert.deepEqual(odd.errors, []);
});

test('updates: a found release, download with progress, restart; a failed check', async () => {
  const page = await openPage(browser, { bridge: { configured: ['codex'], update: { currentVersion: '0.1.11', version: '0.2.0', notes: '', date: null } } });
  await page.waitForSelector('.update-button');
  assert.equal(await textOf(page, '.update-button'), '更新');
  assert.deepEqual(await page.locator('.version-value').allTextContents(), ['0.1.11', '0.2.0']);
  assert.equal(await count(page, 'updater.downloadAndInstall'), 0, 'nothing is downloaded before the click');

  await page.evaluate(() => {
    window.__bridge.download = (onEvent) => new Promise((resolve) => {
      onEvent({ event: 'Started', data: { contentLength: 1000 } });
      onEvent({ event: 'Progress', data: { chunkLength: 400 } });
      window.__finishDownload = () => {
        onEvent({ event: 'Progress', data: { chunkLength: 600 } });
        onEvent({ event: 'Finished' });
        resolve();
      };
    });
  });
  await page.click('.update-button');
  await until(page, () => document.querySelector('.update-button').textContent === '下载中');
  assert.ok(await page.locator('.update-button').isDisabled());
  assert.equal(await page.locator('.progress-fill').getAttribute('style'), 'width:40%');
  assert.ok(await page.locator('[data-action=update-check]').isDisabled(), 'no check while downloading');
  await page.evaluate(() => window.__finishDownload());
  await until(page, () => document.querySelector('.update-button')?.textContent === '重启中');
  await until(page, () => window.__bridge.count('process.relaunch') === 1);
  assert.equal(await page.locator('.progress').count(), 0);

  await page.evaluate(() => {
    window.__bridge.updateCheck = () => { throw window.__bridge.failure('Could not fetch a valid release JSON from the remote', 'update_manifest_invalid'); };
  });
  await page.click('[data-action=update-check]');
  await until(page, () => document.querySelector('.update-error')?.textContent === '无法获取有效的更新信息');
  assert.equal(await page.locator('.update-button').count(), 0);
  assert.deepEqual(page.errors, []);
});

test('guide: every newer agent gets its card, status box and prompt', async () => {
  const page = await openPage(browser, { bridge: { activeAgent: 'claude-code' } });
  await page.waitForSelector('.step-choose');
  for (const [agent, label, names] of [
    ['gemini-cli', 'Gemini CLI', "glimmerly-hook' gemini-cli"],
    ['copilot-cli', 'GitHub Copilot CLI', "glimmerly-hook' copilot-cli agentStop"],
    ['opencode', 'OpenCode', 'integrations/opencode/glimmerly-light.js'],
    ['qwen-code', 'Qwen Code', "glimmerly-hook' qwen-code"],
  ]) {
    await page.click(`.step-choose [data-agent=${agent}]`);
    await page.waitForSelector('.step-install');
    assert.equal(await textOf(page, '.step-install h2'), label + ' 安装引导');
    await until(page, () => document.querySelector('.prompt-text') !== null);
    assert.ok((await textOf(page, '.prompt-text')).includes(names), agent);
    await page.click('[data-action=back-to-choose]');
    await page.waitForSelector('.step-choose');
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('sessions: urgency order, the one the light shows, dismiss and clear the finished ones', async () => {
  const markup = '<img src=x onerror="window.__injected=1">完成';
  const page = await openPage(browser, {
    bridge: {
      configured: ['codex'],
      sessions: [
        session('claude-code', 'a1', 'waiting', 'glimmerly-light', 'Claude Code 需要你的确认', 20, true),
        session('codex', 'x1', 'working', 'api-gateway', 'Codex 正在思考', 3 * 60 + 10),
        { ...session('gemini-cli', '', 'completed', '<b>site</b>', markup, 2 * 3600 + 60), machine: '<b>box</b><img src=x onerror="window.__injected=2">' },
      ],
    },
  });
  await page.waitForSelector('.session-row');
  const rows = page.locator('.session-row');
  assert.equal(await rows.count(), 3);
  assert.deepEqual(await page.locator('.session-project').allTextContents(), ['glimmerly-light', 'api-gateway', '<b>site</b>']);
  assert.deepEqual(await page.locator('.session-state').allTextContents(), ['等待', '工作中', '已完成']);
  assert.deepEqual(await page.locator('.session-age').allTextContents(), ['刚刚', '3 分钟前', '2 小时前']);
  assert.equal(await page.locator('.session-row.is-driving').count(), 1);
  assert.equal(await rows.nth(0).getAttribute('aria-current'), 'true');
  assert.equal(await rows.nth(0).locator('.session-driving').textContent(), '灯光显示中');
  // The agents' texts are text, not markup.
  assert.equal(await rows.nth(2).locator('.session-detail').textContent(), markup);
  // Where a session runs, shown only for the one from elsewhere, as text.
  assert.deepEqual(await page.locator('.session-machine').allTextContents(), ['<b>box</b><img src=x onerror="window.__injected=2">']);
  assert.equal(await page.locator('.panel-sessions img:not(.session-icon), .panel-sessions b').count(), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  // Every session can be cleared; a finished one at once.
  assert.deepEqual(await Promise.all([0, 1, 2].map((i) => rows.nth(i).locator('[data-action=dismiss-session]').count())), [1, 1, 1]);

  await rows.nth(2).locator('[data-action=dismiss-session]').click();
  await until(page, () => document.querySelectorAll('.session-row').length === 2);
  const calls = (command) => page.evaluate((c) => window.__bridge.calls.filter((call) => call.command === c).map((call) => call.args), command);
  assert.deepEqual(await calls('dismiss_session'), [{ agent: 'gemini-cli', sessionId: '' }]);
  assert.ok(await page.locator('[data-action=clear-finished]').isDisabled(), 'nothing finished is left');

  await pushStatus(page, (s) => ({ ...s, sessions: [...s.sessions, { ...s.sessions[1], sessionId: 'x2', state: 'error', drivesLight: false }] }));
  await until(page, () => !document.querySelector('[data-action=clear-finished]').disabled);
  await page.click('[data-action=clear-finished]');
  await until(page, () => document.querySelectorAll('.session-row').length === 2 && document.querySelector('[data-action=clear-finished]').disabled);
  assert.deepEqual(await calls('clear_finished_sessions'), [{}]);

  await pushStatus(page, (s) => ({ ...s, sessions: [] }));
  await until(page, () => document.querySelector('.panel-sessions .empty-note')?.textContent === '还没有会话');
  assert.deepEqual(page.errors, []);
});

test('advanced: the container Host switch calls the program and follows the status', async () => {
  const page = await openPage(browser, { bridge: { configured: ['codex'] } });
  const toggle = page.locator('.panel-advanced input[data-action=container-host]');
  await toggle.waitFor();
  assert.equal(await toggle.isChecked(), false);
  assert.match(await textOf(page, '.panel-advanced .switch-label'), /^接受 host\.docker\.internal:3218 作为 Host$/);
  await toggle.click();
  await until(page, () => window.__bridge.status.config.acceptContainerHost === true);
  const calls = await page.evaluate(() => window.__bridge.calls.filter((c) => c.command === 'set_accept_container_host').map((c) => c.args));
  assert.deepEqual(calls, [{ accept: true }]);
  assert.equal(await toggle.isChecked(), true);
  await pushStatus(page, (s) => ({ ...s, config: { ...s.config, acceptContainerHost: false } }));
  await until(page, () => !document.querySelector('.panel-advanced input[data-action=container-host]').checked);
  assert.deepEqual(page.errors, []);
});

test('桌面提醒: the tray switch and the three notification choices go to the program and follow the status', async () => {
  const page = await openPage(browser, { bridge: { configured: ['codex'], notifications: { waiting: true } } });
  const panel = page.locator('.panel-desktop-alerts');
  const tray = panel.locator('input[data-action=tray-follows-light]');
  const choice = (state) => panel.locator(`input[data-action=notify-choice][data-state=${state}]`);
  await tray.waitFor();
  const checked = () => Promise.all([tray, choice('waiting'), choice('error'), choice('completed')].map((c) => c.isChecked()));
  assert.deepEqual(await checked(), [false, true, false, false]);
  assert.deepEqual(await panel.locator('.notify-choice').allTextContents(), ['Agent 等待时', 'Agent 出错时', 'Agent 完成时']);

  await tray.click();
  await until(page, () => window.__bridge.status.config.trayIconFollowsLight === true);
  await choice('completed').click();
  await until(page, () => window.__bridge.status.config.notifications.completed === true);
  // Each change sends all three choices, the others as shown.
  await choice('waiting').click();
  await until(page, () => window.__bridge.status.config.notifications.waiting === false);
  const sent = await page.evaluate(() => window.__bridge.calls.filter((c) => ['set_tray_icon_follows_light', 'set_notifications'].includes(c.command)).map((c) => [c.command, c.args]));
  assert.deepEqual(sent, [
    ['set_tray_icon_follows_light', { follows: true }],
    ['set_notifications', { waiting: true, error: false, completed: true }],
    ['set_notifications', { waiting: false, error: false, completed: true }],
  ]);
  assert.deepEqual(await checked(), [true, false, false, true]);

  // A change made elsewhere (POST /config) shows.
  await pushStatus(page, (s) => ({ ...s, config: { ...s.config, trayIconFollowsLight: false, notifications: { waiting: true, error: true, completed: false } } }));
  await until(page, () => !document.querySelector('.panel-desktop-alerts [data-action=tray-follows-light]').checked);
  assert.deepEqual(await checked(), [false, true, true, false]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// Without a light the devices panel offers both; its one button turns on the
// icon and the waiting and error notifications. Screenshots at both sizes.
test('no light: the devices panel\'s card turns both on with one button, and goes once a light is there (screenshots kept)', async () => {
  const shots = process.env.GLIMMERLY_PAGE_SHOTS || '/tmp/shots-page';
  fs.mkdirSync(shots, { recursive: true });
  for (const [width, height] of [[1120, 760], [900, 680]]) {
    const size = width + 'x' + height;
    const page = await openPage(browser, { viewport: { width, height }, bridge: { configured: ['codex'], notifications: { completed: true } } });
    const card = page.locator('.panel-usb .desktop-offer');
    await card.waitFor();
    assert.equal(await card.locator('.desktop-offer-text').textContent(), '没有灯？让托盘图标当灯，并在 Agent 等待时提醒我');
    assert.equal(await card.locator('button').count(), 1);
    await page.locator('.panel-desktop-alerts').scrollIntoViewIfNeeded();
    await screenshot(page, 'no-light-card-' + size);
    await page.screenshot({ path: `${shots}/no-light-card-${size}.png` });
    assert.deepEqual(await overflowing(page), [], size);
    assert.deepEqual(await overlapping(page, '.sidebar'), [], size);

    await card.locator('[data-action=desktop-offer]').click();
    await until(page, () => !document.querySelector('.panel-usb .desktop-offer'));
    const sent = await page.evaluate(() => window.__bridge.calls.filter((c) => c.command.startsWith('set_')).map((c) => [c.command, c.args]));
    assert.deepEqual(sent, [
      ['set_tray_icon_follows_light', { follows: true }],
      ['set_notifications', { waiting: true, error: true, completed: true }],
    ]);
    const panel = page.locator('.panel-desktop-alerts');
    assert.equal(await panel.locator('[data-action=tray-follows-light]').isChecked(), true);
    assert.equal(await panel.locator('[data-state=error]').isChecked(), true);
    await page.screenshot({ path: `${shots}/no-light-taken-${size}.png` });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }

  // A refusal stops the button's work where it failed.
  const refused = await openPage(browser, { bridge: { configured: ['codex'] } });
  await refused.evaluate(() => { window.__bridge.handlers.set_tray_icon_follows_light = () => { throw 'settings file: permission denied'; }; });
  await refused.click('.panel-usb [data-action=desktop-offer]');
  await until(refused, () => window.__bridge.count('set_tray_icon_follows_light') === 1);
  await refused.waitForTimeout(100);
  assert.equal(await count(refused, 'set_notifications'), 0);
  assert.equal(await refused.locator('.panel-usb .desktop-offer').count(), 1, 'still offered');

  // A board or a USB light connected: no card.
  const board = await openPage(browser, { bridge: { configured: ['codex'], serial: connected('/dev/ttyUSB0', 'lumora-a'), devices: [device('/dev/ttyUSB0', 'lumora-a')] } });
  await board.waitForSelector('.device-row');
  const usbLight = await openPage(browser, { bridge: { configured: ['codex'], usbLights: [{ id: 'b1', model: 'blink1', name: 'blink(1)', vendorId: '27b8', productId: '01ed', error: null, enabled: true }] } });
  await usbLight.waitForSelector('.usb-light-row');
  for (const p of [board, usbLight]) assert.equal(await p.locator('.desktop-offer').count(), 0);
  assert.deepEqual([...refused.errors, ...board.errors, ...usbLight.errors], []);
  await Promise.all([refused, board, usbLight].map((p) => p.context().close()));
});

test('guide: its last step offers the desktop reminders when no light was found (screenshot kept)', async () => {
  const shots = process.env.GLIMMERLY_PAGE_SHOTS || '/tmp/shots-page';
  const toLastStep = async (page) => {
    await page.waitForSelector('.step-choose');
    await page.click('.step-choose [data-action=show-guide]');
    await page.click('[data-action=next]');
    await page.waitForSelector('.step-finish');
  };
  const page = await openPage(browser, { bridge: { activeAgent: 'codex' } });
  await toLastStep(page);
  assert.equal(await textOf(page, '.step-finish .desktop-offer-text'), '没有灯？让托盘图标当灯，并在 Agent 等待时提醒我');
  await until(page, () => Array.from(document.querySelectorAll('.trust-card img')).every((img) => img.complete));
  await page.screenshot({ path: `${shots}/guide-offer.png` });
  assert.deepEqual(await overflowing(page), []);
  assert.deepEqual(await overlapping(page, '.onboarding-card'), []);
  await page.click('.step-finish [data-action=desktop-offer]');
  await page.waitForSelector('.step-finish .desktop-offer.is-taken');
  assert.equal(await textOf(page, '.step-finish .desktop-offer.is-taken'), '已开启：托盘图标当灯，Agent 等待或出错时会提醒你。');
  assert.deepEqual(await page.evaluate(() => window.__bridge.status.config.notifications), { waiting: true, error: true, completed: false });
  await page.screenshot({ path: `${shots}/guide-offer-taken.png` });

  const lit = await openPage(browser, { bridge: { activeAgent: 'codex', serial: connected('/dev/ttyUSB0', 'lumora-a') } });
  await toLastStep(lit);
  assert.equal(await lit.locator('.desktop-offer').count(), 0, 'a light was found');
  assert.deepEqual([...page.errors, ...lit.errors], []);
  await Promise.all([page, lit].map((p) => p.context().close()));
});

// A click on a desktop notification: the program shows the window and names
// the session; its row comes into view in the scrolling list, highlighted a moment.
test('revealSession: the named session\'s row scrolls into view and is highlighted for a moment (screenshot kept)', async () => {
  const shots = process.env.GLIMMERLY_PAGE_SHOTS || '/tmp/shots-page';
  const page = await openPage(browser, { clock: true, bridge: { configured: ['codex'], sessions: manySessions } });
  await page.waitForSelector('.session-row');
  const last = page.locator('.session-row').last();
  const inList = () => page.evaluate(() => {
    const list = document.querySelector('.session-list').getBoundingClientRect();
    const row = document.querySelectorAll('.session-row')[11].getBoundingClientRect();
    return row.top >= list.top - 1 && row.bottom <= list.bottom + 1;
  });
  assert.equal(await inList(), false, 'the twelfth row starts out of view');

  // Odd payloads and unknown sessions change nothing.
  await page.evaluate(() => {
    window.__bridge.emit('revealSession', null);
    window.__bridge.emit('revealSession', { key: 'codex:nope' });
  });
  assert.equal(await page.locator('.session-row.is-revealed').count(), 0);

  await page.evaluate(() => window.__bridge.emit('revealSession', { key: 'cursor-ide:c2' }));
  await until(page, () => document.querySelector('.session-row:last-child')?.classList.contains('is-revealed'));
  assert.equal(await last.getAttribute('data-session-id'), 'c2');
  assert.equal(await inList(), true);
  assert.equal(await page.locator('.session-row.is-revealed').count(), 1);
  await page.screenshot({ path: `${shots}/reveal-session.png` });
  // A status that comes meanwhile keeps the highlight and does not scroll again.
  await page.locator('.session-list').evaluate((el) => { el.scrollTop = 0; });
  await pushStatus(page, (s) => ({ ...s, sessions: s.sessions.map((x, i) => (i === 0 ? { ...x, message: 'Bash: ls' } : x)) }));
  await until(page, () => document.querySelector('.session-detail')?.textContent === 'Bash: ls');
  assert.equal(await page.locator('.session-list').evaluate((el) => el.scrollTop), 0);
  assert.equal(await page.locator('.session-row.is-revealed').count(), 1);

  await page.clock.fastForward(3100);
  await until(page, () => document.querySelectorAll('.session-row.is-revealed').length === 0);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('sessions: ages move on with the clock', async () => {
  const page = await openPage(browser, { clock: true, bridge: { configured: ['codex'], sessions: [session('codex', 'x1', 'working', 'api', 'Codex 正在思考', 30, true)] } });
  await page.waitForSelector('.session-age');
  assert.equal(await textOf(page, '.session-age'), '刚刚');
  await page.clock.fastForward('05:00');
  await until(page, () => document.querySelector('.session-age').textContent === '5 分钟前');
});

test('following: a switch of its own; a card opens the setup of an agent or follows it, and no session goes', async () => {
  const sessions = [
    { ...session('claude-code', 'c1', 'waiting', 'glimmerly-light', 'Claude Code 正在等待', 20, true), detail: 'Claude needs your permission to use Bash', followed: true },
    { ...session('codex', 'x1', 'working', 'api-gateway', 'Codex 正在思考', 60), followed: true },
  ];
  const page = await openPage(browser, { bridge: { configured: ['codex'], activeAgent: 'codex', followAllAgents: true, sessions } });
  const follow = page.locator('.panel-runtime input[data-action=follow-all]');
  await follow.waitFor();
  const commands = () => page.evaluate(() => window.__bridge.calls.filter((c) => c.command.startsWith('set_') || c.command === 'dismiss_session').map((c) => [c.command, c.args]));
  const active = () => page.evaluate(() => Array.from(document.querySelectorAll('.panel-runtime .agent-card.is-active'), (c) => c.dataset.agent));
  assert.equal(await follow.isChecked(), true);
  assert.equal(await textOf(page, '.panel-runtime .switch-label'), '全部 Agent');
  assert.deepEqual(await active(), []);
  // The top bar shows the session that drives the light, whichever agent it is.
  assert.equal(await textOf(page, '.topbar-message'), 'Claude Code 正在等待');
  assert.equal(await textOf(page, '.topbar-project'), 'glimmerly-light');

  // All followed: a card opens that agent's setup and changes nothing else.
  await page.click('.panel-runtime [data-agent=gemini-cli]');
  await until(page, () => document.querySelector('.panel-runtime .status-box-agent').textContent === 'Gemini CLI');
  assert.equal(await page.locator('.panel-runtime [data-agent=gemini-cli]').getAttribute('aria-expanded'), 'true');
  assert.equal(await page.locator('.session-row').count(), 2);
  assert.deepEqual(await commands(), []);
  // Its guide is there whether or not it is set up.
  assert.equal(await page.locator('.panel-runtime [data-action=show-guide]').count(), 1);

  // One followed: a card follows that agent.
  await follow.click();
  await until(page, () => !document.querySelector('.panel-runtime input[data-action=follow-all]').checked);
  assert.deepEqual(await active(), ['codex']);
  await page.click('.panel-runtime [data-agent=claude-code]');
  await until(page, () => document.querySelector('.panel-runtime .agent-card.is-active')?.dataset.agent === 'claude-code');
  assert.equal(await textOf(page, '.panel-runtime .status-box-agent'), 'Claude Code');
  assert.equal(await page.locator('.session-row').count(), 2);
  await follow.click();
  await until(page, () => document.querySelector('.panel-runtime input[data-action=follow-all]').checked);
  assert.deepEqual(await commands(), [
    ['set_follow_all_agents', { follow: false }],
    ['set_active_agent', { agent: 'claude-code' }],
    ['set_follow_all_agents', { follow: true }],
  ]);

  // "跳过" is remembered by the program.
  const fresh = await openPage(browser, { bridge: {} });
  await fresh.waitForSelector('.onboarding-layer');
  await fresh.click('.skip-button');
  await until(fresh, () => window.__bridge.status.config.guideSkipped === true);
  const later = await openPage(browser, { bridge: { guideSkipped: true } });
  await later.waitForSelector('.panel-runtime .agent-status.status-needsSetup');
  assert.equal(await later.locator('.onboarding-layer').count(), 0, 'a skipped guide stays away at the next start');
  // The WSL, container and SSH guides have their own entry.
  await later.click('.panel-advanced [data-action=show-place-guide][data-place=ssh]');
  await later.waitForSelector('.user-steps');
  assert.equal(await later.locator('.place-button.is-active').textContent(), 'SSH 主机');
  assert.deepEqual([...page.errors, ...fresh.errors, ...later.errors], []);
  await Promise.all([page, fresh, later].map((p) => p.context().close()));
});

// Three sessions (Claude Code waiting with its detail, Codex working, one
// not followed), a card click and a forced clear, at both window sizes.
test('sessions: rows, a card click and a forced clear at 1120×760 and 900×680 (screenshots kept)', async () => {
  const shots = process.env.GLIMMERLY_PAGE_SHOTS || '/tmp/shots-page';
  fs.mkdirSync(shots, { recursive: true });
  const three = [
    { ...session('claude-code', 'a1b2c3d4e5', 'waiting', 'glimmerly-light', 'Claude Code 正在等待', 25, true), detail: 'Claude needs your permission to use Bash: npm test -- --runInBand', followed: true },
    { ...session('codex', 'f00dfeed99', 'working', 'glimmerly-light', 'Codex 正在思考', 70), followed: true },
    { ...session('gemini-cli', 'g1', 'waiting', 'evil\u202e.txt', 'Gemini CLI 正在等待', 300), machine: 'build-box', followed: false },
  ];
  for (const [width, height] of [[1120, 760], [900, 680]]) {
    const size = width + 'x' + height;
    const page = await openPage(browser, { viewport: { width, height }, bridge: { configured: ['codex'], activeAgent: 'claude-code', sessions: three } });
    await page.waitForSelector('.session-row');
    const rows = page.locator('.session-row');
    const unfollowed = () => rows.evaluateAll((els) => els.map((el) => el.dataset.agent + (el.classList.contains('is-unfollowed') ? ' 未跟随' : '')));
    assert.deepEqual(await unfollowed(), ['claude-code', 'gemini-cli 未跟随', 'codex 未跟随']);
    const row = (agent) => page.locator(`.session-row[data-agent=${agent}]`);
    assert.equal(await row('codex').locator('.session-unfollowed').textContent(), '未跟随');
    assert.equal(await rows.nth(0).locator('.session-detail').textContent(), 'Claude needs your permission to use Bash: npm test -- --runInBand');
    assert.equal(await row('codex').locator('.session-detail').count(), 0, 'the badge says it already');
    assert.equal(await row('gemini-cli').locator('.session-project').textContent(), 'evil.txt', 'no override turns it around');
    assert.equal(await rows.nth(0).locator('.session-project').evaluate((el) => getComputedStyle(el).unicodeBidi), 'isolate');
    const colour = (agent) => row(agent).locator('.session-state').evaluate((el) => getComputedStyle(el).backgroundColor);
    assert.notEqual(await colour('claude-code'), await colour('codex'));
    assert.match(await textOf(page, '.light-reason'), /^灯光显示「等待」：Claude Code · glimmerly-light（跟随的会话里最紧急：等待 > 错误/);
    await screenshot(page, 'three-sessions-' + size);
    await page.screenshot({ path: `${shots}/three-sessions-${size}.png` });
    assert.deepEqual(await overflowing(page), [], size);
    assert.deepEqual(await overlapping(page, '.panel-sessions'), [], size);

    // A card click (one agent followed): the light follows Codex, every session stays.
    await page.click('.panel-runtime [data-agent=codex]');
    await until(page, () => document.querySelector('.session-row.is-driving')?.dataset.agent === 'codex');
    assert.deepEqual(await unfollowed(), ['codex', 'claude-code 未跟随', 'gemini-cli 未跟随']);
    assert.equal(await textOf(page, '.state-pill'), '工作中');
    await page.screenshot({ path: `${shots}/card-click-${size}.png` });
    assert.deepEqual(await overlapping(page, '.panel-sessions'), [], size + ' after the card click');

    // Clearing a running session asks first, on the page.
    await page.evaluate(() => { window.confirm = () => { throw new Error('window.confirm'); }; });
    await rows.nth(0).locator('[data-action=dismiss-session]').click();
    await page.waitForSelector('.session-confirm');
    assert.equal(await count(page, 'dismiss_session'), 0);
    await page.screenshot({ path: `${shots}/confirm-clear-${size}.png` });
    assert.deepEqual(await overflowing(page), [], size + ' confirming');
    assert.deepEqual(await overlapping(page, '.panel-sessions'), [], size + ' confirming');
    await page.click('[data-action=cancel-dismiss]');
    await until(page, () => !document.querySelector('.session-confirm'));
    await rows.nth(0).locator('[data-action=dismiss-session]').click();
    await page.click('[data-action=confirm-dismiss]');
    await until(page, () => document.querySelectorAll('.session-row').length === 2);
    const sent = await page.evaluate(() => window.__bridge.calls.filter((c) => c.command === 'dismiss_session').map((c) => c.args));
    assert.deepEqual(sent, [{ agent: 'codex', sessionId: 'f00dfeed99', force: true }]);
    assert.equal(await textOf(page, '.light-reason'), '灯光空闲：列出的会话都未跟随');
    await page.screenshot({ path: `${shots}/force-cleared-${size}.png` });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test('the layout holds at 900×680 and 1120×760 (screenshots kept)', async () => {
  for (const [width, height] of [[900, 680], [1120, 760]]) {
    const size = width + 'x' + height;
    const viewport = { width, height };
    const devices = [device('/dev/ttyUSB0', 'lumora-a'), device('/dev/ttyACM0', 'lumora-desk-light-with-a-long-name', { displayName: null })];
    const main = await openPage(browser, { viewport, bridge: { configured: ['codex'], activeAgent: 'codex', serial: connected('/dev/ttyUSB0', 'lumora-a'), devices } });
    await main.waitForSelector('.device-row');
    await main.click('.state-button[data-state=working]');
    await until(main, () => document.querySelector('.state-pill').textContent === '工作中');
    await screenshot(main, `main-${size}`);
    assert.equal(await main.locator('.panel-runtime [data-action=choose-agent]').count(), 7, `seven agents ${size}`);
    assert.deepEqual(await overflowing(main), [], `main view ${size}`);
    assert.deepEqual(await overlapping(main, '.layout'), [], `main view ${size}`);
    assert.deepEqual(await overlapping(main, '.topbar'), [], `top bar ${size}`);

    for (const n of [1, 3, 12]) {
      await pushStatus(main, new Function('s', `return { ...s, sessions: ${JSON.stringify(manySessions.slice(0, n))} };`));
      await until(main, (k) => document.querySelectorAll('.session-row').length === k, n);
      await screenshot(main, `sessions-${n}-${size}`);
      assert.deepEqual(await overflowing(main), [], `${n} sessions ${size}`);
      assert.deepEqual(await overlapping(main, '.panel-sessions'), [], `${n} sessions ${size}`);
    }
    // Twelve scroll inside their panel, down to the last.
    const list = main.locator('.session-list');
    assert.ok(await list.evaluate((el) => el.scrollHeight > el.clientHeight), `twelve sessions scroll ${size}`);
    await main.locator('.session-row').last().scrollIntoViewIfNeeded();
    await screenshot(main, `sessions-12-end-${size}`);
    assert.ok(await main.locator('.session-row').last().locator('.session-project').isVisible());
    // A status that changes the list does not throw the reader back to the top.
    const scrolled = await list.evaluate((el) => el.scrollTop);
    assert.ok(scrolled > 0);
    await pushStatus(main, (s) => ({ ...s, sessions: s.sessions.map((x, i) => ({ ...x, drivesLight: i === 1 })) }));
    await until(main, () => document.querySelectorAll('.session-row')[1].classList.contains('is-driving'));
    assert.equal(await main.locator('.session-list').evaluate((el) => el.scrollTop), scrolled, `the list keeps its place ${size}`);
    await main.evaluate(() => window.scrollTo(0, 0));
    await pushStatus(main, (s) => ({ ...s, sessions: [] }));
    await main.waitForSelector('.panel-sessions .empty-note');
    await screenshot(main, `sessions-0-${size}`);

    await main.locator('.panel-editor').scrollIntoViewIfNeeded();
    await main.locator('.editor-row[data-state=waiting] .lamp-toggle-red').click();
    await main.evaluate(() => { window.__bridge.handlers.save_animation_config = () => { throw 'interval must be between 100 and 60000 ms'; }; });
    await main.click('[data-action=save]');
    await main.waitForSelector('.editor-error');
    await main.locator('.editor-error').scrollIntoViewIfNeeded();
    await screenshot(main, `editor-${size}`);
    assert.deepEqual(await overflowing(main), [], `editor ${size}`);

    const guide = await openPage(browser, { viewport, bridge: { activeAgent: 'codex' } });
    await guide.waitForSelector('.step-choose');
    await screenshot(guide, `guide-1-${size}`);
    assert.equal(await guide.locator('.step-choose .agent-card').count(), 7, `seven agents in the guide ${size}`);
    assert.deepEqual(await overflowing(guide), [], `guide step 1 ${size}`);
    assert.deepEqual(await overlapping(guide, '.onboarding-card'), [], `guide step 1 ${size}`);
    await guide.click('.step-choose [data-action=show-guide]');
    await guide.waitForSelector('.step-install');
    await screenshot(guide, `guide-2-${size}`);
    assert.deepEqual(await overflowing(guide), [], `guide step 2 ${size}`);
    assert.deepEqual(await overlapping(guide, '.onboarding-card'), [], `guide step 2 ${size}`);
    await guide.click('[data-action=next]');
    await guide.waitForSelector('.step-finish');
    await until(guide, () => Array.from(document.querySelectorAll('.trust-card img')).every((img) => img.complete));
    await screenshot(guide, `guide-3-${size}`);
    assert.deepEqual(await overflowing(guide), [], `guide step 3 ${size}`);
    assert.deepEqual(await overlapping(guide, '.onboarding-card'), [], `guide step 3 ${size}`);
    assert.deepEqual([...main.errors, ...guide.errors], []);
    await main.context().close();
    await guide.context().close();
  }
});
