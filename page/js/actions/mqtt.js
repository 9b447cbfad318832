// What the MQTT / Home Assistant form sends: its draft through set_mqtt,
// saved as a whole, with the link switched on or off.

import { errorText } from '../readers.js';
import { currentDraft, draftProblem, enabledOnSave, mqttArgs, mqttForm } from '../rules/mqtt.js';

export function createMqttActions({ store, call }) {
  async function send(enabled) {
    const draft = currentDraft(store.get());
    const problem = draftProblem(draft, enabled);
    if (problem !== null) {
      store.update((m) => mqttForm.failed(m, problem, draft));
      return;
    }
    store.update(mqttForm.saving);
    try {
      const status = await call('set_mqtt', mqttArgs(draft, enabled));
      store.update((m) => mqttForm.saved(m, status));
    } catch (failure) {
      store.update((m) => mqttForm.failed(m, errorText(failure), draft));
    }
  }

  return {
    save: () => send(enabledOnSave(store.get().status.config.mqtt)),
    setEnabled: (on) => send(on),
  };
}
