// The console page in headless chromium as a new user meets it, against a
// master started by the caller and real hosts on loopback.
// Usage: node console_user_e2e.js SCENARIO MASTER_URL HOST_PORT SCREENSHOT_PREFIX [LOGO_TEXT | MODEL]
// Scenarios:
//   shell      a shell behind telnetd: UTF-8 both ways, colours, Alt, scroll-back,
//              window size, fit, copy, the host's exit, reconnect, disconnect, reload
//   refused    a port nobody listens on: an error banner
//   3270       the scripted 3270 host: the model's size, status line, keyboard lock, click
//              to place the cursor (MODEL: em3270idx, 0 model 2, 2 model 4)
//   hercules   Hercules' console in model 4 showing LOGO_TEXT, the lock after Enter
// Prints "E2E OK" and a JSON summary; exits 1 with the failed step otherwise.
const { launch, screenText, waitScreen, finish, crash } = require('./driver');

const [scenario, masterUrl, hostPort, shotPrefix, logoText] = process.argv.slice(2);
if (!scenario || !masterUrl || !hostPort || !shotPrefix) {
  process.stderr.write('usage: node console_user_e2e.js SCENARIO MASTER_URL HOST_PORT SCREENSHOT_PREFIX\n');
  process.exit(2);
}

const summary = { scenario, steps: [] };
let step = 'start';

function check(cond, what, detail) {
  if (!cond) throw new Error(what + (detail === undefined ? '' : ': ' + JSON.stringify(detail)));
}

async function stepDone(what) {
  summary.steps.push(what);
}

async function waitText(page, what, pred, timeoutMs) {
  step = what;
  const hit = await waitScreen(page, what, pred, timeoutMs);
  await stepDone(what);
  return hit;
}

// An error report (message 6) waits in its dialog for OK: acknowledged
// here, its text kept for the summary. True when there was one.
async function ackReport(page) {
  const text = await page.evaluate(() => document.querySelector('#prompt').open &&
    document.querySelector('#prompt-text').textContent);
  if (!text) return false;
  summary.reports = (summary.reports || []).concat(text);
  await page.click('#prompt-ok');
  return true;
}

// Waits for fn in the page, acknowledging error reports meanwhile.
async function waitPage(page, fn, arg, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await page.evaluate(fn, arg)) return;
    if (!(await ackReport(page)) && Date.now() > end) throw new Error('timed out');
    await page.waitForTimeout(50);
  }
}

async function banner(page) {
  return page.evaluate(() => {
    const e = document.querySelector('#error');
    return { shown: !e.hidden, kind: e.dataset.kind || '', text: document.querySelector('#error-text').textContent };
  });
}

async function shot(page, name) {
  await page.screenshot({ path: shotPrefix + '_' + name + '.png', fullPage: true });
}

async function connect(page, opts) {
  step = 'fill the form and connect';
  await page.goto(masterUrl + '/', { waitUntil: 'load' });
  await page.waitForSelector('#connect-form');
  await page.fill('#host', '127.0.0.1');
  await page.fill('#port', String(hostPort));
  await page.selectOption('#commtype', '7');
  await page.selectOption('#emulate', opts.emulate);
  if (opts.model3270) await page.selectOption('#model3270', opts.model3270);
  if (opts.lines) {
    await page.fill('#lines', String(opts.lines));
    await page.fill('#cols', String(opts.cols));
  }
  await page.click('#connect');
}

async function waitConnected(page) {
  step = 'the host connection comes up';
  await page.waitForFunction(() => document.querySelector('#conn-state').textContent === 'Connected',
    null, { timeout: 20000 }).catch(async () => {
    throw new Error('not connected; banner ' + JSON.stringify(await banner(page)));
  });
  await stepDone(step);
}

