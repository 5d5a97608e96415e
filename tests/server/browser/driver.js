// What the browser drivers share: the system's chromium under
// playwright-core in a throw-away profile, and waiting for the console's
// screen to show something.
const { chromium } = require('playwright-core');
const fs = require('fs');
const os = require('os');
const path = require('path');

function findChromium() {
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try { fs.accessSync(p, fs.constants.X_OK); return p; } catch (e) { /* next */ }
    }
  }
  throw new Error('chromium not found on PATH');
}

// A headless chromium with a new empty profile; close() removes both.
async function launch(viewport) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'olv-console-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(), headless: true, args, viewport: viewport || { width: 1400, height: 900 },
  });
  const page = context.pages()[0] || await context.newPage();
  return {
    context,
    page,
    async close() {
      await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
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

module.exports = { findChromium, launch, screenText, screenLines, waitScreen, finish, crash };
