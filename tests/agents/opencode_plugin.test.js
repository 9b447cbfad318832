// The OpenCode plugin we ship, loaded as OpenCode loads it (a module whose
// export is the plugin), fed OpenCode's own event shapes, posting to a
// recording loopback server and to the real glimmerly-light.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { pathToFileURL } = require('node:url');
const { startProgram, request } = require('../page/program_support');

const pluginSource = path.join(__dirname, '../../resources/integrations/opencode/glimmerly-light.js');

// A fresh copy each time: the plugin reads its target when OpenCode starts it.
async function loadPlugin(url) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerly-opencode-'));
  const file = path.join(dir, 'glimmerly-light.mjs');
  fs.copyFileSync(pluginSource, file);
  const saved = process.env.OPENCODE_TRAFFIC_LIGHT_URL;
  process.env.OPENCODE_TRAFFIC_LIGHT_URL = url;
  try {
    const mod = await import(pathToFileURL(file).href);
    assert.deepEqual(Object.keys(mod), ['GlimmerlyLight'], 'OpenCode calls every export as a plugin');
    return await mod.GlimmerlyLight({ client: {}, directory: dir, worktree: dir });
  } finally {
    if (saved === undefined) delete process.env.OPENCODE_TRAFFIC_LIGHT_URL;
    else process.env.OPENCODE_TRAFFIC_LIGHT_URL = saved;
  }
}

function recordingServer() {
  const bodies = [];
  const server = http.createServer((req, res) => {
    let data = '';
    req.on('data', (c) => { data += c; });
    req.on('end', () => {
      bodies.push({ target: req.url, type: req.headers['content-type'], body: JSON.parse(data) });
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{"changed":true,"ok":true}');
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}/hooks/opencode`,
    bodies,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  })));
}

const settle = (ms = 150) => new Promise((r) => setTimeout(r, ms));
// Posts leave one after the other; wait until the expected number arrived
// (or a while longer, to catch extra ones).
async function bodiesOf(server, count) {
  const deadline = Date.now() + 5000;
  while (server.bodies.length < count && Date.now() < deadline) await settle(50);
  await settle(300);
  // Every post names the project folder OpenCode gave the plugin; the
  // expectations below leave it out.
  return server.bodies.map(({ body }) => {
    const { cwd, ...rest } = body;
    assert.match(cwd, /glimmerly-opencode-/);
    return rest;
  });
}
const session = (id, parentID) => ({ type: 'session.created', properties: { info: { id, parentID, title: 't' } } });
const status = (sessionID, type) => ({ type: 'session.status', properties: { sessionID, status: { type } } });
const ev = (type, properties) => ({ type, properties });

test('events become the posts the service maps, in order', async (t) => {
  const server = await recordingServer();
  const hooks = await loadPlugin(server.url);
  const feed = [
    session('ses_main'),
    session('ses_child', 'ses_main'),
    status('ses_main', 'busy'),
    status('ses_child', 'busy'),                        // a subagent: left out
    ev('permission.asked', { id: 'per_1', sessionID: 'ses_main', permission: 'bash', patterns: ['ls'] }),
    ev('permission.replied', { sessionID: 'ses_main', requestID: 'per_1', reply: 'once' }),
    ev('question.asked', { id: 'que_1', sessionID: 'ses_main', questions: [] }),
    ev('question.replied', { sessionID: 'ses_main', requestID: 'que_1', answers: [] }),
    status('ses_main', 'retry'),
    ev('message.part.updated', { part: { sessionID: 'ses_main' } }),
    ev('session.idle', { sessionID: 'ses_child' }),
    status('ses_main', 'idle'),
    ev('session.idle', { sessionID: 'ses_main' }),     // the same end, said twice
    ev('session.idle', {}),                             // no session
    ev('session.error', { error: { name: 'APIError' } }),
    { type: 'session.status' },
    null,
  ];
  for (const event of feed) await hooks.event({ event });
  t.after(() => server.close());
  assert.deepEqual(await bodiesOf(server, 6), [
    { hook_event_name: 'session.status', session_id: 'ses_main', status: 'busy' },
    { hook_event_name: 'permission.asked', session_id: 'ses_main' },
    { hook_event_name: 'permission.replied', session_id: 'ses_main' },
    { hook_event_name: 'question.asked', session_id: 'ses_main' },
    { hook_event_name: 'question.replied', session_id: 'ses_main' },
    { hook_event_name: 'session.idle', session_id: 'ses_main' },
  ]);
  assert.ok(server.bodies.every((b) => b.target === '/hooks/opencode' && b.type === 'application/json'));
});

test('a failed or aborted turn is not reported as finished', async (t) => {
  const server = await recordingServer();
  const hooks = await loadPlugin(server.url);
  for (const event of [
    status('ses_a', 'busy'),
    ev('session.error', { sessionID: 'ses_a', error: { name: 'MessageAbortedError', data: {} } }),
    status('ses_a', 'idle'),
    status('ses_a', 'busy'),
    ev('session.error', { sessionID: 'ses_a', error: { name: 'ProviderAuthError', data: { message: 'no key' } } }),
    ev('session.idle', { sessionID: 'ses_a' }),
  ]) await hooks.event({ event });
  t.after(() => server.close());
  assert.deepEqual(await bodiesOf(server, 4), [
    { hook_event_name: 'session.status', session_id: 'ses_a', status: 'busy' },
    { hook_event_name: 'session.error', session_id: 'ses_a', error: 'MessageAbortedError' },
    { hook_event_name: 'session.status', session_id: 'ses_a', status: 'busy' },
    { hook_event_name: 'session.error', session_id: 'ses_a', error: 'ProviderAuthError' },
  ]);
});

test('never holds OpenCode up, and gives a silent service up within 900 ms', async () => {
  // When each post arrived; the service never answers.
  const arrived = {};
  const sockets = [];
  const silent = net.createServer((socket) => {
    sockets.push(socket);
    socket.on('error', () => {});
    let data = '';
    socket.on('data', (chunk) => {
      data += chunk;
      for (const name of ['session.status', 'session.idle']) {
        if (data.includes(`"${name}"`) && !(name in arrived)) arrived[name] = Date.now();
      }
    });
  });
  await new Promise((r) => silent.listen(0, '127.0.0.1', r));
  try {
    const hooks = await loadPlugin(`http://127.0.0.1:${silent.address().port}/hooks/opencode`);
    const started = Date.now();
    await hooks.event({ event: status('ses_s', 'busy') });
    await hooks.event({ event: ev('session.idle', { sessionID: 'ses_s' }) });
    assert.ok(Date.now() - started < 300, `the event hook waited ${Date.now() - started} ms`);
    // The second post leaves once the first is given up.
    const deadline = Date.now() + 6000;
    while (!('session.idle' in arrived) && Date.now() < deadline) await settle(50);
    assert.ok('session.status' in arrived && 'session.idle' in arrived, JSON.stringify(arrived));
    const gap = arrived['session.idle'] - arrived['session.status'];
    assert.ok(gap >= 600 && gap < 1500, `the first post was given up after ${gap} ms`);
  } finally {
    for (const socket of sockets) socket.destroy();
    await new Promise((r) => silent.close(r));
  }

  // Nothing listening at all: nothing thrown either.
  const port = await new Promise((r) => { const s = net.createServer(); s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => r(p)); }); });
  const nobody = await loadPlugin(`http://127.0.0.1:${port}/hooks/opencode`);
  await nobody.event({ event: status('ses_n', 'busy') });
  await settle();
});

