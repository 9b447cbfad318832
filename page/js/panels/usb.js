// The USB panel: serial devices to switch between, and USB status lights;
// with no light connected, the offer of the desktop's own reminders.

import { desktopOffer } from '../rules/desktop_alerts.js';
import { deviceRow, usbLightRow } from '../rules/devices.js';
import { drawDesktopOffer } from './desktop_alerts.js';

export function usbView(model) {
  const activeId = model.status.config.serialDevices.activeDeviceId;
  return {
    scanning: model.scanning,
    rows: model.devices.map((d) => deviceRow(d, activeId)),
    lights: (model.usbLights || []).map(usbLightRow),
    // Taken, it is the "桌面提醒" panel's to show.
    offer: desktopOffer(model) === 'offer' ? 'offer' : null,
  };
}

export function drawUsb(v, ui) {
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
    ui.button(v.scanning ? '扫描中' : '扫描', 'scan', { disabled: v.scanning, className: 'btn-small' }), [drawDesktopOffer(v.offer, ui), rows, lights]);
}
