// The MQTT / Home Assistant section in Chromium, against the stand-in program.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openPage, screenshot, overflowing, overlapping } = require('./browser_support');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

const settings = {
  enabled: true, broker: 'mqtt://broker.lan:1883', username: 'ha', passwordSet: true, topicPrefix: 'glimmerly',
  machineName: '', publishDetails: false, discovery: true, discoveryPrefix: 'homeassistant', caFile: '', follow: ['laptop', 'build-server'],
};
const linkStatus = {
  link: 'connected', error: null, broker: 'mqtt://broker.lan:1883', machineName: 'desk',
  followed: [
    { machine: 'laptop', online: true, sessions: 2 },
    { machine: '<b>build</b>-server\u202e', online: false, sessions: 0 },
  ],
  droppedPayloads: 3,
};

const pushStatus = (page, change) => page.evaluate((source) => {
  // eslint-disable-next-line no-new-func
  window.__bridge.push(new Function('s', 'return (' + source + ')(s)'));
}, change.toString());
const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 5000 });
const mqttCalls = (page) => page.evaluate(() => window.__bridge.calls.filter((c) => c.command === 'set_mqtt').map((c) => c.args.mqtt));
const field = (page, name) => page.locator(`.panel-mqtt [data-field=${name}]`);

test('MQTT: the settings and the link as the program gives them; saves send the form, the password only when typed', async () => {
  const page = await openPage(browser, { bridge: { configured: ['codex'], mqtt: settings, mqttStatus: linkStatus } });
  await page.waitForSelector('.panel-mqtt');
  assert.equal(await field(page, 'broker').inputValue(), 'mqtt://broker.lan:1883');
  assert.equal(await field(page, 'follow').inputValue(), 'laptop, build-server');
  assert.equal(await field(page, 'password').inputValue(), '');
  assert.equal(await field(page, 'password').getAttribute('placeholder'), '已设置');
  assert.equal(await field(page, 'machineName').getAttribute('placeholder'), 'desk');
  assert.equal(await page.locator('.panel-mqtt [data-action=mqtt-enabled]').isChecked(), true);
  assert.equal(await page.locator('.panel-mqtt-link .status-badge').textContent(), '已连接');
  // Outside names are text, without their direction overrides.
  assert.deepEqual(await page.locator('.mqtt-machine').allTextContents(), ['laptop在线 · 2 个会话', '<b>build</b>-server离线 · 0 个会话']);
  assert.equal(await page.locator('.mqtt-machine b').count(), 0);
  assert.equal(await page.locator('.mqtt-dropped-count').textContent(), '3');

  // A status that changes the link while a field is typed into leaves the form alone.
  await field(page, 'topicPrefix').fill('office');
  await field(page, 'broker').click();
  await page.keyboard.press('End');
  await page.keyboard.type('9');
  await page.evaluate(() => { document.querySelector('.panel-mqtt [data-field=broker]').marked = true; });
  await pushStatus(page, (s) => ({ ...s, mqtt: { ...s.mqtt, link: 'error', error: 'the broker went away' } }));
  await until(page, () => document.querySelector('.panel-mqtt-link .status-badge').textContent === '连接失败');
  assert.equal(await page.evaluate(() => document.querySelector('.panel-mqtt [data-field=broker]').marked), true);
  await page.keyboard.press('Backspace');
  assert.equal(await field(page, 'broker').inputValue(), 'mqtt://broker.lan:1883');
  assert.equal(await page.locator('.mqtt-link-error').last().textContent(), 'the broker went away');

  await page.click('[data-action=mqtt-save]');
  await until(page, () => window.__bridge.count('set_mqtt') === 1);
  await field(page, 'password').fill('灯 s3cret');
  await page.click('[data-action=mqtt-save]');
  await until(page, () => window.__bridge.count('set_mqtt') === 2);
  await page.click('[data-action=mqtt-clear-password]');
  await page.click('[data-action=mqtt-save]');
  await until(page, () => window.__bridge.count('set_mqtt') === 3);
  const [first, second, third] = await mqttCalls(page);
  const { passwordSet, ...sent } = settings;
  assert.deepEqual(first, { ...sent, topicPrefix: 'office' });
  assert.equal('password' in first, false);
  assert.equal(second.password, '灯 s3cret');
  assert.equal(third.password, '');
  await until(page, () => document.querySelector('.panel-mqtt [data-field=password]').placeholder === '未设置');
  assert.equal(await page.locator('[data-action=mqtt-clear-password]').count(), 0);
  assert.deepEqual(page.errors, []);
});