async function typeLine(page, text) {
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

// Computed colours of the span that holds `text` and of the screen itself.
async function colours(page, text) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return page.evaluate((t) => {
    const span = Array.from(document.querySelectorAll('#screen .row span')).find((s) => s.textContent.trim() === t);
    if (!span) return null;
    const cs = getComputedStyle(span), screen = getComputedStyle(document.querySelector('#screen'));
    const bg = cs.backgroundColor === 'rgba(0, 0, 0, 0)' ? screen.backgroundColor : cs.backgroundColor;
    return { fg: cs.color, bg, screenBg: screen.backgroundColor, weight: cs.fontWeight };
  }, text);
}

// The last line with something on it.
const lastLine = (l) => l.filter((x) => x !== '').pop() || '';

// ---------------------------------------------------------------- shell

async function shell(page) {
  await connect(page, { emulate: '11', lines: 24, cols: 80 });
  await waitConnected(page);
  await waitText(page, 'shell prompt', (l) => l.some((x) => x === '$'));
  await page.click('#screen');

  // UTF-8 both ways: the line drawing does not stall the screen.
  await typeLine(page, "printf '\u00e9\u20ac\u4e2d \u2500\u2510\\n'; echo after");
  await waitText(page, 'UTF-8 text and the line after it', (l) => l.includes('\u00e9\u20ac\u4e2d \u2500\u2510') &&
    l.includes('after'));
  await typeLine(page, 'od -An -tx1');
  await page.waitForTimeout(300);
  await page.keyboard.type('\u00e9');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Control+d');
  summary.typedBytes = await waitText(page, 'typed \u00e9 reaches the host', (l) => l.find((x) => /^c3 a9 0a$/.test(x)));

  // Alt+b is Escape and b.
  await typeLine(page, 'od -An -tx1');
  await page.waitForTimeout(300);
  await page.keyboard.press('Alt+b');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Control+d');
  summary.altBytes = await waitText(page, 'Alt+b sends ESC b', (l) => l.find((x) => /^1b 62 0a$/.test(x)));

  // Colours: the default background is the screen's, 40 is black, bold is bright, reverse swaps.
  await typeLine(page, "clear; printf '\\033[34mblue\\033[0m \\033[37;40mwb\\033[0m \\033[1;31mbr\\033[0m " +
    "\\033[7mrv\\033[0m\\n'");
  await waitText(page, 'coloured words', (l) => l.includes('blue wb br rv'));
  step = 'computed colours';
  const c = {};
  for (const w of ['blue', 'wb', 'br', 'rv']) c[w] = await colours(page, w);
  summary.colours = c;
  check(c.blue && c.blue.fg === 'rgb(0, 0, 128)' && c.blue.bg === c.blue.screenBg, 'blue on the screen background', c);
  check(c.wb && c.wb.fg === 'rgb(192, 192, 192)' && c.wb.bg === 'rgb(0, 0, 0)', 'wb white on black', c);
  check(c.br && c.br.fg === 'rgb(255, 0, 0)' && c.br.bg === c.br.screenBg, 'bold red is bright red on the screen', c);
  check(c.rv && c.rv.fg === 'rgb(0, 0, 0)' && c.rv.bg === 'rgb(192, 192, 192)', 'reverse swaps the default pair', c);
  await stepDone(step);
  await shot(page, 'colours');

  // Scroll-back: Shift+PgUp, Shift+PgDn and the wheel move the session's view.
  await typeLine(page, 'seq 1 200');
  await waitText(page, 'seq 1 200 ends', (l) => l.includes('200') && lastLine(l) === '$');
  const numbers = (l) => l.filter((x) => /^\d+$/.test(x)).map(Number);
  await page.keyboard.press('Shift+PageUp');
  summary.pageUpTop = await waitText(page, 'Shift+PgUp shows lines above 178',
    (l) => { const n = numbers(l); return n.length > 5 && Math.min(...n) < 178 && !n.includes(200) && Math.min(...n); });
  await page.keyboard.press('Shift+PageUp');
  await waitText(page, 'a second page further back', (l) => Math.min(...numbers(l)) < summary.pageUpTop - 10);
  await page.keyboard.press('Shift+PageDown');
  await page.keyboard.press('Shift+PageDown');
  await waitText(page, 'Shift+PgDn returns to the live screen', (l) => numbers(l).includes(200));
  const box = await page.locator('#screen').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, -330);
  summary.wheelTop = await waitText(page, 'the wheel scrolls back',
    (l) => !numbers(l).includes(200) && Math.min(...numbers(l)));
  await page.mouse.wheel(0, 2000);
  await waitText(page, 'the wheel scrolls forward again', (l) => numbers(l).includes(200));

  // The screen grows with the window.
  step = 'a 1920 x 1080 window';
  const small = (await page.locator('#screen').boundingBox()).width;
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.waitForFunction(
    (w) => document.querySelector('#screen').getBoundingClientRect().width > w, small, { timeout: 5000 });
  await page.waitForTimeout(200);
  const big = await page.locator('#screen').boundingBox();
  summary.screenWidth = { at1400: Math.round(small), at1920: Math.round(big.width), share: +(big.width / 1920).toFixed(2) };
  check(big.width > 0.6 * 1920, 'the screen fills most of the width', summary.screenWidth);
  check(big.y + big.height <= 1080, 'the screen stays inside the window', big);
  await stepDone(step);
  await shot(page, 'wide');

  // Fit to window at a fixed text size: the host learns the new size.
  step = 'fit to window';
  await page.selectOption('#font-size', '14');
  await page.click('#fit');
  await page.waitForFunction(() => {
    const [r, c] = document.querySelector('#size-state').textContent.split(' x ').map(Number);
    return r > 24 && c > 80;
  }, null, { timeout: 10000 });
  summary.fitSize = await page.textContent('#size-state');
  await stepDone(step);
  await page.keyboard.type('clear; stty size');
  await page.keyboard.press('Enter');
  summary.fitStty = await waitText(page, 'stty size follows the fit',
    (l) => l.find((x) => /^\d+ \d+$/.test(x) && x.replace(' ', ' x ') === summary.fitSize));
  await shot(page, 'fit');

  // Copy: no trailing blanks, and typing goes on at once.
  step = 'copy a selection';
  const copied = await page.evaluate(() => {
    let got = null;
    window.addEventListener('copy', (ev) => { got = ev.clipboardData.getData('text/plain'); }, { once: true });
    const rows = document.querySelectorAll('#screen .row');
    const range = document.createRange();
    range.setStartBefore(rows[0]);
    range.setEndAfter(rows[1]);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
    document.execCommand('copy');
    return got;
  });
  summary.copied = copied;
  check(typeof copied === 'string' && copied.startsWith(summary.fitStty + '\n$'), 'the copy holds the screen text', copied);
  check(!/[ \u00a0]+(\n|$)/.test(copied), 'copied lines end without blanks', copied);
  await page.waitForFunction(() => document.activeElement === document.querySelector('#kbd'), null, { timeout: 3000 });
  await typeLine(page, 'echo typed after copy');
  await waitText(page, 'typing goes on after the copy', (l) => l.includes('typed after copy'));

  // The host's exit flips the state and the status text; it is no error.
  await typeLine(page, 'exit');
  step = 'the host exits';
  await waitPage(page, () => document.querySelector('#conn-state').textContent !== 'Connected', null, 10000);
  summary.afterExit = { state: await page.textContent('#conn-state'), status: await page.textContent('#form-status'),
    banner: await banner(page) };
  check(/closed/.test(summary.afterExit.status), 'the status says the host closed', summary.afterExit);
  // A notice, or the error the session reported about the close.
  check(summary.afterExit.banner.shown && (summary.afterExit.banner.kind === 'notice' || summary.reports),
    'the close is shown', summary.afterExit);
  await stepDone(step);
  await shot(page, 'exit');

  // Reconnect clears the banner; Disconnect then shows no error.
  step = 'reconnect';
  await page.click('#reconnect');
  await waitConnected(page);
  check(!(await banner(page)).shown, 'the banner clears with the new state', await banner(page));
  await waitText(page, 'a new shell prompt', (l) => lastLine(l) === '$');
  step = 'disconnect';
  await page.click('#disconnect');
  await page.waitForFunction(() => document.querySelector('#channel-state').textContent === 'No session');
  await page.waitForTimeout(500);
  summary.afterDisconnect = { banner: await banner(page), status: await page.textContent('#form-status') };
  check(!summary.afterDisconnect.banner.shown, 'no banner after Disconnect', summary.afterDisconnect);
  await stepDone(step);

  // A reload keeps what the form had, never the password.
  step = 'reload';
  await page.click('summary');
  await page.fill('#password', 'not-kept');
  await page.reload({ waitUntil: 'load' });
  summary.afterReload = {
    host: await page.inputValue('#host'), port: await page.inputValue('#port'),
    emulate: await page.inputValue('#emulate'), commtype: await page.inputValue('#commtype'),
    password: await page.inputValue('#password'),
    stored: await page.evaluate(() => JSON.stringify(localStorage)),
  };
  check(summary.afterReload.host === '127.0.0.1' && summary.afterReload.port === String(hostPort) &&
    summary.afterReload.emulate === '11' && summary.afterReload.commtype === '7', 'the form is kept', summary.afterReload);
  check(summary.afterReload.password === '' && !summary.afterReload.stored.includes('not-kept'), 'no password kept');
  await stepDone(step);
}

