// The MQTT / Home Assistant section's rules, without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createPreviewBackend } from '../../page/js/bridge/preview.js';
import { mqttLinkView, mqttView } from '../../page/js/panels/mqtt.js';
import { readStatus } from '../../page/js/readers.js';
import { currentDraft, draftFrom, draftProblem, enabledOnSave, followList, mqttArgs, mqttForm } from '../../page/js/rules/mqtt.js';
import { initialModel } from '../../page/js/rules/status.js';
import { captureViewState, restoreViewState } from '../../page/js/view_state.js';

const saved = {
  enabled: true, broker: 'mqtt://broker.lan:1883', username: 'ha', passwordSet: true, topicPrefix: 'glimmerly',
  machineName: '', publishDetails: false, discovery: true, discoveryPrefix: 'homeassistant', caFile: '', follow: ['laptop', 'wsl'],
};
const link = {
  link: 'connected', error: null, broker: 'mqtt://broker.lan:1883', machineName: 'desk',
  followed: [{ machine: 'laptop', online: true, sessions: 2 }], droppedPayloads: 0,
};
const modelWith = (mqtt, settings) => ({ ...initialModel(), status: readStatus({ config: { mqtt: settings }, mqtt }) });

test('MQTT from a status: checked where it enters, outside text stripped, the password never read', () => {
  const status = readStatus({
    config: { mqtt: { ...saved, password: 'hunter2', follow: ['laptop', 7, '', null], topicPrefix: 3 } },
    mqtt: {
      link: 'exploded', error: 'bad\u202e password\u0007', broker: 'mqtt://b', machineName: 'desk\u200f',
      followed: [{ machine: 'lap\u202etop', online: 'yes', sessions: -4 }, { machine: '' }, 'x', { machine: 'wsl', online: true, sessions: 2.5 }],
      droppedPayloads: 1e300,
    },
  });
  assert.equal(status.config.mqtt.password, undefined);
  assert.deepEqual(status.config.mqtt.follow, ['laptop']);
  assert.equal(status.config.mqtt.topicPrefix, 'glimmerly');
  assert.deepEqual(status.mqtt, {
    link: 'off', error: 'bad password', broker: 'mqtt://b', machineName: 'desk',
    followed: [{ machine: 'laptop', online: false, sessions: 0 }, { machine: 'wsl', online: true, sessions: 0 }],
    droppedPayloads: 0,
  });
  // MQTT off: neither part is there.
  const off = readStatus({ config: {} });
  assert.deepEqual([off.config.mqtt, off.mqtt], [null, null]);
  assert.equal(readStatus({ config: { mqtt: 'on' }, mqtt: [] }).mqtt, null);
});

test('MQTT form: the draft over the saved settings gives set_mqtt its arguments', () => {
  // Never saved: the defaults, switched on by the first save.
  const fresh = modelWith(null, undefined);
  assert.deepEqual(currentDraft(fresh), draftFrom(null));
  assert.equal(enabledOnSave(fresh.status.config.mqtt), true);
  assert.equal(enabledOnSave({ ...saved, enabled: false }), false);

  let m = modelWith(link, saved);
  assert.equal(currentDraft(m).follow, 'laptop, wsl');
  // Without a typed password the program keeps its own.
  m = mqttForm.edit(m, 'topicPrefix', ' office ');
  assert.deepEqual(mqttArgs(currentDraft(m), true), {
    mqtt: {
      enabled: true, broker: 'mqtt://broker.lan:1883', username: 'ha', topicPrefix: 'office', machineName: '',
      publishDetails: false, discovery: true, discoveryPrefix: 'homeassistant', caFile: '', follow: ['laptop', 'wsl'],
    },
  });
  assert.equal(mqttArgs(currentDraft(mqttForm.edit(m, 'password', 's3cret')), true).mqtt.password, 's3cret');
  // Cleared on purpose: an empty password goes; typing again replaces the clearing.
  const cleared = mqttForm.clearPassword(m);
  assert.equal(mqttArgs(currentDraft(cleared), true).mqtt.password, '');
  assert.equal(mqttView(cleared).passwordSet, false);
  assert.equal(mqttArgs(currentDraft(mqttForm.edit(cleared, 'password', 'x')), true).mqtt.password, 'x');

  // Saved: the form shows the program's settings again; refused: the draft stays with the text.
  const refused = mqttForm.failed(mqttForm.saving(m), 'machine name must not contain /');
  assert.deepEqual([refused.mqttSaving, refused.mqttError, currentDraft(refused).topicPrefix], [false, 'machine name must not contain /', ' office ']);
  const done = mqttForm.saved(mqttForm.saving(m), readStatus({ config: { mqtt: { ...saved, topicPrefix: 'office' } }, mqtt: link }));
  assert.deepEqual([done.mqttDraft, done.mqttError, currentDraft(done).topicPrefix], [null, '', 'office']);
  // Typed text leaves the form as drawn (its inputs show it); a switch, and a
  // discard, draw it afresh, even when the settings shown are the same.
  const base = modelWith(link, saved);
  assert.equal(mqttView(mqttForm.edit(base, 'broker', 'mqtt://x')).drawKey, mqttView(base).drawKey);
  assert.notEqual(mqttView(mqttForm.edit(base, 'publishDetails', true)).drawKey, mqttView(base).drawKey);
  assert.notEqual(mqttView(mqttForm.discard(m)).drawKey, mqttView(base).drawKey);
  assert.equal(currentDraft(mqttForm.discard(m)).topicPrefix, 'glimmerly');
});

