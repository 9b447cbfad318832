// The page API the program declares (desktop/shell/page_api.cpp), held
// against everything else that names its commands: the page's calls and
// readers, the bridge script the program injects, the browser tests'
// stand-in, the preview's stand-in and the README's list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

import { createPreviewBackend } from '../../page/js/bridge/preview.js';
import { COMMAND_ANSWERS, readDevices, readIntegrations, readStatus, readUsbLights } from '../../page/js/readers.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const tool = process.env.GLIMMERLY_PAGE_API_TOOL || path.join(root, 'build/bin/glimmerly-page-api');
const { commands } = JSON.parse(execFileSync(tool, { encoding: 'utf8' }));
const invoked = commands.filter((c) => c.binding === '');
const bound = commands.filter((c) => c.binding !== '');
const names = (list) => list.map((c) => c.name).sort();
const read = (file) => fs.readFileSync(path.join(root, file), 'utf8');

// The program keeps it for the page's older device panel; today's page
// lists boards and chooses one (set_active_device_id) instead.
const NOT_CALLED_BY_THE_PAGE = ['save_serial_devices_config'];

function pageScripts(dir = 'page/js') {
  return fs.readdirSync(path.join(root, dir), { withFileTypes: true }).flatMap((entry) => {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) return file.endsWith('bridge') ? [] : pageScripts(file);
    return file.endsWith('.js') ? [file] : [];
  });
}

// The page names a command as the first argument of a call, or as the first
// member of a [command, args] pair that a rule hands to the page's wiring.
const CALL_SITES = [
  /\b(?:call|send|invoke|statusCommand|setUsbLight)\(\s*'([^']+)'/g,
  /\[\s*'([a-z]+(?:_[a-z]+)+)'\s*,/g,
];

test('the page calls exactly the declared commands, and reads each answer as what it is declared to be', () => {
  const called = new Map();
  for (const file of pageScripts()) {
    for (const pattern of CALL_SITES) {
      for (const [, name] of read(file).matchAll(pattern)) called.set(name, file);
    }
  }
  for (const [name, file] of called) {
    assert.ok(commands.some((c) => c.name === name), `${file} calls \`${name}\`, which the page API does not declare`);
  }
  assert.deepEqual([...called.keys()].sort(), names(invoked).filter((n) => !NOT_CALLED_BY_THE_PAGE.includes(n)));

  const readers = new Map([[readStatus, 'status'], [readDevices, 'usb_devices'], [readUsbLights, 'usb_lights'], [readIntegrations, 'integrations']]);
  for (const [name, reader] of Object.entries(COMMAND_ANSWERS)) {
    const declared = commands.find((c) => c.name === name);
    assert.ok(declared, `readers.js reads the answer of \`${name}\`, which is not declared`);
    assert.equal(readers.get(reader), declared.result, `the reader of \`${name}\`'s answer`);
  }
});

// A fake of WebKitGTK's message channel, enough for the bridge script to run.
function runBridgeScript() {
  const posted = [];
  const sandbox = { setTimeout, console };
  sandbox.window = sandbox;
  sandbox.webkit = { messageHandlers: { glimmerly: { postMessage: (text) => posted.push(JSON.parse(text)) } } };
  vm.createContext(sandbox);
  vm.runInContext(execFileSync(tool, ['--bridge-script'], { encoding: 'utf8' }), sandbox);
  return { glimmerly: sandbox.glimmerly, receive: sandbox.__glimmerlyReceive, posted };
}

const member = (object, dotted) => dotted.split('.').reduce((o, key) => (o == null ? undefined : o[key]), object);

test('the bridge script offers each bound call under its name and sends the declared command', async () => {
  const { glimmerly, receive, posted } = runBridgeScript();
  const spaces = [...new Set(bound.map((c) => c.binding.split('.')[0]))];
  for (const space of spaces) {
    assert.deepEqual(Object.keys(glimmerly[space]).sort(),
      bound.filter((c) => c.binding.startsWith(space + '.')).map((c) => c.binding.split('.')[1]).sort());
  }
  for (const command of bound) {
    const events = [];
    const answer = member(glimmerly, command.binding)((e) => events.push(e));
    const sent = posted.at(-1);
    assert.deepEqual({ command: sent.command, args: sent.args }, { command: command.name, args: {} });
    receive({ kind: 'callEvent', id: sent.id, payload: { event: 'Finished' } });
    receive({ kind: 'reply', id: sent.id, ok: true, value: null });
    assert.equal(await answer, null);
    assert.deepEqual(events, command.events ? [{ event: 'Finished' }] : [], command.binding);
  }

  // The browser tests' stand-in offers the same window.glimmerly.
  const standIn = loadStandIn();
  assert.deepEqual(Object.keys(standIn.glimmerly).sort(), Object.keys(glimmerly).sort());
  for (const command of bound) assert.equal(typeof member(standIn.glimmerly, command.binding), 'function', command.binding);
});

