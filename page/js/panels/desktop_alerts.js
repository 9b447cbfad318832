// The "桌面提醒" panel: the tray icon as a light, and which session changes
// the desktop announces. Also the short offer of both where no light is
// connected (the devices panel, the guide's last step).

import { NOTIFY_STATES, OFFER_TEXT } from '../rules/desktop_alerts.js';

const NOTIFY_LABELS = { waiting: 'Agent 等待时', error: 'Agent 出错时', completed: 'Agent 完成时' };

export function desktopAlertsView(model) {
  const config = model.status.config;
  return {
    trayFollows: config.trayIconFollowsLight,
    choices: NOTIFY_STATES.map((state) => ({ state, label: NOTIFY_LABELS[state], on: config.notifications[state] })),
  };
}

export function drawDesktopAlerts(v, ui) {
  const { h } = ui;
  return ui.panel('panel-desktop-alerts', '桌面提醒', null, [
    h('label', { class: 'switch-row' },
      h('input', { type: 'checkbox', role: 'switch', checked: v.trayFollows, data: { action: 'tray-follows-light' } }),
      h('span', { class: 'switch-text' },
        h('span', { class: 'switch-label', text: '托盘图标当灯' }),
        h('span', { class: 'switch-hint', text: '托盘图标显示三盏灯，跟着灯的状态亮。关闭时是固定的图标。' }))),
    h('fieldset', { class: 'notify-choices' },
      h('legend', { class: 'notify-title', text: '桌面通知' }),
      v.choices.map((c) => h('label', { class: 'notify-choice' },
        h('input', { type: 'checkbox', checked: c.on, data: { action: 'notify-choice', state: c.state } }),
        h('span', { text: c.label }))),
      h('p', { class: 'switch-hint', text: '只提醒跟随的会话。窗口在前台时不提醒，同一个会话 30 秒内最多一次。' })),
  ]);
}

// `offer`: desktopOffer's answer ('offer' or 'taken'; null draws nothing).
export function drawDesktopOffer(offer, ui) {
  const { h } = ui;
  if (offer === 'offer') {
    return h('div', { class: 'desktop-offer' },
      h('p', { class: 'desktop-offer-text', text: OFFER_TEXT }),
      ui.button('开启', 'desktop-offer', { primary: true, className: 'btn-small' }));
  }
  if (offer === 'taken') {
    return h('p', { class: 'desktop-offer is-taken', role: 'status', text: '已开启：托盘图标当灯，Agent 等待或出错时会提醒你。' });
  }
  return null;
}
