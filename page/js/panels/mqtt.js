// The MQTT / Home Assistant section: the settings form, and beside it the
// link (its state, the machines followed, the payloads dropped). Two panels,
// so that the link's changes never redraw a form being typed into.

import { currentDraft, followedText, linkText } from '../rules/mqtt.js';

export function mqttView(model) {
  const settings = model.status.config.mqtt;
  const draft = currentDraft(model);
  const view = {
    enabled: settings !== null && settings.enabled,
    // The Windows build's MQTT library has no TLS.
    tls: model.platform !== 'windows',
    passwordSet: settings !== null && settings.passwordSet && !draft.clearPassword,
    machineHint: model.status.mqtt !== null && model.status.mqtt.machineName !== '' ? model.status.mqtt.machineName : '本机主机名',
    switches: { publishDetails: draft.publishDetails, discovery: draft.discovery, discoveryPrefix: draft.discoveryPrefix },
    saving: model.mqttSaving,
    error: model.mqttError,
    round: model.mqttRound,
  };
  // Typing changes the draft without a redraw; anything else redraws the
  // form from the draft, so the typed text stays.
  return { ...view, drawKey: JSON.stringify(view), draft };
}

export function mqttLinkView(model) {
  const link = model.status.mqtt;
  return {
    link: linkText(link),
    broker: link !== null ? link.broker : '',
    machine: link !== null ? link.machineName : '',
    follows: model.status.config.mqtt !== null && model.status.config.mqtt.follow.length > 0,
    followed: link !== null ? link.followed.map((m) => ({ machine: m.machine, online: m.online, text: followedText(m) })) : [],
    dropped: link !== null ? link.droppedPayloads : 0,
  };
}

function field(ui, label, name, value, options = {}) {
  const { h } = ui;
  return h('label', { class: 'mqtt-field' + (options.wide ? ' is-wide' : '') },
    h('span', { class: 'mqtt-field-label', text: label }),
    h('span', { class: 'mqtt-field-input' },
      h('input', {
        type: options.type || 'text',
        value,
        placeholder: options.placeholder,
        autocomplete: 'off',
        spellcheck: 'false',
        data: { action: 'mqtt-field', field: name },
      }),
      options.after || null),
    options.hint ? h('span', { class: 'mqtt-field-hint', text: options.hint }) : null);
}

function toggle(ui, label, hint, name, checked) {
  const { h } = ui;
  return h('label', { class: 'switch-row' },
    h('input', { type: 'checkbox', role: 'switch', checked, data: { action: 'mqtt-switch', field: name } }),
    h('span', { class: 'switch-text' },
      h('span', { class: 'switch-label', text: label }),
      h('span', { class: 'switch-hint', text: hint })));
}

export function drawMqtt(v, ui) {
  const { h } = ui;
  const d = v.draft;
  const enable = h('label', { class: 'mqtt-enable' },
    h('input', { type: 'checkbox', role: 'switch', checked: v.enabled, disabled: v.saving, data: { action: 'mqtt-enabled' } }),
    h('span', { text: '启用' }));
  const clear = v.passwordSet ? ui.button('清除', 'mqtt-clear-password', { className: 'btn-small' }) : null;
  return ui.panel('panel-mqtt', 'MQTT / Home Assistant', enable, [
    h('div', { class: 'mqtt-form' },
      field(ui, 'Broker', 'broker', d.broker, {
        wide: true,
        placeholder: 'mqtt://192.168.1.10:1883',
        hint: v.tls ? 'mqtt:// 或 mqtts://（TLS）' : 'Windows 版只支持 mqtt://，不加密；请在可信的局域网内使用',
      }),
      field(ui, '用户名', 'username', d.username),
      field(ui, '密码', 'password', d.password, {
        type: 'password',
        placeholder: v.passwordSet ? '已设置' : '未设置',
        after: clear,
        hint: v.passwordSet ? '留空则保留已设置的密码' : null,
      }),
      field(ui, '主题前缀', 'topicPrefix', d.topicPrefix, { placeholder: 'glimmerly' }),
      field(ui, '本机名称', 'machineName', d.machineName, { placeholder: v.machineHint }),
      v.tls ? field(ui, 'CA 文件', 'caFile', d.caFile, { wide: true, placeholder: '系统的证书库', hint: '仅用于 mqtts://；留空使用系统的证书库' }) : null,
      field(ui, '跟随的机器', 'follow', d.follow, {
        wide: true,
        placeholder: 'laptop, build-server',
        hint: '用逗号分隔机器名称；+ 表示所有机器。它们的会话显示在本机的灯上',
      })),
    h('div', { class: 'mqtt-switches' },
      toggle(ui, '发布项目与消息', v.switches.publishDetails ? '会话列表带项目、标题与消息' : '只发布状态与数量，项目与消息不离开本机',
        'publishDetails', v.switches.publishDetails),
      toggle(ui, 'Home Assistant 自动发现', '在 ' + v.switches.discoveryPrefix + '/ 下登记本机的设备与传感器', 'discovery', v.switches.discovery)),
    v.error ? h('p', { class: 'mqtt-error', role: 'alert', text: v.error }) : null,
    h('div', { class: 'mqtt-actions' },
      ui.button('还原', 'mqtt-discard', { className: 'btn-small', disabled: v.saving }),
      ui.button(v.saving ? '保存中' : '保存', 'mqtt-save', { primary: true, className: 'btn-small', disabled: v.saving })),
  ]);
}

export function drawMqttLink(v, ui) {
  const { h } = ui;
  const followed = v.followed.length === 0
    ? h('p', { class: 'empty-note', text: v.follows ? '还没有收到所跟随机器的消息' : '没有跟随其他机器' })
    : h('ul', { class: 'mqtt-machines' }, v.followed.map((m) => h('li', { class: 'mqtt-machine' + (m.online ? ' is-online' : '') },
      ui.outside('span', 'mqtt-machine-name', m.machine),
      h('span', { class: 'mqtt-machine-state', text: m.text }))));
  return ui.panel('panel-mqtt-link', 'MQTT 连接', h('span', { class: 'status-badge mqtt-link-' + v.link.kind, text: v.link.label }), [
    v.broker || v.machine ? h('dl', { class: 'mqtt-facts' },
      v.broker ? [h('dt', { text: 'Broker' }), ui.outside('dd', 'mqtt-broker', v.broker)] : null,
      v.machine ? [h('dt', { text: '本机' }), ui.outside('dd', 'mqtt-machine-self', v.machine)] : null) : null,
    v.link.error ? ui.outside('p', 'mqtt-link-error', v.link.error, { role: 'alert' }) : null,
    h('h3', { class: 'mqtt-subtitle', text: '跟随的机器' }),
    followed,
    h('div', { class: 'mqtt-dropped' + (v.dropped > 0 ? ' has-dropped' : '') },
      h('span', { class: 'mqtt-dropped-label', text: '丢弃的外来消息' }),
      h('span', { class: 'mqtt-dropped-count', text: String(v.dropped) }),
      h('span', { class: 'mqtt-dropped-hint', text: '过大、格式不符或会话过多的消息不会进入会话表' })),
  ]);
}
