// The sessions list: ages, clearing, telling sessions apart, and why the
// light shows what it shows.

import { stateLabel } from '../vocabulary.js';

// A finished session stays listed until its next prompt or a dismiss.
const FINISHED_STATES = ['completed', 'error'];
// A session that may still go on by itself: clearing it asks first.
const RUNNING_STATES = ['working', 'waiting'];
// The light takes the most urgent followed session, in this order.
export const URGENCY = ['waiting', 'error', 'working', 'completed', 'idle'];
const SHORT_ID_LENGTH = 6;

// How long ago a session last changed, in the coarse words a list needs.
// A time ahead of the clock (another machine's clock, a late tick) is "now".
export function ageText(updatedMs, now) {
  if (typeof updatedMs !== 'number' || !Number.isFinite(now)) return '';
  const minutes = Math.floor(Math.max(0, now - updatedMs) / 60000);
  if (minutes < 1) return '刚刚';
  if (minutes < 60) return minutes + ' 分钟前';
  if (minutes < 24 * 60) return Math.floor(minutes / 60) + ' 小时前';
  return Math.floor(minutes / (24 * 60)) + ' 天前';
}

// Names a session in the page (and in the confirmation asked before clearing it).
export const sessionKey = (session) => JSON.stringify([session.agent, session.sessionId]);

// The session a "revealSession" event names: its key is the program's
// name for the session, "<agent>:<session id>", or the page's own key.
export function revealsSession(session, key) {
  return key === session.agent + ':' + session.sessionId || key === sessionKey(session);
}

// The model around a "revealSession" event: asked (`ticket` tells one ask
// from the next, even of the same session), brought into view, over unless
// asked again since.
export const reveal = {
  asked: (m, key, ticket) => ({ ...m, reveal: { key, ticket, scrolled: false } }),
  scrolled: (m) => (m.reveal === null ? m : { ...m, reveal: { ...m.reveal, scrolled: true } }),
  over: (m, ticket) => (m.reveal !== null && m.reveal.ticket === ticket ? { ...m, reveal: null } : m),
};

// Any session can be cleared; "清除已结束" takes the finished ones.
export function isFinished(session) {
  return FINISHED_STATES.includes(session.state);
}

export function needsConfirm(session) {
  return RUNNING_STATES.includes(session.state);
}

// The command that clears a session: a running one only with force (after
// the user confirmed), a finished one as it always was.
export function dismissCommand(session) {
  const args = { agent: session.agent, sessionId: session.sessionId };
  return ['dismiss_session', needsConfirm(session) ? { ...args, force: true } : args];
}

// The program's own message for a state ("Claude Code 正在等待") only
// repeats the icon and the badge; an agent's message says more.
export function repeatsBadge(message, agentLabel) {
  return message === '' || message.startsWith(agentLabel + ' ');
}

const placeKey = (s) => JSON.stringify([s.agent, s.project, s.machine]);

// What tells a session apart from the others of its agent in the same
// project: the agent's title where it sends one, else the first characters
// of its id; nothing while it is the only one there.
export function sessionTags(sessions) {
  const counts = new Map();
  for (const s of sessions) counts.set(placeKey(s), (counts.get(placeKey(s)) || 0) + 1);
  return sessions.map((s) => {
    if (s.title !== null) return { kind: 'title', text: s.title };
    if (counts.get(placeKey(s)) > 1) return { kind: 'id', text: s.shownId === '' ? '—' : s.shownId.slice(0, SHORT_ID_LENGTH) };
    return null;
  });
}

export function drivingSession(status) {
  return status.sessions.find((s) => s.drivesLight) || null;
}

// The line under the list: which session the light shows and why, or why
// none does. `label(agent)` names an agent.
export function lightReason(status, label) {
  const order = URGENCY.map(stateLabel).join(' > ');
  const driving = drivingSession(status);
  if (driving !== null) {
    return {
      lead: '灯光显示「' + stateLabel(driving.state) + '」：',
      agent: label(driving.agent),
      project: driving.project,
      tail: '（跟随的会话里最紧急：' + order + '）',
    };
  }
  const followed = status.sessions.filter((s) => s.followed);
  if (followed.length > 0 || (status.state !== 'idle' && status.state !== '')) {
    return { lead: '灯光显示「' + stateLabel(status.state) + '」：手动测试，不跟随会话', agent: null, project: null, tail: '' };
  }
  if (status.sessions.length > 0) return { lead: '灯光空闲：列出的会话都未跟随', agent: null, project: null, tail: '' };
  return { lead: '灯光空闲：没有会话', agent: null, project: null, tail: '' };
}