test('drives the real program to completed and idle', async (t) => {
  let program;
  try {
    program = await startProgram();
  } catch (error) {
    t.skip(String(error.message).split('\n')[0]);
    return;
  }
  try {
    const { port } = program;
    assert.equal((await request(port, 'POST', '/config', { activeAgent: 'opencode' })).status, 200);
    const hooks = await loadPlugin(`http://127.0.0.1:${port}/hooks/opencode`);
    const state = async () => JSON.parse((await request(port, 'GET', '/state')).body);

    await hooks.event({ event: session('ses_main') });
    await hooks.event({ event: status('ses_main', 'busy') });
    const until = async (wanted) => {
      const deadline = Date.now() + 5000;
      let now = await state();
      while (now.state !== wanted && Date.now() < deadline) {
        await settle(50);
        now = await state();
      }
      return now;
    };
    assert.equal((await until('working')).state, 'working');
    await hooks.event({ event: ev('permission.asked', { id: 'p', sessionID: 'ses_main' }) });
    assert.equal((await until('waiting')).state, 'waiting');
    await hooks.event({ event: ev('permission.replied', { sessionID: 'ses_main', requestID: 'p' }) });
    await hooks.event({ event: ev('session.idle', { sessionID: 'ses_main' }) });
    const done = await until('completed');
    assert.equal(done.state, 'completed');
    assert.equal(done.message, 'OpenCode 已完成最新回复');

    // An abort mid-turn: the light goes idle, not completed.
    await hooks.event({ event: status('ses_main', 'busy') });
    await hooks.event({ event: ev('session.error', { sessionID: 'ses_main', error: { name: 'MessageAbortedError' } }) });
    await hooks.event({ event: status('ses_main', 'idle') });
    assert.equal((await until('idle')).state, 'idle');
  } finally {
    await program.stop();
  }
});
