// What the browser drivers share: the system's chromium under
// playwright-core in a throw-away profile, and waiting for the console's
// screen to show something.
const chrome = require('./chromium');

// A headless chromium with a new empty profile and its first page; close()
// removes both.
async function launch(viewport) {
  const c = await chrome.launch('olv-console-', { viewport: viewport || { width: 1400, height: 900 } });
  const page = c.context.pages()[0] || await c.context.newPage();
  return {
    context: c.context,
    page,
    async close() {
      await c.close().catch(() => {});
    },
  };
}

async function screenText(page) {
  return page.evaluate(() => (window.olvConsole ? window.olvConsole.screenText() : ''));
}

async function screenLines(page) {
  return (await screenText(page)).split('\n').map((l) => l.trim());
}

// Polls until pred(lines) gives something truthy and returns it; throws
// with `what` after the time-out.
async function waitScreen(page, what, pred, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const hit = pred(await screenLines(page));
    if (hit) return hit;
    if (Date.now() > end) throw new Error('timed out waiting for: ' + what);
    await page.waitForTimeout(100);
  }
}

// Ends a driver: "E2E OK" and the summary, or the failed step, the error
// and the summary with exit status 1.
function finish(summary, failed, step) {
  if (failed) {
    process.stdout.write('E2E FAILED at "' + step + '": ' + failed.message + '\n' + JSON.stringify(summary, null, 1) + '\n');
    process.exit(1);
  }
  process.stdout.write('E2E OK\n' + JSON.stringify(summary) + '\n');
}

// For an error outside the steps.
function crash(step, e) {
  process.stdout.write('E2E FAILED at "' + step + '": ' + String(e.stack || e) + '\n');
  process.exit(1);
}

module.exports = { launch, screenText, screenLines, waitScreen, finish, crash };