// ---------------------------------------------------------------- refused

async function refused(page) {
  await connect(page, { emulate: '11', lines: 24, cols: 80 });
  step = 'the page tries the host';
  await page.waitForFunction(() => document.querySelector('#conn-state').textContent === 'Connecting', null,
    { timeout: 20000 });
  const t0 = Date.now();
  step = 'an error within 2 s';
  // The session's error report (a dialog) or the state's banner.
  await page.waitForFunction(() => !document.querySelector('#error').hidden || document.querySelector('#prompt').open,
    null, { timeout: 2000 });
  summary.errorAfterMs = Date.now() - t0;
  await waitPage(page, () => !document.querySelector('#error').hidden, null, 5000);
  summary.banner = await banner(page);
  summary.state = await page.textContent('#conn-state');
  check(summary.banner.kind === 'error' && summary.banner.text.includes('127.0.0.1:' + hostPort), 'the error names the host',
    summary.banner);
  check(summary.state === 'Not connected', 'the state is not connected', summary.state);
  await stepDone(step);
  await shot(page, 'refused');
}

// ---------------------------------------------------------------- 3270

async function oia(page) {
  return page.evaluate(() => {
    const o = document.querySelector('#oia');
    return { shown: !o.hidden, text: document.querySelector('#oia-text').textContent, locked: o.dataset.locked || '',
      pos: document.querySelector('#oia-pos').textContent };
  });
}