test('MQTT form: the follow list as typed, and what the page refuses before sending', () => {
  const lists = [
    ['laptop, build-server', ['laptop', 'build-server']],
    ['laptop\nwsl  laptop，办公室', ['laptop', 'wsl', '办公室']],
    ['laptop, +', ['+']],
    [' , ', []],
  ];
  for (const [typed, names] of lists) assert.deepEqual(followList(typed), names, typed);

  const draft = (broker) => ({ ...draftFrom(null), broker });
  const problems = [
    ['', true, '请填写 Broker 地址'],
    ['', false, null],
    ['mqtt://broker.lan', true, null],
    ['mqtts://broker.lan:8883', true, null],
    ['broker.lan:1883', true, 'Broker 地址应为 mqtt://主机[:端口] 或 mqtts://主机[:端口]'],
    ['http://broker.lan', false, 'Broker 地址应为 mqtt://主机[:端口] 或 mqtts://主机[:端口]'],
    ['mqtt://broker.lan/path', true, 'Broker 地址应为 mqtt://主机[:端口] 或 mqtts://主机[:端口]'],
  ];
  for (const [broker, enabled, problem] of problems) assert.equal(draftProblem(draft(broker), enabled), problem, broker);
});

test('MQTT link: its words, the machines followed and the payloads dropped', () => {
  const cases = [
    [null, undefined, { label: '未启用', kind: 'off', error: '' }, '没有'],
    [link, saved, { label: '已连接', kind: 'ok', error: '' }, null],
    [{ ...link, link: 'connecting', followed: [] }, saved, { label: '连接中', kind: 'busy', error: '' }, '还没有收到'],
    [{ ...link, link: 'error', error: 'not authorised: check the user name and password', followed: [], droppedPayloads: 12 }, { ...saved, follow: [] },
      { label: '连接失败', kind: 'error', error: 'not authorised: check the user name and password' }, '没有'],
  ];
  for (const [mqtt, settings, words, empty] of cases) {
    const v = mqttLinkView(modelWith(mqtt, settings));
    assert.deepEqual(v.link, words);
    assert.equal(v.dropped, mqtt ? mqtt.droppedPayloads : 0);
    assert.equal(v.followed.length === 0, empty !== null);
    if (empty === '还没有收到') assert.equal(v.follows, true);
  }
  assert.deepEqual(mqttLinkView(modelWith(link, saved)).followed, [{ machine: 'laptop', online: true, text: '在线 · 2 个会话' }]);
  assert.equal(mqttView(modelWith(link, saved)).machineHint, 'desk');
  // Plain MQTT only on Windows: the form says so and asks for no CA file.
  assert.deepEqual([mqttView(modelWith(link, saved)).tls, mqttView({ ...modelWith(link, saved), platform: 'windows' }).tls], [true, false]);
});

test('MQTT form: an unsaved draft survives a release of the page, its password does not', () => {
  let m = mqttForm.edit(modelWith(link, saved), 'broker', 'mqtt://new.lan');
  m = mqttForm.edit(m, 'password', 's3cret');
  const record = JSON.parse(JSON.stringify(captureViewState(m)));
  assert.ok(!JSON.stringify(record).includes('s3cret'));
  const back = restoreViewState(initialModel(), record);
  assert.deepEqual([back.mqttDraft.broker, back.mqttDraft.password, back.mqttDraft.follow], ['mqtt://new.lan', '', 'laptop, wsl']);
  // Nothing unsaved, nothing kept; odd records leave the form alone.
  assert.equal(captureViewState(modelWith(link, saved)).mqtt, null);
  for (const odd of ['draft', 7, [], null]) assert.equal(restoreViewState(initialModel(), { version: 1, mqtt: odd }).mqttDraft, null);
  assert.equal(restoreViewState(initialModel(), { version: 1, mqtt: { broker: 5, discovery: 'yes' } }).mqttDraft.discovery, true);
});

test('MQTT in the preview: set_mqtt keeps the settings, shows no password and says it reaches no broker', async () => {
  const preview = createPreviewBackend({ fetch: null, now: () => 0, defaults: null });
  const on = readStatus(await preview.invoke('set_mqtt', { mqtt: { ...mqttArgs(draftFrom(saved), true).mqtt, password: 'pw' } }));
  assert.deepEqual([on.config.mqtt.passwordSet, on.config.mqtt.broker, on.mqtt.link], [true, 'mqtt://broker.lan:1883', 'error']);
  // Without a password the kept one stays.
  const again = await preview.invoke('set_mqtt', { mqtt: mqttArgs(draftFrom(saved), false).mqtt });
  assert.ok(!JSON.stringify(again).includes('"pw"'));
  assert.deepEqual([readStatus(again).config.mqtt.passwordSet, readStatus(again).mqtt], [true, null]);
  await assert.rejects(preview.invoke('set_mqtt', { mqtt: 'on' }));
});