test('MQTT: a refusal keeps the draft with the program\'s words; "还原" brings back what is saved', async () => {
  const page = await openPage(browser, { bridge: { configured: ['codex'], mqtt: settings, mqttStatus: linkStatus } });
  await page.waitForSelector('.panel-mqtt');
  await page.evaluate(() => {
    window.__bridge.handlers.set_mqtt = () => { throw window.__bridge.failure('machine name must not contain "/", "+" or "#"', 'invalid_args'); };
  });
  await field(page, 'machineName').fill('desk/2');
  await page.click('[data-action=mqtt-save]');
  await page.waitForSelector('.mqtt-error');
  assert.equal(await page.locator('.mqtt-error').textContent(), 'machine name must not contain "/", "+" or "#"');
  assert.equal(await field(page, 'machineName').inputValue(), 'desk/2');
  // The page's own check: nothing is sent for a broker it can tell is wrong.
  await field(page, 'broker').fill('broker.lan:1883');
  await page.click('[data-action=mqtt-save]');
  await until(page, () => document.querySelector('.mqtt-error').textContent.startsWith('Broker 地址应为'));
  assert.equal(await page.evaluate(() => window.__bridge.count('set_mqtt')), 1);

  await page.click('[data-action=mqtt-discard]');
  await until(page, () => !document.querySelector('.mqtt-error'));
  assert.equal(await field(page, 'machineName').inputValue(), '');
  assert.equal(await field(page, 'broker').inputValue(), 'mqtt://broker.lan:1883');
  assert.deepEqual(page.errors, []);
});

test('MQTT: the switch turns the link on and off when the program says so', async () => {
  const page = await openPage(browser, { bridge: { configured: ['codex'] } });
  await page.waitForSelector('.panel-mqtt');
  const enabled = page.locator('.panel-mqtt [data-action=mqtt-enabled]');
  assert.equal(await enabled.isChecked(), false);
  assert.equal(await page.locator('.panel-mqtt-link .status-badge').textContent(), '未启用');
  assert.equal(await page.locator('.panel-mqtt-link .empty-note').textContent(), '没有跟随其他机器');

  // No broker yet: refused on the page, the switch stays off.
  await enabled.click();
  await page.waitForSelector('.mqtt-error');
  assert.equal(await page.locator('.mqtt-error').textContent(), '请填写 Broker 地址');
  assert.equal(await enabled.isChecked(), false);

  await field(page, 'broker').fill('mqtts://broker.lan:8883');
  await field(page, 'follow').fill('+');
  await page.locator('.panel-mqtt [data-action=mqtt-switch][data-field=publishDetails]').check();
  await enabled.click();
  await until(page, () => document.querySelector('.panel-mqtt [data-action=mqtt-enabled]').checked);
  assert.equal(await page.locator('.panel-mqtt-link .status-badge').textContent(), '连接中');
  assert.equal(await page.locator('.panel-mqtt-link .empty-note').textContent(), '还没有收到所跟随机器的消息');
  await pushStatus(page, (s) => ({ ...s, mqtt: { ...s.mqtt, link: 'error', error: 'not authorised: check the user name and password' } }));
  await until(page, () => document.querySelector('p.mqtt-link-error') !== null);
  assert.equal(await page.locator('p.mqtt-link-error').textContent(), 'not authorised: check the user name and password');

  await enabled.click();
  await until(page, () => !document.querySelector('.panel-mqtt [data-action=mqtt-enabled]').checked);
  assert.equal(await page.locator('.panel-mqtt-link .status-badge').textContent(), '未启用');
  const calls = await mqttCalls(page);
  assert.deepEqual(calls.map((c) => [c.enabled, c.broker, c.follow, c.publishDetails]),
    [[true, 'mqtts://broker.lan:8883', ['+'], true], [false, 'mqtts://broker.lan:8883', ['+'], true]]);
  assert.deepEqual(page.errors, []);
});

test('MQTT: the section holds at 900×680 and 1120×760 with long names and an error (screenshots kept)', async () => {
  const long = 'build-server-in-the-basement-rack-seven-with-a-rather-long-name';
  const status = {
    ...linkStatus,
    link: 'error',
    error: 'could not reach mqtts://home-assistant.internal.example.org:8883: connection refused; retrying in 32 s',
    broker: 'mqtts://home-assistant.internal.example.org:8883',
    followed: [...linkStatus.followed, { machine: long, online: true, sessions: 12 }, { machine: 'wsl-ubuntu-24.04', online: true, sessions: 1 }],
  };
  // On Windows (plain MQTT only) the form asks for no CA file.
  for (const [width, height, platform] of [[900, 680, 'linux'], [1120, 760, 'linux'], [1120, 760, 'windows']]) {
    const size = (platform === 'windows' ? 'windows-' : '') + width + 'x' + height;
    const page = await openPage(browser, {
      viewport: { width, height },
      bridge: { configured: ['codex'], platform, mqtt: { ...settings, broker: status.broker, caFile: '/etc/ssl/certs/home-ca.pem', follow: [long, 'laptop'] }, mqttStatus: status },
    });
    await page.waitForSelector('.panel-mqtt');
    await page.locator('.mqtt-row').scrollIntoViewIfNeeded();
    await screenshot(page, `mqtt-${size}`);
    assert.equal(await field(page, 'caFile').count(), platform === 'windows' ? 0 : 1);
    assert.deepEqual(await overflowing(page), [], `mqtt ${size}`);
    assert.deepEqual(await overlapping(page, '.mqtt-row'), [], `mqtt ${size}`);
    await field(page, 'machineName').fill('desk/2');
    await page.evaluate(() => { window.__bridge.handlers.set_mqtt = () => { throw 'machine name must not contain "/", "+" or "#"'; }; });
    await page.click('[data-action=mqtt-save]');
    await page.waitForSelector('.mqtt-error');
    await screenshot(page, `mqtt-refused-${size}`);
    assert.deepEqual(await overlapping(page, '.mqtt-row'), [], `mqtt refused ${size}`);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});
