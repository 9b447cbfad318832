// The desktop's own reminders, for people without a light: the tray icon
// that shows the lamps, and notifications when a session waits, fails or
// finishes. When the page offers them, and what turning them on sends.

export const NOTIFY_STATES = ['waiting', 'error', 'completed'];

export const OFFER_TEXT = '没有灯？让托盘图标当灯，并在 Agent 等待时提醒我';

// A light is there when the serial link is up or a USB status light was
// found that can be opened.
export function lightConnected(model) {
  return model.status.serial.connected || (model.usbLights || []).some((light) => light.error === null);
}

// What the offer turns on: the icon and the waiting and error notifications.
export function offerTaken(config) {
  return config.trayIconFollowsLight && config.notifications.waiting && config.notifications.error;
}

// null with a light; else 'offer', or 'taken' once all of it is on.
export function desktopOffer(model) {
  if (lightConnected(model)) return null;
  return offerTaken(model.status.config) ? 'taken' : 'offer';
}

// The commands of the offer's one button, leaving out what is on already;
// "completed" stays as the user set it.
export function offerCommands(config) {
  const commands = [];
  if (!config.trayIconFollowsLight) commands.push(['set_tray_icon_follows_light', { follows: true }]);
  if (!config.notifications.waiting || !config.notifications.error) {
    commands.push(['set_notifications', { ...config.notifications, waiting: true, error: true }]);
  }
  return commands;
}

// The three choices to send when one of them changes; null for a state
// that is not one of them.
export function notificationsWith(config, state, on) {
  if (!NOTIFY_STATES.includes(state)) return null;
  return { ...config.notifications, [state]: on === true };
}
