// When the panels past the first paint are built: in the page's idle time,
// or at once when the user reaches for the page (a press, a key, a scroll) or
// the page itself needs one, whichever comes first. The first paint then
// costs only the state and the sessions.

// The longest an idle build waits on a page that is never idle.
const IDLE_TIMEOUT_MS = 1000;
// Without requestIdleCallback: this long after the first paint is on
// screen, then one panel per task, so that frames and input come between.
const NO_IDLE_DELAY_MS = 50;
const USER_INPUT = ['pointerdown', 'keydown', 'wheel', 'touchstart', 'scroll'];

// `unbuilt()`: the panels still to build, in page order; `build(slots)`
// builds and draws them.
export function createPanelBuilding(win, { unbuilt, build }) {
  let started = false;
  let finished = false;

  function finish() {
    if (finished) return;
    finished = true;
    for (const type of USER_INPUT) win.removeEventListener(type, buildAll, true);
    // Lets a measurement find when the whole page was there.
    if (win.performance && typeof win.performance.mark === 'function') win.performance.mark('glimmerly-page-built');
  }

  function need(slots) {
    if (finished) return;
    const wanted = slots.filter((slot) => unbuilt().includes(slot));
    if (wanted.length > 0) build(wanted);
    if (unbuilt().length === 0) finish();
  }

  function buildAll() { need(unbuilt()); }

  function buildOneThenYield() {
    if (finished) return;
    need(unbuilt().slice(0, 1));
    if (!finished) win.setTimeout(buildOneThenYield, 0);
  }

  // One panel at a time while the idle period lasts, so that a status or a
  // click coming meanwhile waits little.
  function idleStep(deadline) {
    if (finished) return;
    do {
      need(unbuilt().slice(0, 1));
    } while (!finished && (deadline.didTimeout || deadline.timeRemaining() > 0));
    if (!finished) win.requestIdleCallback(idleStep, { timeout: IDLE_TIMEOUT_MS });
  }

  for (const type of USER_INPUT) win.addEventListener(type, buildAll, { capture: true, passive: true });

  // Called once the first page is drawn.
  function start() {
    if (started || finished) return;
    started = true;
    if (typeof win.requestIdleCallback === 'function') {
      win.requestIdleCallback(idleStep, { timeout: IDLE_TIMEOUT_MS });
    } else {
      // Two frames first: the second begins once the first paint is on
      // screen, and a build before it would hold that paint back. A hidden
      // webview may hold frames back, hence the second timer.
      if (typeof win.requestAnimationFrame === 'function') {
        win.requestAnimationFrame(() => win.requestAnimationFrame(() => win.setTimeout(buildOneThenYield, NO_IDLE_DELAY_MS)));
      }
      win.setTimeout(buildAll, IDLE_TIMEOUT_MS);
    }
  }

  return { start, need };
}
