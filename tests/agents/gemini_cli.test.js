// The published Gemini CLI (npm), run headless and offline against a
// stand-in Gemini API on loopback, with the hooks of our example file: one
// turn must leave the real glimmerly-light at completed.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { startProgram, request, programPath } = require('../page/program_support');
const standIn = require('./stand_in_gemini');

const root = path.join(__dirname, '../..');
const geminiCli = path.join(root, 'node_modules/@google/gemini-cli/bundle/gemini.js');
const example = path.join(root, 'resources/integrations/gemini-cli/settings.example.json');
const exampleForwarder = '/Applications/Glimmerly Light.app/Contents/Resources/hooks/glimmerly-hook';

function run(argv, options, limitMs) {
  return new Promise((resolve) => {
    const child = spawn(argv[0], argv.slice(1), { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), limitMs);
    child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, out, err }); });
  });
}

test('a headless Gemini CLI turn ends at completed on the light', { timeout: 240000 }, async (t) => {
  assert.ok(fs.existsSync(geminiCli), 'Gemini CLI is missing: run scripts/setup (npm ci)');
  const version = JSON.parse(fs.readFileSync(path.join(root, 'node_modules/@google/gemini-cli/package.json'))).version;
  t.diagnostic(`Gemini CLI ${version}`);

  const program = await startProgram();
  const api = await standIn.start();
  try {
    const { port, home } = program;
    assert.equal((await request(port, 'POST', '/config', { activeAgent: 'gemini-cli' })).status, 200);

    // The forwarder's path as the program looks for it, put where the example
    // names the installed one.
    const listed = spawnSync(programPath(), ['--print-integrations'], { env: { ...process.env, HOME: home }, encoding: 'utf8' });
    const hookPath = JSON.parse(listed.stdout).find((r) => r.agent === 'gemini-cli').hookPath;
    assert.ok(fs.existsSync(hookPath), `no forwarder at ${hookPath}`);
    const settings = JSON.parse(fs.readFileSync(example, 'utf8').split(exampleForwarder).join(hookPath));
    settings.security = { auth: { selectedType: 'gemini-api-key' } };
    fs.mkdirSync(path.join(home, '.gemini'), { recursive: true });
    fs.writeFileSync(path.join(home, '.gemini', 'settings.json'), JSON.stringify(settings, null, 2));

    const status = spawnSync(programPath(), ['--print-integrations'], { env: { ...process.env, HOME: home }, encoding: 'utf8' });
    assert.equal(JSON.parse(status.stdout).find((r) => r.agent === 'gemini-cli').status, 'configured');

    const turn = await run([process.execPath, geminiCli, '-p', 'Say hello'], {
      cwd: home,
      env: {
        ...process.env,
        HOME: home,
        GEMINI_API_KEY: 'stand-in',
        GOOGLE_GEMINI_BASE_URL: api.url,
        GEMINI_CLI_TRUST_WORKSPACE: 'true',
        GEMINI_TRAFFIC_LIGHT_URL: `http://127.0.0.1:${port}/hooks/gemini-cli`,
        NO_COLOR: '1',
        // No network here: nothing may try to reach out.
        HTTPS_PROXY: '', HTTP_PROXY: '',
      },
    }, 200000);
    assert.equal(turn.code, 0, `gemini exited ${turn.code ?? turn.signal}:\n${turn.err.slice(-3000)}`);
    assert.equal(turn.out.trim(), standIn.ANSWER, 'our hook reply must not reach the answer');
    assert.ok(api.requests.some((r) => r.url.includes(':streamGenerateContent')), JSON.stringify(api.requests));

    const state = JSON.parse((await request(port, 'GET', '/state')).body);
    assert.equal(state.state, 'completed', JSON.stringify(state));
    assert.equal(state.message, 'Gemini CLI 已完成最新回复');
  } finally {
    await api.close();
    await program.stop();
  }
});
