// The console's dialogs as a person meets them on secure hosts. SSH without
// a stored password: the unknown host's question (Yes), the password entry,
// a wrong password (its error, then the entry again), the right one, the
// shell; then TLS to a host whose certificate names another host: the
// error, acknowledged. Every dialog is kept as a screenshot in SHOT_DIR.
// Prints "SSH UI OK" and a JSON summary; exits 1 with the failed step.
// Usage: node console_ssh.js MASTER_URL SSH_PORT USER WRONG_PW RIGHT_PW TLS_PORT SHOT_DIR
const path = require('path');
const { launch } = require('./chromium');

const [masterUrl, sshPort, user, wrongPw, rightPw, tlsPort, shotDir] = process.argv.slice(2);
if (!shotDir) {
  process.stderr.write('usage: node console_ssh.js MASTER_URL SSH_PORT USER WRONG_PW RIGHT_PW TLS_PORT SHOT_DIR\n');
  process.exit(2);
}

// timeline: when each dialog opened (ms since the start), for a slow run.
const summary = { dialogs: [], answers: [], timeline: [] };
let step = 'start';
const started = Date.now();

// Every answer the page sends, as "type:first argument".
function watchAnswers(page) {
  page.on('websocket', (ws) => {
    ws.on('framesent', (f) => {
      const text = typeof f.payload === 'string' ? f.payload : Buffer.from(f.payload).toString('latin1');
      const lines = text.split('\n');
      if (lines[0] === 'OLV 1.0' && ['4007', '4008', '4009'].includes(lines[1]))
        summary.answers.push(lines[1] + ':' + (lines[1] === '4009' ? '' : lines[2]));
    });
  });
}

async function screenText(page) {
  return page.evaluate(() => (window.olvConsole ? window.olvConsole.screenText() : ''));
}

async function waitScreen(page, what, pred, timeoutMs = 15000) {
  step = what;
  const end = Date.now() + timeoutMs;
  for (;;) {
    const text = await screenText(page);
    if (pred(text)) return text;
    if (Date.now() > end) throw new Error('timed out waiting for: ' + what);
    await page.waitForTimeout(100);
  }
}

// Waits for the next dialog the page opens (counted, so that one that
// follows the last at once is not mistaken for it), records what a person
// sees in it and keeps a screenshot.
async function nextDialog(page, name) {
  step = 'dialog ' + name;
  const seen = summary.dialogs.length;
  await page.waitForFunction((n) => window.__dialogsOpened > n && document.querySelector('#prompt').open, seen,
    { timeout: 20000 });
  const d = await page.evaluate(() => {
    const visible = (id) => !document.getElementById(id).hidden;
    return {
      title: document.querySelector('#prompt-title').textContent,
      text: document.querySelector('#prompt-text').textContent,
      entry: visible('prompt-entry'),
      inputType: document.querySelector('#prompt-input').type,
      buttons: ['ok', 'yes', 'no', 'cancel'].filter((b) => visible('prompt-' + b)),
      fatalStyle: document.querySelector('#prompt').classList.contains('fatal'),
      focused: document.activeElement ? document.activeElement.id : '',
    };
  });
  d.name = name;
  summary.dialogs.push(d);
  summary.timeline.push(name + ' ' + (Date.now() - started));
  await page.screenshot({ path: path.join(shotDir, 'console_' + name + '.png') });
  return d;
}

// Answers the open dialog with one of its buttons, or with the Enter key.
async function answer(page, button, text) {
  const before = summary.answers.length;
  if (text !== undefined) await page.fill('#prompt-input', text);
  // "Enter": the key pressed in the focused field or button, as a person would.
  if (button === 'Enter') await page.keyboard.press('Enter');
  else await page.click('#prompt-' + button);
  for (let i = 0; i < 100 && summary.answers.length === before; i++) await page.waitForTimeout(50);
  if (summary.answers.length === before) throw new Error('no answer sent for ' + step);
}

async function openForm(page, port, commtype, host, userName) {
  await page.fill('#host', host);
  await page.fill('#port', String(port));
  await page.selectOption('#commtype', commtype);
  await page.selectOption('#emulate', '12');
  if (!await page.isVisible('#user')) await page.click('details summary');
  await page.fill('#user', userName);
  await page.fill('#password', '');
  await page.click('#connect');
}

