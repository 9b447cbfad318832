// The page inside the real program's webview, driven through WebKitWebDriver:
// it loads from the program's embedded assets and talks to the real store.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { programPath, freePort, request } = require('./program_support');

const program = programPath();
const have = (name) => spawnSync('sh', ['-c', 'command -v ' + name], { stdio: 'ignore' }).status === 0;
// The program answers WebKit's automation only when built with the window.
const automatable = program !== null && fs.readFileSync(program).includes('automation-started');
const skip = !have('WebKitWebDriver') ? 'WebKitWebDriver is not installed'
  : !automatable ? 'glimmerly-light is not built with its window' : false;

async function webdriver(port, method, route, body) {
  const answer = await fetch(`http://127.0.0.1:${port}${route}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(20000),
  });
  const data = await answer.json();
  if (!answer.ok) throw new Error(`${method} ${route}: ${JSON.stringify(data.value)}`);
  return data.value;
}

test('the page in the program\'s own webview', { skip, timeout: 90000 }, async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerly-webview-home-'));
  const servicePort = await freePort();
  const driverPort = await freePort();
  const env = { ...process.env, HOME: home, GLIMMERLY_SERVICE_PORT: String(servicePort), NO_AT_BRIDGE: '1' };
  let argv = ['dbus-run-session', '--', 'WebKitWebDriver', '--port=' + driverPort];
  if (!process.env.DISPLAY) argv = ['xvfb-run', '-a', '-s', '-screen 0 1280x900x24', ...argv];
  const driver = spawn(argv[0], argv.slice(1), { env, detached: true, stdio: 'ignore' });
  const exited = new Promise((resolve) => driver.once('exit', resolve));
  let session = null;
  try {
    for (let i = 0; ; i++) {
      try { await webdriver(driverPort, 'GET', '/status'); break; } catch (error) {
        if (i > 100) throw error;
        await new Promise((r) => setTimeout(r, 50));
      }
    }
    session = (await webdriver(driverPort, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } } },
    })).sessionId;
    const run = (script, args = []) => webdriver(driverPort, 'POST', `/session/${session}/execute/sync`, { script, args });
    const waitFor = async (script, what) => {
      const deadline = Date.now() + 10000;
      for (;;) {
        if (await run(script)) return;
        if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
        await new Promise((r) => setTimeout(r, 50));
      }
    };

    await waitFor("return !!document.querySelector('.state-pill')", 'the status view');
    assert.match(await run('return location.href'), /^glimmerly:/);
    assert.equal(await run('return typeof window.glimmerly'), 'object');
    const drawnAt = await run("const m = performance.getEntriesByName('glimmerly-status-drawn')[0]; return m ? m.startTime : null");
    assert.ok(typeof drawnAt === 'number');
    console.log(`# page ready in the webview: first status drawn ${drawnAt.toFixed(1)} ms after navigation start`);

    // The guide may cover the page on a fresh home; leave it.
    if (await run("return !!document.querySelector('.skip-button')")) {
      const skipButton = await webdriver(driverPort, 'POST', `/session/${session}/element`, { using: 'css selector', value: '.skip-button' });
      await webdriver(driverPort, 'POST', `/session/${session}/element/${Object.values(skipButton)[0]}/click`, {});
    }

    const button = await webdriver(driverPort, 'POST', `/session/${session}/element`, { using: 'css selector', value: '.state-button[data-state=waiting]' });
    await webdriver(driverPort, 'POST', `/session/${session}/element/${Object.values(button)[0]}/click`, {});
    const deadline = Date.now() + 5000;
    let state;
    do {
      state = JSON.parse((await request(servicePort, 'GET', '/state')).body).state;
      if (state === 'waiting') break;
      await new Promise((r) => setTimeout(r, 50));
    } while (Date.now() < deadline);
    assert.equal(state, 'waiting');

    const hook = await request(servicePort, 'POST', '/hooks/claude-code', { hook_event_name: 'Stop' });
    assert.equal(hook.status, 200);
    await waitFor("return document.querySelector('.state-pill').textContent === '已完成'", 'the state pill to follow the hook');
    assert.equal(await run("return document.querySelector('.topbar-message').textContent"), 'Claude Code 已完成最新回复');
  } finally {
    if (session) await webdriver(driverPort, 'DELETE', `/session/${session}`).catch(() => {});
    try { process.kill(-driver.pid, 'SIGTERM'); } catch (_) { /* gone */ }
    const timer = setTimeout(() => { try { process.kill(-driver.pid, 'SIGKILL'); } catch (_) { /* gone */ } }, 3000);
    await exited;
    clearTimeout(timer);
    fs.rmSync(home, { recursive: true, force: true });
  }
});
