// The page's update states in Chromium, with the stand-in bridge playing the
// program's updater.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openPage, screenshot, programVersion } = require('./browser_support');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

const release = { currentVersion: programVersion, version: '99.0.0', notes: 'Better lights', date: '2026-12-01T10:00:00Z' };
const topButton = '.topbar [data-action="update-top"]';
const checkButton = '.panel-update [data-action="update-check"]';
const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 5000 });
const versions = (page) => page.locator('.panel-update .version-value').allTextContents();
const count = (page, command) => page.evaluate((c) => window.__bridge.count(c), command);

// Holds the download open: the test sends the events and ends it.
const holdDownload = (page) => page.evaluate(() => {
  window.__bridge.download = (onEvent) => new Promise((resolve, reject) => {
    window.__download = { onEvent, resolve, reject };
  });
});
const send = (page, event) => page.evaluate((e) => window.__download.onEvent(e), event);
const progress = (page) => page.evaluate(() => {
  const bar = document.querySelector('.panel-update [role="progressbar"]');
  return bar ? Number(bar.getAttribute('aria-valuenow')) : null;
});

test('no newer release: both versions are the program\'s own and there is no update button', async () => {
  const page = await openPage(browser, { bridge: { configured: ['claude-code'] } });
  await page.waitForSelector('.panel-update');
  await until(page, () => window.__bridge.count('updater.check') === 1);
  assert.deepEqual(await versions(page), [programVersion, programVersion]);
  assert.equal(await page.locator(topButton).count(), 0);
  assert.equal(await page.locator(checkButton).textContent(), '检查');
  assert.deepEqual(page.errors, []);
});

test('a release found: "更新" in the top bar, and nothing is downloaded until it is clicked', async () => {
  const page = await openPage(browser, { bridge: { configured: ['claude-code'], update: release } });
  await page.waitForSelector(topButton);
  assert.equal(await page.locator(topButton).textContent(), '更新');
  assert.deepEqual(await versions(page), [programVersion, '99.0.0']);
  await page.waitForTimeout(100);
  assert.equal(await count(page, 'updater.downloadAndInstall'), 0);
  await screenshot(page, 'update-available');
});

test('the twelve-hourly check leaves a running download alone', async () => {
  const page = await openPage(browser, { clock: true, bridge: { configured: ['claude-code'], update: release } });
  await page.waitForSelector(topButton);
  await holdDownload(page);
  await page.click(topButton);
  await until(page, () => window.__download !== undefined);
  assert.equal(await count(page, 'updater.check'), 1);
  await page.clock.fastForward(12 * 60 * 60 * 1000 + 1000);
  await page.waitForTimeout(100);
  assert.equal(await count(page, 'updater.check'), 1, 'no check while the download runs');
  assert.equal(await page.locator(topButton).textContent(), '下载中');
  await send(page, { event: 'Finished' });
  await page.evaluate(() => window.__download.resolve());
  await until(page, () => window.__bridge.count('process.relaunch') === 1);
  // Once back to a plain state the timer checks again.
  await page.evaluate(() => { window.__bridge.updateCheck = () => { throw window.__bridge.failure('Could not fetch a valid release JSON from the remote', 'update_manifest_invalid'); }; });
  await page.click(checkButton);
  await page.clock.fastForward(12 * 60 * 60 * 1000 + 1000);
  await until(page, () => window.__bridge.count('updater.check') === 3);
  assert.deepEqual(page.errors, []);
});