// The model (em3270idx) comes as the last argument: 0 model 2, 2 model 4.
async function block3270(page) {
  const model = logoText || '0';
  await connect(page, { emulate: '24', model3270: model });
  await waitConnected(page);
  await waitText(page, 'the scripted screen', (l) => l.some((x) => x.includes('SCRIPTED 3270 HOST')) &&
    l.some((x) => x.includes('PRESS ENTER')));
  step = 'the model gives the size';
  const want = { 0: '24 x 80', 2: '43 x 80' }[model];
  await page.waitForFunction((w) => document.querySelector('#size-state').textContent === w, want, { timeout: 5000 })
    .catch(() => {});
  summary.size = await page.textContent('#size-state');
  summary.cells = await page.evaluate(() => ({ rows: document.querySelectorAll('#screen .row').length,
    cols: Number(document.querySelector('#screen').dataset.cols) }));
  check(summary.size === want && summary.cells.rows + ' x ' + summary.cells.cols === want, 'the model\'s size', summary);
  await stepDone(step);

  step = 'a click on the input field places the cursor';
  const target = { row: 2, col: 15 };
  const cellBox = await page.evaluate((t) => {
    const row = document.querySelectorAll('#screen .row')[t.row].getBoundingClientRect();
    const probe = document.querySelector('.cell-probe').getBoundingClientRect();
    const w = probe.width / 10;
    return { x: row.left + (t.col + 0.5) * w, y: row.top + row.height / 2 };
  }, target);
  await page.mouse.click(cellBox.x, cellBox.y);
  await page.waitForFunction((t) => {
    const c = window.olvConsole.cursor();
    return c.row === t.row && c.col === t.col;
  }, target, { timeout: 5000 }).catch(async () => {
    throw new Error('cursor at ' + JSON.stringify(await page.evaluate(() => window.olvConsole.cursor())));
  });
  summary.clickPoint = await page.evaluate((t) => window.olvConsole.sessionPoint(t.row, t.col), target);
  await stepDone(step);
  await page.keyboard.type('abc');
  await waitText(page, 'typed text in the field', (l) => l.some((x) => /NAME:\s+abc/.test(x)));

  step = 'Enter locks the keyboard';
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#oia').dataset.locked === '1', null, { timeout: 3000 });
  summary.locked = await oia(page);
  check(/X/.test(summary.locked.text), 'the lock shows the engine\'s text', summary.locked);
  await stepDone(step);
  await shot(page, '3270_' + model + '_locked');
  step = 'the host unlocks';
  await page.waitForFunction(() => document.querySelector('#oia').dataset.locked === '0', null, { timeout: 10000 });
  summary.unlocked = await oia(page);
  await stepDone(step);
  await waitText(page, 'the answer', (l) => l.some((x) => x.includes('ANSWER 1')));
  await shot(page, '3270_' + model);
}

