// Uses the console page in headless chromium as a person would: fills the
// form, connects to the telnet host, logs in, runs commands, presses keys
// and resizes. Prints "E2E OK" and a JSON summary at the end; exits 1 with
// the failed step and the screen's text otherwise.
// Usage: node console_e2e.js MASTER_URL HOST_PORT SCREENSHOT_PATH [3270 TEXT | keymap]
// With "3270 TEXT" the host is a 3270 console: the page connects in 3270
// mode and must show TEXT. With "keymap" the page logs in and reports the
// bytes the host gets for keys that the data folder's keymap binds.
const { launch, screenText, screenLines, waitScreen: waitLines, finish, crash } = require('./driver');

const [masterUrl, hostPort, shotPath, blockMode, blockText] = process.argv.slice(2);
if (!masterUrl || !hostPort || !shotPath) {
  process.stderr.write('usage: node console_e2e.js MASTER_URL HOST_PORT SCREENSHOT_PATH\n');
  process.exit(2);
}

const summary = { steps: [] };
let step = 'start';

// Waits until pred(lines) holds; the screen's text goes into the error.
async function waitScreen(page, what, pred, timeoutMs = 15000) {
  step = what;
  const hit = await waitLines(page, what, pred, timeoutMs);
  summary.steps.push(what);
  return hit;
}

(async () => {
  const browser = await launch({ width: 1400, height: 900 });
  const page = browser.page;
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
  let failed = null;
  try {
    step = 'open the console page';
    const reply = await page.goto(masterUrl + '/', { waitUntil: 'load' });
    if (!reply || reply.status() !== 200) throw new Error('page answered ' + (reply && reply.status()));
    await page.waitForSelector('#connect-form');
    summary.steps.push(step);

    step = 'fill the form and connect';
    await page.fill('#host', '127.0.0.1');
    await page.fill('#port', String(hostPort));
    await page.selectOption('#commtype', '7');
    await page.selectOption('#emulate', blockMode === '3270' ? '24' : '11');
    // A block terminal takes its size from the model.
    if (blockMode !== '3270') {
      await page.fill('#lines', '24');
      await page.fill('#cols', '80');
    }
    await page.click('#connect');
    await page.waitForFunction(() => document.querySelector('#conn-state').textContent === 'Connected',
      null, { timeout: 20000 }).catch(async () => {
      const err = await page.textContent('#error');
      throw new Error('the host connection did not come up; page error text: ' + (err || '').trim());
    });
    summary.sizeBadge = await page.textContent('#size-state');
    summary.steps.push(step);

    if (blockMode === '3270') await blockScreen(page);
    else if (blockMode === 'keymap') await keymapKeys(page);
    else await loginAndType(page);
    summary.title = await page.title();
    summary.connState = await page.textContent('#conn-state');
  } catch (e) {
    failed = e;
  }
  summary.screen = await screenText(page).catch(() => '');
  summary.problems = problems;
  // On success the page as the steps left it is kept; a failure keeps the
  // page as it was when the step failed.
  if (failed) await page.screenshot({ path: shotPath, fullPage: true }).catch((e) => problems.push('screenshot: ' + e.message));
  await browser.close();
  finish(summary, failed, step);
})().catch((e) => crash(step, e));

// A 3270 host: its screen is shown and the PF keys are offered.
async function blockScreen(page) {
  await waitScreen(page, 'the 3270 host screen shown', (l) => l.some((x) => x.includes(blockText)));
  summary.pfKeys = await page.$$eval('#keys button', (bs) => bs.filter((b) => /^PF\d+$/.test(b.textContent)).length);
  await page.screenshot({ path: shotPath, fullPage: true });
}

// The telnet host's login.
async function logIn(page) {
  await waitScreen(page, 'login prompt shown', (l) => l.some((x) => x.startsWith('login:')));
  await page.click('#screen');
  await page.keyboard.type('tester');
  await page.keyboard.press('Enter');
  await waitScreen(page, 'password prompt shown', (l) => l.some((x) => x.startsWith('Password:')));
  await page.keyboard.type('s3cret');
  await page.keyboard.press('Enter');
  await waitScreen(page, 'logged in', (l) => l.includes('Welcome, tester.'));
  summary.passwordEchoed = (await screenText(page)).includes('s3cret');
  if (summary.passwordEchoed) throw new Error('the password was echoed on the screen');
}

// Keys bound by the keymap: the host's hex of each key's bytes.
async function keymapKeys(page) {
  await logIn(page);
  summary.keymapBytes = [];
  for (const [key, dot] of [['Control+F1', false], ['F1', true], ['q', true], ['A', true]]) {
    step = 'keymap key ' + key;
    await page.keyboard.type('cls');
    await page.keyboard.press('Enter');
    await waitScreen(page, 'screen cleared before ' + key, (l) => !l.some((x) => x.startsWith('HEX:')));
    await page.keyboard.type('keys');
    await page.keyboard.press('Enter');
    await waitScreen(page, 'host reads raw keys for ' + key, (l) => l.some((x) => x.startsWith('KEYS>')));
    await page.keyboard.press(key);
    if (dot) await page.keyboard.type('.');
    summary.keymapBytes.push(await waitScreen(page, 'key bytes of ' + key,
      (l) => l.find((x) => x.startsWith('HEX:'))));
  }
  await page.screenshot({ path: shotPath, fullPage: true });
}

// The telnet host: log in, run commands, press keys, resize.
async function loginAndType(page) {
  await logIn(page);

  await page.keyboard.type('echo hello');
  await page.keyboard.press('Enter');
  await waitScreen(page, 'echo hello shows hello', (l) => l.includes('hello'));

  step = 'function and cursor keys';
  await page.keyboard.type('keys');
  await page.keyboard.press('Enter');
  await waitScreen(page, 'host reads raw keys', (l) => l.some((x) => x.startsWith('KEYS>')));
  for (const k of ['ArrowUp', 'ArrowLeft', 'F1', 'F2', 'F6', 'F10']) await page.keyboard.press(k);
  await page.keyboard.type('.');
  summary.keyBytes = await waitScreen(page, 'key bytes reported',
    (l) => l.find((x) => x.startsWith('HEX:')));

  step = 'resize to 30 x 100';
  await page.fill('#lines', '30');
  await page.fill('#cols', '100');
  await page.click('#resize');
  await page.waitForFunction(() => document.querySelector('#size-state').textContent === '30 x 100',
    null, { timeout: 10000 });
  summary.screenRows = await page.getAttribute('#screen', 'data-rows');
  summary.screenCols = await page.getAttribute('#screen', 'data-cols');
  summary.steps.push(step);
  await page.click('#screen');
  await page.keyboard.type('stty size');
  await page.keyboard.press('Enter');
  summary.sttySize = await waitScreen(page, 'stty size follows',
    (l) => l.find((x) => /^\d+ \d+$/.test(x) && x === '30 100'));
  // The page's cells still match the session's after the resize.
  await waitScreen(page, 'the screen is whole after the resize',
    (l) => l.includes('$ stty size') && l.includes('$ echo hello'));
  await page.screenshot({ path: shotPath, fullPage: true });

  // Reconnect: a new host connection, whose login comes after the old
  // screen or on a fresh one.
  const logins = (l) => l.join('\n').split('login:').length - 1;
  const before = logins(await screenLines(page));
  await page.click('#reconnect');
  await waitScreen(page, 'reconnected to the host', (l) => logins(l) > 0 &&
    (logins(l) > before || !l.includes('$ stty size')));
  await page.waitForFunction(() => document.querySelector('#conn-state').textContent === 'Connected');
}