test('download: the bar grows to 100 % against the announced size, then the program restarts', async () => {
  const page = await openPage(browser, { bridge: { configured: ['claude-code'], update: release } });
  await page.waitForSelector(topButton);
  await holdDownload(page);
  await page.click(topButton);
  await until(page, () => window.__download !== undefined);
  assert.equal(await page.locator(topButton).textContent(), '下载中');
  assert.equal(await page.locator(topButton).isDisabled(), true);
  assert.equal(await page.locator(checkButton).isDisabled(), true, 'no check while a download runs');

  const seen = [];
  await send(page, { event: 'Started', data: { contentLength: 4000 } });
  seen.push(await progress(page));
  for (const chunk of [1000, 1400, 600, 1000]) {
    await send(page, { event: 'Progress', data: { chunkLength: chunk } });
    seen.push(await progress(page));
    if (seen.length === 3) await screenshot(page, 'update-downloading');
  }
  assert.deepEqual(seen, [0, 25, 60, 75, 100]);
  const width = await page.evaluate(() => {
    const bar = document.querySelector('.panel-update .progress');
    return document.querySelector('.panel-update .progress-fill').getBoundingClientRect().width / bar.getBoundingClientRect().width;
  });
  assert.ok(Math.abs(width - 1) < 0.02, 'the bar is full: ' + width);

  await send(page, { event: 'Finished' });
  await until(page, (sel) => document.querySelector(sel) && document.querySelector(sel).textContent === '重启中', topButton);
  assert.equal(await count(page, 'process.relaunch'), 0, 'the restart waits for the install');
  await page.evaluate(() => window.__download.resolve());
  await until(page, () => window.__bridge.count('process.relaunch') === 1);
  assert.deepEqual(page.errors, []);
});

test('a download without a known size shows no bar', async () => {
  const page = await openPage(browser, { bridge: { configured: ['claude-code'], update: release } });
  await page.waitForSelector(topButton);
  await holdDownload(page);
  await page.click(topButton);
  await until(page, () => window.__download !== undefined);
  await send(page, { event: 'Started', data: { contentLength: null } });
  await send(page, { event: 'Progress', data: { chunkLength: 5000 } });
  assert.equal(await page.locator(topButton).textContent(), '下载中');
  assert.equal(await progress(page), null);
});

test('an invalid manifest shows "无法获取有效的更新信息"; the next check tries again', async () => {
  const page = await openPage(browser, { bridge: { configured: ['claude-code'] } });
  await until(page, () => window.__bridge.count('updater.check') === 1);
  await page.evaluate(() => {
    window.__bridge.updateCheck = () => { throw window.__bridge.failure('Could not fetch a valid release JSON from the remote: missing `version`', 'update_manifest_invalid'); };
  });
  await page.click(checkButton);
  await page.waitForSelector('.panel-update .update-error');
  assert.equal(await page.locator('.panel-update .update-error').textContent(), '无法获取有效的更新信息');
  assert.equal(await page.locator(topButton).count(), 0);
  assert.deepEqual(await versions(page), [programVersion, programVersion]);
  await screenshot(page, 'update-invalid-manifest');

  await page.evaluate((found) => { window.__bridge.updateCheck = () => found; }, release);
  await page.click(checkButton);
  await page.waitForSelector(topButton);
  assert.equal(await page.locator('.panel-update .update-error').count(), 0);
});

test('a failed install shows its text, drops the button, and the next check offers the release again', async () => {
  const page = await openPage(browser, { bridge: { configured: ['claude-code'], update: release } });
  await page.waitForSelector(topButton);
  await page.evaluate(() => {
    window.__bridge.download = (onEvent) => {
      onEvent({ event: 'Started', data: { contentLength: 10 } });
      return Promise.reject("The update's signature does not match the downloaded file");
    };
  });
  await page.click(topButton);
  await page.waitForSelector('.panel-update .update-error');
  assert.equal(await page.locator('.panel-update .update-error').textContent(), "The update's signature does not match the downloaded file");
  assert.equal(await page.locator(topButton).count(), 0);
  assert.equal(await count(page, 'process.relaunch'), 0);

  await page.click(checkButton);
  await page.waitForSelector(topButton);
  assert.equal(await page.locator(topButton).textContent(), '更新');
});

test('preview mode: no updater, nothing offered', async () => {
  const page = await openPage(browser, { preview: true });
  await page.waitForSelector('.panel-update');
  await page.waitForTimeout(100);
  // No program tells the version: nothing made up is shown.
  assert.deepEqual(await versions(page), ['—', '—']);
  assert.equal(await page.locator(topButton).count(), 0);
  await page.click(checkButton);
  await page.waitForTimeout(50);
  assert.equal(await page.locator('.panel-update .update-error').count(), 0);
  assert.deepEqual(page.errors, []);
});
