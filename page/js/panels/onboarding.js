// The onboarding guide over the page: choose an agent, install its hooks,
// restart and check.

import { agentCardsView, statusBoxView } from './agents.js';
import { drawDesktopOffer } from './desktop_alerts.js';
import { drawPlaceSteps } from './place_steps.js';
import { desktopOffer } from '../rules/desktop_alerts.js';
import { copyLabel, guideStep, guideVisible, resultLine } from '../rules/guide.js';
import { guideAgentOf, integrationRowLabel, recordFor, wslRecords } from '../rules/integrations.js';
import { placeSteps } from '../rules/place_steps.js';
import { PLACE_LABELS, guidePlaceOf, guidePlaces, installPrompt, linuxResources, promptPath, servicePort } from '../rules/prompts.js';
import { agentEntry, guideExtras, integrationLabel } from '../vocabulary.js';

export function onboardingView(model) {
  if (!guideVisible(model)) return null;
  const step = guideStep(model);
  const view = { step, done1: model.guideAgent != null, done2: step === 3 };
  if (step === 1) {
    view.cards = agentCardsView(model, false, guideAgentOf(model));
    view.box = statusBoxView(model, true);
  } else if (step === 2) {
    const entry = agentEntry(model.guideAgent);
    const extras = guideExtras(entry);
    const record = recordFor(model.integrations, entry.id);
    const prompt = installPrompt(model, entry.id);
    const place = guidePlaceOf(model, entry.id);
    const template = model.prompts[promptPath(model.platform, entry.id, place)];
    const steps = placeSteps(place, entry.id, {
      linuxResources: linuxResources(model.platform, record ? record.hookPath : null),
      port: servicePort(model.status.serviceUrl),
      containerHost: model.status.config.acceptContainerHost,
    });
    view.install = {
      places: guidePlaces(model.platform, entry.id).map((p) => ({ place: p, label: PLACE_LABELS[p], active: p === place })),
      wslRows: place === 'wsl' ? wslRecords(model.integrations).filter((r) => r.agent === entry.id).map((r) => ({
        label: integrationRowLabel(r), status: integrationLabel(r.status), kind: r.status, configPath: r.configPath,
      })) : [],
      label: entry.label,
      instructions: steps.length > 0 ? [] : ['复制 Prompt', '粘贴到 ' + entry.label + ' Agent 并发送执行', entry.restart, ...extras.instructions],
      steps: steps.map((st) => ({ ...st, commands: st.commands.map((c) => ({ text: c, copied: model.copiedCommand === c })) })),
      note: extras.note,
      configPath: record && place === 'local' ? record.configPath : null,
      prompt,
      promptMissing: prompt === null && template !== undefined && template.state === 'failed' ? promptPath(model.platform, entry.id, place) : null,
      preview: model.preview,
      copyLabel: copyLabel(model),
    };
  } else {
    const entry = agentEntry(guideAgentOf(model));
    const record = recordFor(model.integrations, entry.id);
    view.finish = {
      restart: entry.restart,
      cards: guideExtras(entry).cards,
      status: record ? { label: integrationLabel(record.status), message: record.message, kind: record.status } : null,
      result: resultLine(model.checkState, record),
      checking: model.checkState === 'checking',
      // With no light found, the guide ends with the desktop's own reminders.
      offer: desktopOffer(model),
    };
  }
  return view;
}

export function drawOnboarding(v, ui) {
  if (v === null) return [];
  const { h } = ui;
  const steps = [['1', '选择 Runtime', v.done1], ['2', '安装 Hooks', v.done2], ['3', '重启并检测', false]];
  const body = v.step === 1 ? drawChooseStep(v, ui) : v.step === 2 ? drawInstallStep(v.install, ui) : drawFinishStep(v.finish, ui);
  return h('div', { class: 'onboarding-layer', role: 'dialog', 'aria-modal': 'true', 'aria-label': '连接你的 IDE' },
    h('button', { type: 'button', class: 'btn skip-button', data: { action: 'skip' } }, '跳过'),
    h('div', { class: 'onboarding-card' },
      h('p', { class: 'eyebrow', text: '首次设置' }),
      h('h1', { class: 'onboarding-title', text: '连接你的 IDE' }),
      h('p', { class: 'onboarding-lead', text: '选择 Runtime，把生成的 Prompt 复制到对应 IDE 的 Agent 里并发送执行，让 Agent 安装 Hooks，然后重启 IDE 并重新检测。' }),
      h('ol', { class: 'stepper' }, steps.map(([n, label, done], i) => h('li', {
        class: 'step' + (v.step === i + 1 ? ' is-current' : '') + (done ? ' is-done' : ''),
        'aria-current': v.step === i + 1 ? 'step' : null,
      }, h('span', { class: 'step-number', text: n }), h('span', { class: 'step-label', text: label })))),
      body));
}

