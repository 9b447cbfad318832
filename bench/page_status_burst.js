#!/usr/bin/env node
// The configuration page in Chromium (playwright-core, Debian's chromium):
//  - ready: navigation start to the first status drawn, against a 300 ms budget,
//    in Chromium and in glimmerly-light's own webview (WebKitWebDriver);
//  - burst: 100 status events in one second; how long each event handler and
//    each drawing frame took (Performance API), and how soon the last status
//    was on screen, against budgets of 16 ms and 100 ms.
// The references are the budgets themselves; the ratios are measured / budget.
// Usage: node bench/page_status_burst.js [rounds]
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser, openPage } = require(path.join(__dirname, '../tests/page/browser_support'));
const { programPath, startWebview } = require(path.join(__dirname, '../tests/page/program_support'));

const rounds = Number(process.argv[2] || 10);
const median = (values) => { const s = [...values].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const fixed = (n) => n.toFixed(2);

// Installed before the page's script: times every status callback and every
// animation-frame callback, and notes when a given message is drawn.
const instrument = `
  window.__timing = { handlers: [], frames: [], drawnAt: {} };
  const rawFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => rawFrame((t) => {
    const start = performance.now();
    try { callback(t); } finally { window.__timing.frames.push(performance.now() - start); }
  });
  new MutationObserver(() => {
    const el = document.querySelector('.topbar-message');
    if (el && !(el.textContent in window.__timing.drawnAt)) window.__timing.drawnAt[el.textContent] = performance.now();
  }).observe(document, { subtree: true, childList: true, characterData: true });
`;

async function main() {
  const browser = await launchBrowser();
  try {
    const ready = [];
    for (let i = 0; i < rounds; i++) {
      const page = await openPage(browser, { bridge: { configured: ['codex'] }, beforeBridge: instrument });
      await page.waitForSelector('.topbar-message');
      ready.push(await page.evaluate(() => window.__timing.drawnAt['Claude Code 空闲']));
      await page.context().close();

    }

    const page = await openPage(browser, { bridge: { configured: ['codex'], serial: { connected: true, path: '/dev/ttyUSB0', deviceId: 'a', boardType: 'esp32', firmwareVersion: '1', error: null } }, beforeBridge: instrument });
    await page.waitForSelector('.topbar-message');
    await page.waitForTimeout(300);
    const burst = await page.evaluate(() => new Promise((resolve) => {
      const bridge = window.__bridge;
      const callbacks = bridge.listeners.status;
      const states = ['idle', 'working', 'waiting', 'completed', 'error', 'offline'];
      let sent = 0;
      let lastSentAt = 0;
      const handlerTimes = [];
      const timer = setInterval(() => {
        const status = JSON.parse(JSON.stringify(bridge.status));
        status.state = states[sent % states.length];
        status.message = 'burst ' + sent;
        if (sent % 10 === 9) bridge.status.serial = status.serial = { ...status.serial, path: '/dev/ttyUSB' + sent };
        const start = performance.now();
        for (const callback of callbacks) callback(status);
        handlerTimes.push(performance.now() - start);
        lastSentAt = start;
        sent += 1;
        if (sent === 100) {
          clearInterval(timer);
          const wait = () => {
            const drawn = window.__timing.drawnAt['burst 99'];
            if (drawn === undefined) { setTimeout(wait, 5); return; }
            const slowest = handlerTimes.map((t, i) => [t, i]).sort((a, b) => b[0] - a[0]).slice(0, 3);
            resolve({ slowest, handlerTimes, frames: window.__timing.frames.slice(), lastDrawn: drawn - lastSentAt, scans: bridge.count('list_usb_devices') });
          };
          wait();
        }
      }, 10);
    }));
    await page.context().close();

    const readyMedian = median(ready);
    const maxHandler = Math.max(...burst.handlerTimes);
    const maxFrame = Math.max(...burst.frames);
    console.log(`page ready (navigation start to status drawn), median of ${rounds}: ${fixed(readyMedian)} ms ` +
      `(max ${fixed(Math.max(...ready))}); budget 300 ms, ratio ${fixed(readyMedian / 300)}`);
    console.log(`burst of 100 statuses in 1 s: last drawn ${fixed(burst.lastDrawn)} ms after it was sent (budget 100 ms, ratio ${fixed(burst.lastDrawn / 100)})`);
    console.log(`  status handler: max ${fixed(maxHandler)} ms, median ${fixed(median(burst.handlerTimes))} ms (budget 16 ms, ratio ${fixed(maxHandler / 16)})`);
    console.log(`  slowest handlers (ms, event index): ${burst.slowest.map(([t, i]) => fixed(t) + ' #' + i).join(', ')}`);
    console.log(`  drawing frames: ${burst.frames.length}, max ${fixed(maxFrame)} ms, median ${fixed(median(burst.frames))} ms (budget 16 ms, ratio ${fixed(maxFrame / 16)})`);
    console.log(`  device scans caused by the 10 serial changes: ${burst.scans - 1}`);
    let webviewOk = true;
    const program = programPath();
    if (program && fs.readFileSync(program).includes('automation-started')) {
      const drawn = [];
      for (let i = 0; i < Math.min(rounds, 5); i++) {
        const view = await startWebview(program);
        try {
          await view.waitFor("return performance.getEntriesByName('glimmerly-status-drawn').length > 0", 'the first status');
          drawn.push(await view.run("return performance.getEntriesByName('glimmerly-status-drawn')[0].startTime"));
        } finally {
          await view.stop();
        }
      }
      const webviewMedian = median(drawn);
      webviewOk = webviewMedian <= 300;
      console.log(`page ready in glimmerly-light's own webview (navigation start to status drawn), median of ${drawn.length}: ` +
        `${fixed(webviewMedian)} ms (max ${fixed(Math.max(...drawn))}); budget 300 ms, ratio ${fixed(webviewMedian / 300)}`);
    } else {
      console.log('page ready in the webview: skipped (build glimmerly-light with its window first)');
    }
    const ok = webviewOk && readyMedian <= 300 && burst.lastDrawn <= 100 && maxHandler <= 16 && maxFrame <= 16;
    process.exitCode = ok ? 0 : 1;
  } finally {
    await browser.close();
  }
}

main().catch((error) => { console.error(error); process.exit(2); });
