// The system's chromium, headless, with a fresh profile: what every browser
// test here starts. `launch` gives the context (also as `browser`) and a
// `close` that removes the profile again.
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

async function launch(prefix = 'olv-chromium-', options = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await chromium.launchPersistentContext(profile, Object.assign({
    executablePath: findChromium(), headless: true, args,
  }, options));
  return {
    browser,
    context: browser,
    close: async () => {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

module.exports = { findChromium, launch };