function drawChooseStep(v, ui) {
  const { h } = ui;
  return h('section', { class: 'step-panel step-choose' },
    h('h2', { text: '选择 Runtime' }),
    h('p', { class: 'step-lead', text: '选择你最常使用的 IDE。之后也可以在运行环境面板里修改。' }),
    h('div', { class: 'agent-cards agent-cards-row' }, v.cards.map((card) => ui.agentCard(card, 'wide', 'guide-agent'))),
    ui.statusBox(v.box, 'inline'));
}

function drawInstallStep(d, ui) {
  const { h } = ui;
  const promptBody = d.prompt !== null
    ? h('pre', { class: 'prompt-text', tabindex: 0, text: d.prompt })
    : h('div', { class: 'prompt-pending' + (d.promptMissing ? ' is-missing' : ''), role: 'status' },
      d.promptMissing ? h('p', null, 'Prompt 模板读取失败：', h('code', { text: d.promptMissing })) : h('p', { text: '正在读取 Prompt…' }),
      d.promptMissing && d.preview
        ? h('p', { class: 'prompt-hint', text: '预览服务里没有这个模板文件。检查 page/prompts 下的文件，或在 Glimmerly Light 里打开配置页。' })
        : null);
  return h('section', { class: 'step-panel step-install' },
    h('h2', { text: d.label + ' 安装引导' }),
    h('p', { class: 'step-lead', text: '复制这个 Prompt，粘贴到 ' + d.label + ' 的 Agent 输入框并发送执行，让 Agent 安装 Hooks，然后重启 IDE。' }),
    d.instructions.length > 0 ? h('ol', { class: 'instructions' }, d.instructions.map((label, i) => h('li', null,
      h('span', { class: 'instruction-number', text: String(i + 1) }), h('span', { text: label })))) : null,
    d.places.length > 1 ? h('div', { class: 'place-choice', role: 'group', 'aria-label': 'Agent 运行在' },
      h('span', { class: 'place-label', text: 'Agent 运行在' }),
      d.places.map((p) => h('button', {
        type: 'button', class: 'btn btn-small place-button' + (p.active ? ' is-active' : ''), 'aria-pressed': String(p.active), data: { action: 'guide-place', place: p.place },
      }, p.label))) : null,
    d.note ? h('div', { class: 'note note-amber' }, h('strong', { text: d.note.title }), h('p', { text: d.note.text })) : null,
    d.wslRows.map((row) => h('div', { class: 'status-line kind-' + row.kind },
      h('span', { class: 'status-badge', text: row.status }), h('span', { text: row.label }), h('code', { class: 'config-path', text: row.configPath }))),
    d.steps.length > 0 ? drawPlaceSteps(d.steps, ui) : null,
    d.configPath !== null ? h('div', { class: 'config-line' }, h('span', { class: 'config-label', text: '配置' }), h('code', { class: 'config-path', text: d.configPath })) : null,
    h('div', { class: 'prompt-box' },
      h('div', { class: 'prompt-head' }, h('span', { class: 'prompt-title', text: 'Prompt' }),
        ui.button(d.copyLabel, 'copy-prompt', {
          className: 'btn-small copy-button' + (d.copyLabel === '已复制' ? ' is-copied' : ''), disabled: d.prompt === null,
        })),
      promptBody),
    h('div', { class: 'step-buttons' },
      ui.button('上一步', 'back-to-choose'),
      ui.button('下一步', 'next', { primary: true })));
}

function drawFinishStep(d, ui) {
  const { h } = ui;
  return h('section', { class: 'step-panel step-finish' },
    h('h2', { text: '重启并检测' }),
    h('p', { class: 'step-lead', text: d.restart + '，然后回到这里检测是否已识别 Hooks。' }),
    d.cards.length > 0 ? h('div', { class: 'trust-cards' }, d.cards.map((card) => h('div', { class: 'trust-card' },
      h('h3', { text: card.title }),
      h('p', { text: card.text }),
      ui.picture(card.picture, card.alt)))) : null,
    d.status ? h('div', { class: 'status-line kind-' + d.status.kind }, h('span', { class: 'status-badge', text: d.status.label }), h('span', { text: d.status.message })) : null,
    h('p', { class: 'result-line tone-' + d.result.tone, role: 'status', text: d.result.text }),
    drawDesktopOffer(d.offer, ui),
    h('div', { class: 'step-buttons' },
      ui.button('上一步', 'back-to-prompt'),
      ui.button(d.checking ? '检查中' : '重新检测', 'recheck', { disabled: d.checking }),
      d.result.detected ? ui.button('进入应用', 'enter-app', { primary: true }) : null));
}
