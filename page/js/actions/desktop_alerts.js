// The desktop reminders' controls: the panel's switch and choices, and the
// offer's one button, which sends its commands one after the other and
// stops at the first refusal.

import { notificationsWith, offerCommands } from '../rules/desktop_alerts.js';
import { storeStatus } from '../rules/status.js';

export function createDesktopAlertActions({ store, call }, statusCommand) {
  async function takeOffer() {
    for (const [command, args] of offerCommands(store.get().status.config)) {
      try {
        const status = await call(command, args);
        store.update((m) => storeStatus(m, status));
      } catch (_) {
        return;
      }
    }
  }

  return {
    click: { 'desktop-offer': takeOffer },
    change: {
      'tray-follows-light': (target) => statusCommand('set_tray_icon_follows_light', { follows: target.checked === true }),
      'notify-choice': (target, d) => {
        const choice = notificationsWith(store.get().status.config, d.state, target.checked);
        if (choice !== null) statusCommand('set_notifications', choice);
      },
    },
  };
}
