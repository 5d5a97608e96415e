// The colours of a 3270 screen in the console page, in headless chromium:
// the session's settings replace colour map entry 15 ("RGBMap15") and put a
// custom colour on the protected normal fields; the built-in white of the
// protected intensified fields must still show as white, and the custom
// colour as its nearest palette entry. Prints "COLOURS OK" and a JSON summary;
// exits 1 with the failed step otherwise.
// Usage: node console_colours.js MASTER_URL HOST_PORT SCREENSHOT_PATH WHITE_TEXT CUSTOM_TEXT
const { launch } = require('./chromium');

const [masterUrl, hostPort, shotPath, whiteText, customText] = process.argv.slice(2);
if (!masterUrl || !hostPort || !shotPath || !whiteText || !customText) {
  process.stderr.write('usage: node console_colours.js MASTER_URL HOST_PORT SCREENSHOT_PATH WHITE_TEXT CUSTOM_TEXT\n');
  process.exit(2);
}

// Entry 15 replaced by a dark blue; the custom colour (RRGGBB after two
// leading digits) is a dark red whose nearest palette entry is red.
const kSettings = { RGBMap15: '00336699', RGBMap16: '00E02020', '3270colfg1': 17 };

const summary = { steps: [] };
let step = 'start';

// The computed colours of the cells that show `text`, and their classes.
async function cellsOf(page, text) {
  return page.evaluate((t) => {
    const out = [];
    for (const row of document.querySelectorAll('#screen .row')) {
      let at = 0;
      const spans = Array.from(row.querySelectorAll('span'));
      const whole = spans.map((s) => s.textContent).join('');
      const start = whole.indexOf(t);
      if (start < 0) continue;
      for (const s of spans) {
        const end = at + s.textContent.length;
        if (end > start && at < start + t.length && s.textContent.trim()) {
          out.push({ text: s.textContent, cls: s.className, color: getComputedStyle(s).color });
        }
        at = end;
      }
    }
    return out;
  }, text);
}

(async () => {
  const { browser, close } = await launch('olv-colours-', { viewport: { width: 1400, height: 900 } });
  const page = browser.pages()[0] || await browser.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  let failed = null;
  try {
    // The page sends the form's settings; the colour settings are added to
    // them on the way, as a saved session's settings would carry them.
    await page.route('**/load_config*', async (route) => {
      const body = JSON.parse(route.request().postData() || '{}');
      body.jxv = Object.assign(body.jxv || {}, kSettings);
      summary.settingsSent = true;
      await route.continue({ postData: JSON.stringify(body) });
    });

    step = 'open the console page and connect in 3270 mode';
    const reply = await page.goto(masterUrl + '/', { waitUntil: 'load' });
    if (!reply || reply.status() !== 200) throw new Error('page answered ' + (reply && reply.status()));
    await page.waitForSelector('#connect-form');
    await page.fill('#host', '127.0.0.1');
    await page.fill('#port', String(hostPort));
    await page.selectOption('#commtype', '7');
    await page.selectOption('#emulate', '24');
    await page.selectOption('#model3270', '0');
    await page.click('#connect');
    await page.waitForFunction(() => document.querySelector('#conn-state').textContent === 'Connected',
      null, { timeout: 20000 });
    summary.steps.push(step);

    step = 'the host screen shows both fields';
    await page.waitForFunction((t) => window.olvConsole && window.olvConsole.screenText().includes(t[0]) &&
      window.olvConsole.screenText().includes(t[1]), [whiteText, customText], { timeout: 20000 });
    if (!summary.settingsSent) throw new Error('the colour settings never went to the session');
    summary.steps.push(step);

    step = 'the colours of the fields';
    summary.white = await cellsOf(page, whiteText);
    summary.custom = await cellsOf(page, customText);
    await page.screenshot({ path: shotPath, fullPage: true });
    const all = (cells, want) => cells.length > 0 && cells.every((c) => c.color === want);
    if (!all(summary.white, 'rgb(255, 255, 255)')) throw new Error('the built-in white field is not white');
    if (!all(summary.custom, 'rgb(255, 0, 0)')) throw new Error('the custom colour is not its nearest entry (red)');
    summary.steps.push(step);
  } catch (e) {
    failed = e;
  }
  summary.screen = await page.evaluate(() => (window.olvConsole ? window.olvConsole.screenText() : '')).catch(() => '');
  summary.problems = problems;
  if (failed) await page.screenshot({ path: shotPath, fullPage: true }).catch(() => {});
  await close();
  if (failed) {
    process.stdout.write('COLOURS FAILED at "' + step + '": ' + failed.message + '\n' + JSON.stringify(summary, null, 1) + '\n');
    process.exit(1);
  }
  process.stdout.write('COLOURS OK\n' + JSON.stringify(summary) + '\n');
})().catch((e) => {
  process.stdout.write('COLOURS FAILED at "' + step + '": ' + String(e.stack || e) + '\n');
  process.exit(1);
});
