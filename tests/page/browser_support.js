// Shared set-up of the browser tests: Debian's Chromium driven by
// playwright-core, the page served by scripts/preview as a developer sees it.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');

const root = path.resolve(__dirname, '../..');
const standInBridge = path.join(__dirname, 'stand_in_bridge.js');
const artifactDir = process.env.GLIMMERLY_PAGE_ARTIFACTS || path.join(root, 'build/artifacts/page');
// Facts the program's build holds, so that no test keeps a copy: its version
// and its default animations.
const programVersion = /project\([^)]*\bVERSION\s+([0-9][^\s)]*)/.exec(fs.readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8'))[1];
const defaultAnimations = JSON.parse(fs.readFileSync(path.join(root, 'page/default-animations.json'), 'utf8'));

function playwright() {
  try {
    return require(path.join(root, 'node_modules/playwright-core'));
  } catch (error) {
    throw new Error('playwright-core is missing: run ./scripts/setup (npm ci) first\n' + error.message);
  }
}

// scripts/preview serving `folder` on a free loopback port; it ends with
// the test process.
function startPreview(folder = path.join(root, 'page')) {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(root, 'scripts/preview'), ['--port', '0', '--root', folder], { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    const stop = () => { if (child.exitCode === null) child.kill(); };
    process.once('exit', stop);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error('scripts/preview ended (' + code + '):\n' + output)));
    child.stderr.on('data', (d) => { output += d; });
    child.stdout.on('data', (d) => {
      output += d;
      const url = /http:\/\/127\.0\.0\.1:\d+\/index\.html/.exec(output);
      if (!url) return;
      // It must not hold the test process open.
      child.stdout.unref();
      child.stderr.unref();
      child.unref();
      resolve({ url: url[0], stop });
    });
  });
}

let sharedPreview = null;
function pageUrl() {
  if (sharedPreview === null) sharedPreview = startPreview();
  return sharedPreview.then((preview) => preview.url);
}

async function launchBrowser() {
  const { chromium } = playwright();
  const args = ['--font-render-hinting=none'];
  // Chromium's sandbox refuses to run as root.
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args, timeout: 30000 });
}

// A fresh context with the clipboard open to the page; the stand-in bridge
// goes in before the page's script unless the page is to run on its own.
async function openPage(browser, options = {}) {
  const context = await browser.newContext({ viewport: options.viewport || { width: 1120, height: 760 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error));
  if (options.onRequest) page.on('request', options.onRequest);
  // Fake timers that still run on their own, so a test can jump ahead.
  if (options.clock) await page.clock.install();
  if (!options.preview) {
    const bridge = { version: programVersion, defaultAnimations, ...(options.bridge || {}) };
    await page.addInitScript(`window.__bridgeOptions = ${JSON.stringify(bridge)};`);
    if (options.beforeBridge) await page.addInitScript(options.beforeBridge);
    await page.addInitScript({ path: standInBridge });
  }
  await page.goto((options.url || await pageUrl()) + (options.query || ''));
  return page;
}

async function screenshot(page, name) {
  fs.mkdirSync(artifactDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactDir, name + '.png') });
}

// Elements that stick out of the window sideways, or whose text is cut off
// by their own box.
async function overflowing(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const found = [];
    const describe = (el) => el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : '');
    if (document.documentElement.scrollWidth > width) found.push('document is ' + document.documentElement.scrollWidth + 'px wide');
    for (const el of document.querySelectorAll('body *')) {
      const rect = el.getBoundingClientRect();
      if (rect.width === 0 && rect.height === 0) continue;
      const style = getComputedStyle(el);
      if (style.visibility === 'hidden' || style.display === 'none') continue;
      if (rect.right > width + 0.5 || rect.left < -0.5) found.push(describe(el) + ' spans ' + Math.round(rect.left) + '..' + Math.round(rect.right));
      // Content wider than its box: cut off, or drawn over the box's edge.
      // (A select, or a text field whose value scrolls inside it, is built that way.)
      if (el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1 && el.tagName !== 'SELECT' && el.tagName !== 'INPUT') {
        found.push(describe(el) + ' holds content ' + el.scrollWidth + 'px wide in ' + el.clientWidth + 'px');
      }
    }
    return found;
  });
}

// Pairs of text or controls under `scope` that are drawn over each other.
async function overlapping(page, scope) {
  return page.evaluate((selector) => {
    const container = document.querySelector(selector);
    if (!container) return ['nothing matches ' + selector];
    const leaves = Array.from(container.querySelectorAll('*')).filter((el) => {
      const interactive = ['BUTTON', 'SELECT', 'INPUT', 'IMG'].includes(el.tagName);
      const ownText = Array.from(el.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
      return (interactive || ownText) && !el.parentElement.closest('button');
    });
    // What a scrolling list clips away is not drawn over anything.
    const visible = (el) => {
      let { left, top, right, bottom } = el.getBoundingClientRect();
      for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
        if (!/(auto|scroll|hidden)/.test(getComputedStyle(a).overflowY)) continue;
        const c = a.getBoundingClientRect();
        left = Math.max(left, c.left); top = Math.max(top, c.top); right = Math.min(right, c.right); bottom = Math.min(bottom, c.bottom);
      }
      return { left, top, right, bottom, width: right - left, height: bottom - top };
    };
    const boxes = leaves.map((el) => ({ el, r: visible(el) })).filter((b) => b.r.width > 0 && b.r.height > 0);
    const found = [];
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const a = boxes[i];
        const b = boxes[j];
        if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
        const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
        const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
        if (w > 1 && h > 1) found.push((a.el.textContent || a.el.tagName).trim().slice(0, 30) + ' / ' + (b.el.textContent || b.el.tagName).trim().slice(0, 30));
      }
    }
    return found;
  }, scope);
}

module.exports = { root, pageUrl, startPreview, artifactDir, programVersion, defaultAnimations, launchBrowser, openPage, screenshot, overflowing, overlapping };
