// Starting the real glimmerly-light for the page's tests: a temporary home,
// a free service port, a private X display and session bus when the program
// opens a window.
'use strict';

const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { spawn, spawnSync } = require('node:child_process');
const { root } = require('./browser_support');

function programPath() {
  const dir = process.env.GLIMMERLY_BIN_DIR || path.join(root, 'build/bin');
  const program = path.join(dir, 'glimmerly-light');
  return fs.existsSync(program) ? program : null;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function request(port, method, target, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: target, headers: { 'content-type': 'application/json' }, timeout: 2000 }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { data += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, body: data }));
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
    if (body !== undefined) req.write(typeof body === 'string' ? body : JSON.stringify(body));
    req.end();
  });
}

const have = (program) => spawnSync('sh', ['-c', 'command -v ' + program], { stdio: 'ignore' }).status === 0;

// Starts the program in a process group of its own, so that stopping it also
// ends the display and bus started for it.
async function startProgram(options = {}) {
  const program = options.program || programPath();
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerly-page-home-'));
  const port = await freePort();
  const env = { ...process.env, HOME: home, GLIMMERLY_SERVICE_PORT: String(port), NO_AT_BRIDGE: '1', ...(options.env || {}) };
  let argv = [program, ...(options.args || [])];
  if (have('dbus-run-session')) argv = ['dbus-run-session', '--', ...argv];
  if (!process.env.DISPLAY && have('xvfb-run')) argv = ['xvfb-run', '-a', '-s', '-screen 0 1280x900x24', ...argv];
  const child = spawn(argv[0], argv.slice(1), { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => child.once('exit', resolve));

  const stop = async () => {
    try { process.kill(-child.pid, 'SIGTERM'); } catch (_) { /* already gone */ }
    const timer = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch (_) { /* gone */ } }, 3000);
    await exited;
    clearTimeout(timer);
    fs.rmSync(home, { recursive: true, force: true });
  };

  const deadline = Date.now() + 15000;
  for (;;) {
    try {
      const health = await request(port, 'GET', '/health');
      if (health.status === 200) break;
    } catch (_) { /* not up yet */ }
    if (child.exitCode !== null || Date.now() > deadline) {
      await stop();
      throw new Error('glimmerly-light did not start:\n' + output);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return { port, home, child, stop, output: () => output };
}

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

// The program in WebKitWebDriver's hands (started with --automation), with a
// temporary home and its own service port. Session creation can hang when
// something is amiss, so every request has a time limit.
async function startWebview(program) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerly-webview-home-'));
  const servicePort = await freePort();
  const driverPort = await freePort();
  const env = { ...process.env, HOME: home, GLIMMERLY_SERVICE_PORT: String(servicePort), NO_AT_BRIDGE: '1' };
  let argv = ['dbus-run-session', '--', 'WebKitWebDriver', '--port=' + driverPort];
  if (!process.env.DISPLAY) argv = ['xvfb-run', '-a', '-s', '-screen 0 1280x900x24', ...argv];
  const driver = spawn(argv[0], argv.slice(1), { env, detached: true, stdio: 'ignore' });
  const exited = new Promise((resolve) => driver.once('exit', resolve));
  let session = null;

  const stop = async () => {
    if (session) await webdriver(driverPort, 'DELETE', `/session/${session}`).catch(() => {});
    try { process.kill(-driver.pid, 'SIGTERM'); } catch (_) { /* gone */ }
    const timer = setTimeout(() => { try { process.kill(-driver.pid, 'SIGKILL'); } catch (_) { /* gone */ } }, 3000);
    await exited;
    clearTimeout(timer);
    fs.rmSync(home, { recursive: true, force: true });
  };

  try {
    for (let i = 0; ; i++) {
      try { await webdriver(driverPort, 'GET', '/status'); break; } catch (error) {
        if (i > 200) throw error;
        await new Promise((r) => setTimeout(r, 50));
      }
    }
    session = (await webdriver(driverPort, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } } },
    })).sessionId;
  } catch (error) {
    await stop();
    throw error;
  }

  const run = (script, args = []) => webdriver(driverPort, 'POST', `/session/${session}/execute/sync`, { script, args });
  const waitFor = async (script, what) => {
    const deadline = Date.now() + 10000;
    for (;;) {
      if (await run(script)) return;
      if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const click = async (selector) => {
    const element = await webdriver(driverPort, 'POST', `/session/${session}/element`, { using: 'css selector', value: selector });
    await webdriver(driverPort, 'POST', `/session/${session}/element/${Object.values(element)[0]}/click`, {});
  };
  const screenshot = async (file) => {
    const png = await webdriver(driverPort, 'GET', `/session/${session}/screenshot`);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.from(png, 'base64'));
  };
  return { servicePort, run, waitFor, click, screenshot, stop };
}

module.exports = { programPath, freePort, request, startProgram, startWebview };