async function sshSession(page) {
  step = 'connect over SSH';
  await openForm(page, sshPort, '5', '127.0.0.1', user);
  await nextDialog(page, 'ssh_unknown_host');
  await answer(page, 'yes');
  await nextDialog(page, 'ssh_password');
  await answer(page, 'ok', wrongPw);
  await nextDialog(page, 'ssh_password_rejected');
  await answer(page, 'ok');
  await nextDialog(page, 'ssh_password_again');
  await answer(page, 'Enter', rightPw);

  step = 'logged in';
  await page.waitForFunction(() => document.querySelector('#conn-state').textContent === 'Connected', null,
    { timeout: 20000 });
  await waitScreen(page, 'shell prompt shown', (t) => /\$\s*$/m.test(t));
  await page.click('#screen');
  await page.keyboard.type('echo "typed $((6*7)) $TERM"');
  await page.keyboard.press('Enter');
  const text = await waitScreen(page, 'typed command answered', (t) => t.split('\n').some((l) => l.trim() === 'typed 42 vt220'));
  summary.shellScreen = text;
  summary.passwordOnScreen = text.includes(wrongPw) || text.includes(rightPw);
  summary.dialogsAfterLogin = await page.evaluate(() => window.__dialogsOpened);
  await page.screenshot({ path: path.join(shotDir, 'console_ssh_shell.png') });
  summary.timeline.push('shell ' + (Date.now() - started));

  step = 'disconnect';
  await page.click('#disconnect');
  await page.waitForFunction(() => !document.querySelector('#connect').disabled, null, { timeout: 10000 });
  summary.timeline.push('disconnected ' + (Date.now() - started));
}

async function tlsSession(page) {
  step = 'connect over TLS';
  await openForm(page, tlsPort, '8', 'localhost', '');
  await nextDialog(page, 'tls_wrong_certificate');
  await answer(page, 'ok');
  step = 'after the TLS error';
  await page.waitForFunction(() => !document.querySelector('#prompt').open, null, { timeout: 10000 });
  // Nothing else is asked, and the host connection stays down.
  await page.waitForTimeout(1000);
  summary.tlsPromptOpen = await page.evaluate(() => document.querySelector('#prompt').open);
  summary.tlsConnState = await page.textContent('#conn-state');
  summary.tlsScreen = await screenText(page);
  summary.timeline.push('tls done ' + (Date.now() - started));
  await page.screenshot({ path: path.join(shotDir, 'console_tls_after_error.png') });
}

(async () => {
  const chrome = await launch();
  const page = chrome.context.pages()[0] || await chrome.context.newPage();
  await page.setViewportSize({ width: 1280, height: 860 });
  page.setDefaultTimeout(20000);
  await page.addInitScript(() => {
    window.__dialogsOpened = 0;
    const show = HTMLDialogElement.prototype.showModal;
    HTMLDialogElement.prototype.showModal = function () {
      window.__dialogsOpened++;
      return show.call(this);
    };
  });
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
  watchAnswers(page);
  let failed = null;
  try {
    step = 'open the console page';
    await page.goto(masterUrl + '/');
    await page.waitForSelector('#connect-form');
    await sshSession(page);
    await tlsSession(page);
  } catch (e) {
    failed = e;
    summary.screen = await screenText(page).catch(() => '');
    await page.screenshot({ path: path.join(shotDir, 'console_ssh_failed.png') }).catch(() => {});
  }
  summary.problems = problems;
  await chrome.close();
  if (failed) {
    process.stdout.write('SSH UI FAILED at "' + step + '" after ' + (Date.now() - started) + ' ms: ' + failed.message + '\n' + JSON.stringify(summary, null, 1) + '\n');
    process.exit(1);
  }
  process.stdout.write('SSH UI OK\n' + JSON.stringify(summary) + '\n');
})().catch((e) => {
  process.stdout.write('SSH UI FAILED at "' + step + '": ' + String(e.stack || e) + '\n');
  process.exit(1);
});