// Hercules writes its logo with Erase/Write: the default 24 x 80 screen
// also on a model 4, as the reference terminal shows it.
async function hercules(page) {
  await connect(page, { emulate: '24', model3270: '2' });
  await waitConnected(page);
  await waitText(page, 'the Hercules logo', (l) => l.some((x) => x.includes(logoText)));
  step = 'the logo on the default screen';
  summary.size = await page.textContent('#size-state');
  summary.cells = await page.evaluate(() => ({ rows: document.querySelectorAll('#screen .row').length,
    cols: Number(document.querySelector('#screen').dataset.cols) }));
  check(summary.size === '24 x 80' && summary.cells.rows === 24 && summary.cells.cols === 80, 'default size', summary);
  await stepDone(step);
  step = 'Enter locks the keyboard';
  await page.click('#screen');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#oia').dataset.locked === '1', null, { timeout: 5000 });
  summary.locked = await oia(page);
  await stepDone(step);
  await shot(page, 'hercules');
}

// ---------------------------------------------------------------- run

(async () => {
  const b = await launch({ width: 1400, height: 900 });
  const page = b.page;
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
  // The status lines (message 7) as they arrive, for the report.
  summary.titles = [];
  page.on('websocket', (ws) => ws.on('framereceived', (f) => {
    const text = Buffer.isBuffer(f.payload) ? f.payload.toString('latin1') : String(f.payload);
    const m = /^OLV 1\.0\n7\n([^\n]*)\n/.exec(text);
    if (m && summary.titles.length < 50) summary.titles.push(m[1]);
  }));
  let failed = null;
  try {
    const run = { shell, refused, 3270: block3270, hercules }[scenario];
    if (!run) throw new Error('unknown scenario ' + scenario);
    await run(page);
    if (problems.length) throw new Error(problems.join('; '));
  } catch (e) {
    failed = e;
  }
  summary.screen = await screenText(page).catch(() => '');
  if (failed) summary.oiaAtEnd = await oia(page).catch(() => null);
  if (failed) summary.row1 = await page.evaluate(() => window.olvConsole.cellWords(1).slice(0, 8).join(" ")).catch(() => null);
  summary.problems = problems;
  if (failed) await shot(page, 'failed').catch(() => {});
  await b.close();
  finish(summary, failed, step);
})().catch((e) => crash(step, e));
