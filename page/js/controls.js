// What the page's controls do: a click or a change on an element with a
// data-action runs that action with the element's data.

import { usbLightColours } from './rules/devices.js';
import { changeInterval, changeType, clampInterval, toggleLamp } from './rules/editor.js';
import { guide } from './rules/guide.js';
import { MQTT_SWITCHES, MQTT_TEXT_FIELDS, mqttForm } from './rules/mqtt.js';
import { UNDRAWN } from './store.js';
import { hasOwn } from './values.js';
import { ANIMATION_TYPES } from './vocabulary.js';

// The action groups are those controller.js puts together.
export function controlActions({ store, call, statusCommand, devices, editor, updates, guideActions, choices, desktopAlerts, mqtt }) {
  const update = store.update;
  // A typed field goes into the draft without a redraw: the input shows it
  // already, and a redraw between a press and a release would swallow a click.
  const typed = (target, d) => {
    if (MQTT_TEXT_FIELDS.includes(d.field)) update((m) => mqttForm.edit(m, d.field, String(target.value)), UNDRAWN);
  };
  const click = {
    ...choices.actions,
    ...desktopAlerts.click,
    'clear-finished': () => statusCommand('clear_finished_sessions', {}),
    'manual-state': (d) => statusCommand('set_manual_state', { state: d.state }),
    'scan': () => { devices.scanDevices(false); devices.listUsbLights(); },
    'usb-light-flash': (d) => { call('flash_usb_light', { lightId: d.light }).catch(() => {}); },
    'switch-device': (d) => devices.switchDevice(d.device),
    'show-guide': () => update(guide.show),
    'reload-integrations': () => guideActions.reloadIntegrations(),
    'recheck': () => guideActions.recheck(),
    'enter-app': () => update(guide.enter),
    'back-to-choose': () => update(guide.backToChoose),
    'next': () => update(guide.next),
    'back-to-prompt': () => update(guide.backToPrompt),
    'guide-place': (d) => update((m) => guide.place(m, d.place)),
    'copy-prompt': () => guideActions.copyGuidePrompt(),
    'save': () => editor.saveConfig(),
    'reset': () => editor.resetConfig(),
    'toggle-lamp': (d) => editor.changeAnimation(d.state, (a) => toggleLamp(a, d.lamp)),
    'update-check': () => updates.checkForUpdate(),
    'update-top': () => updates.topUpdateClicked(),
    'mqtt-save': () => mqtt.save(),
    'mqtt-discard': () => update(mqttForm.discard),
    'mqtt-clear-password': () => update(mqttForm.clearPassword),
  };

  // `target`: the control that changed.
  const change = {
    ...desktopAlerts.change,
    'container-host': (target) => statusCommand('set_accept_container_host', { accept: target.checked === true }),
    'follow-all': (target) => choices.follow(target.checked === true),
    'set-type': (target, d) => {
      if (ANIMATION_TYPES.includes(target.value)) editor.changeAnimation(d.state, (a) => changeType(a, target.value));
    },
    'usb-light-enabled': (target, d) => devices.setUsbLight('set_usb_light_enabled', { lightId: d.light, enabled: target.checked === true }),
    'usb-light-colour': (target, d) => {
      const colours = usbLightColours(store.get().usbLights, d.light, d.lamp, target.value);
      if (colours) devices.setUsbLight('set_usb_light_colours', { lightId: d.light, colours });
    },
    'set-interval': (target, d) => {
      const clamped = clampInterval(target.value);
      target.value = String(clamped);
      editor.changeAnimation(d.state, (a) => changeInterval(a, clamped));
    },
    'mqtt-field': typed,
    'mqtt-switch': (target, d) => {
      if (MQTT_SWITCHES.includes(d.field)) update((m) => mqttForm.edit(m, d.field, target.checked === true));
    },
    // The switch shows the link's state: it moves when the program says so.
    'mqtt-enabled': (target) => {
      const on = target.checked === true;
      target.checked = !on;
      mqtt.setEnabled(on);
    },
  };

  const input = { 'mqtt-field': typed };

  return { click, change, input };
}

export function listenToControls(win, appEl, { click, change, input = {} }) {
  appEl.addEventListener('click', (event) => {
    const target = event.target instanceof win.Element ? event.target.closest('[data-action]') : null;
    if (!target || target.disabled || !appEl.contains(target)) return;
    const handler = click[target.dataset.action];
    if (handler) handler(target.dataset);
  });

  appEl.addEventListener('change', (event) => {
    const target = event.target;
    if (!(target instanceof win.Element)) return;
    const action = target.dataset.action;
    if (typeof action === 'string' && hasOwn(change, action)) change[action](target, target.dataset);
  });

  appEl.addEventListener('input', (event) => {
    const target = event.target;
    if (!(target instanceof win.Element)) return;
    const action = target.dataset.action;
    if (typeof action === 'string' && hasOwn(input, action)) input[action](target, target.dataset);
  });
}
