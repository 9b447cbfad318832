// The sessions panel: the followed sessions, most urgent first, then the
// ones not followed, dimmed; a line on why the light shows what it shows.

import { ageText, isFinished, lightReason, needsConfirm, repeatsBadge, revealsSession, sessionKey, sessionTags } from '../rules/sessions.js';
import { knownAgent, stateLabel, stateTone } from '../vocabulary.js';

const agentLabel = (id) => {
  const agent = knownAgent(id);
  return agent ? agent.label : id;
};

// `model.now`: the clock when the page was last drawn (ages are relative to it).
// `model.confirmDismiss`: the session whose clearing waits for a yes.
export function sessionsView(model) {
  const sessions = model.status.sessions;
  const tags = sessionTags(sessions);
  const rows = sessions.map((session, i) => {
    const agent = knownAgent(session.agent);
    const label = agentLabel(session.agent);
    return {
      agent: session.agent,
      sessionId: session.sessionId,
      agentLabel: label,
      icon: agent ? agent.icon : null,
      project: session.project,
      machine: session.machine,
      tag: tags[i],
      stateLabel: stateLabel(session.state),
      stateTone: stateTone(session.state),
      age: ageText(session.updatedMs, model.now),
      updatedAt: session.updatedAt,
      detail: session.detail,
      message: repeatsBadge(session.message, label) ? null : session.message,
      driving: session.drivesLight,
      followed: session.followed,
      confirming: model.confirmDismiss === sessionKey(session) && needsConfirm(session),
      revealed: model.reveal != null && revealsSession(session, model.reveal.key),
    };
  });
  return {
    rows,
    clearEnabled: sessions.some(isFinished),
    reason: rows.length > 0 ? lightReason(model.status, agentLabel) : null,
  };
}

function drawRow(row, ui) {
  const { h } = ui;
  const icon = row.icon
    ? h('img', { class: 'session-icon', src: row.icon, alt: row.agentLabel, title: row.agentLabel, width: 20, height: 20 })
    : h('span', { class: 'session-icon session-icon-unknown', title: row.agentLabel, text: row.agentLabel.slice(0, 1).toUpperCase() });
  const data = { agent: row.agent, sessionId: row.sessionId };
  const said = row.detail !== null ? row.detail : row.message;
  return h('li', {
    class: 'session-row' + (row.driving ? ' is-driving' : '') + (row.followed ? '' : ' is-unfollowed') + (row.confirming ? ' is-confirming' : '') + (row.revealed ? ' is-revealed' : ''),
    'aria-current': row.driving ? 'true' : null,
    data,
  },
  icon,
  h('div', { class: 'session-main' },
    h('div', { class: 'session-head' },
      row.project === null
        ? h('span', { class: 'session-project is-unnamed', text: row.agentLabel })
        : ui.outside('span', 'session-project', row.project, { title: row.project }),
      row.tag !== null ? ui.outside('span', 'session-tag session-tag-' + row.tag.kind, row.tag.text, { title: row.tag.kind === 'id' ? row.sessionId : row.tag.text }) : null,
      row.machine !== null ? ui.outside('span', 'session-machine', row.machine, { title: row.machine }) : null),
    h('div', { class: 'session-status' },
      h('span', { class: 'session-state tone-' + row.stateTone, text: row.stateLabel }),
      row.driving ? h('span', { class: 'session-driving', text: '灯光显示中' }) : null,
      row.followed ? null : h('span', { class: 'session-unfollowed', text: '未跟随' })),
    said !== null ? ui.outside('p', 'session-detail', said, { title: said }) : null),
  h('div', { class: 'session-side' },
    h('span', { class: 'session-age', title: row.updatedAt, text: row.age }),
    row.confirming ? null : ui.button('清除', 'dismiss-session', {
      className: 'btn-small session-dismiss',
      title: '从列表中清除这个会话',
      data,
    })),
  row.confirming ? h('div', { class: 'session-confirm', role: 'alertdialog', 'aria-label': '清除会话' },
    h('span', { class: 'session-confirm-text', text: '它还在' + row.stateLabel + '。确定清除？Agent 再发来事件时它会重新出现。' }),
    ui.button('确认清除', 'confirm-dismiss', { className: 'btn-small btn-danger', data }),
    ui.button('取消', 'cancel-dismiss', { className: 'btn-small' })) : null);
}

function drawReason(reason, ui) {
  const { h } = ui;
  return h('p', { class: 'light-reason', role: 'status' },
    h('span', { text: reason.lead }),
    reason.agent !== null ? h('strong', { text: reason.agent }) : null,
    reason.project !== null ? [h('span', { class: 'light-reason-dot', text: ' · ' }), ui.outside('span', 'light-reason-project', reason.project)] : null,
    reason.tail !== '' ? h('span', { text: reason.tail }) : null);
}

export function drawSessions(v, ui) {
  const { h } = ui;
  const clear = ui.button('清除已结束', 'clear-finished', { disabled: !v.clearEnabled, className: 'btn-small' });
  const body = v.rows.length === 0
    ? h('p', { class: 'empty-note', text: '还没有会话' })
    : [h('ul', { class: 'session-list', data: { keepScroll: 'sessions' } }, v.rows.map((row) => drawRow(row, ui))), drawReason(v.reason, ui)];
  const title = ['会话', v.rows.length > 0 ? h('span', { class: 'panel-count', text: String(v.rows.length) }) : null];
  return ui.panel('panel-sessions', title, clear, body);
}