test('an event that comes before the page listens waits for its first listener, once', async () => {
  const { glimmerly, receive } = runBridgeScript();
  receive({ kind: 'event', event: 'revealSession', payload: { key: 'a' } });
  receive({ kind: 'event', event: 'revealSession', payload: { key: 'b' } });
  const heard = [];
  glimmerly.listen('revealSession', (p) => heard.push(p.key));
  glimmerly.listen('revealSession', (p) => heard.push('second ' + p.key));
  await Promise.resolve();
  assert.deepEqual(heard, ['b']);
  receive({ kind: 'event', event: 'revealSession', payload: { key: 'c' } });
  assert.deepEqual(heard, ['b', 'c', 'second c']);
});

function loadStandIn() {
  const defaultAnimations = JSON.parse(read('page/default-animations.json'));
  const sandbox = { __bridgeOptions: { defaultAnimations }, performance, console };
  sandbox.window = sandbox;
  vm.createContext(sandbox);
  vm.runInContext(read('tests/page/stand_in_bridge.js'), sandbox);
  return { glimmerly: sandbox.glimmerly, bridge: sandbox.__bridge };
}

// Arguments of the declared types, with values either stand-in accepts.
function argumentsOf(command) {
  const value = { string: 'codex', boolean: true, object: { allowList: [], activeDeviceId: null, devices: {}, animations: {} } };
  return Object.fromEntries(command.arguments.map((a) => [a.name, value[a.type]]));
}

test('the browser tests\' stand-in answers exactly the declared commands', async () => {
  const { glimmerly, bridge } = loadStandIn();
  assert.deepEqual([...bridge.commands].sort(), names(invoked));
  await glimmerly.invoke('get_status');
  assert.equal(bridge.count('get_status'), 1);
});

test('the preview answers exactly the declared commands', async () => {
  const switchCases = [...read('page/js/bridge/preview.js').matchAll(/^\s*case '([a-z_]+)':/gm)].map((m) => m[1]);
  assert.deepEqual(switchCases.sort(), names(invoked));

  const preview = createPreviewBackend({ defaults: null, now: () => 0 });
  for (const command of invoked) {
    await preview.invoke(command.name, argumentsOf(command)).catch((e) => {
      assert.ok(!String(e).startsWith('Unsupported'), `${command.name}: ${e}`);
    });
  }
});

test('the README lists every declared command with its arguments, answer and whether it changes state', () => {
  const readme = read('README.md');
  const start = readme.indexOf('| command | arguments | answers | changes state |');
  assert.ok(start >= 0, 'the README\'s command table');
  const lines = readme.slice(start).split('\n').slice(2);
  const rows = lines.slice(0, lines.findIndex((line) => !line.startsWith('|')));
  const answers = {
    status: 'the status', usb_devices: 'the boards found', usb_lights: 'the USB status lights found',
    integrations: 'each agent\'s integration status', release_or_null: 'null, or the newer release', null: 'null',
  };
  const listed = rows.map((row) => {
    const [name, args, answer, changes] = row.split('|').slice(1, -1).map((cell) => cell.trim());
    return {
      name: /^`([^`]+)`/.exec(name)[1],
      binding: (/`window\.glimmerly\.([a-zA-Z.]+)\(/.exec(name) || [null, ''])[1],
      arguments: [...args.matchAll(/`([A-Za-z]+)`: (string|boolean|object)(, optional)?/g)]
        .map(([, n, type, optional]) => ({ name: n, type, optional: optional !== undefined })),
      result: Object.keys(answers).find((kind) => answer.startsWith(answers[kind]) && !(kind === 'null' && answer.startsWith('null,'))),
      changesState: changes === 'yes',
    };
  });
  assert.deepEqual(listed, commands.map(({ name, binding, arguments: a, result, changesState }) => ({ name, binding, arguments: a, result, changesState })));
});
