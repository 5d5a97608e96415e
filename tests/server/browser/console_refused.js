// The console against a host port where nothing listens: the session's error
// report shows as the dialog, OK acknowledges it (4009), and Reconnect shows
// it again. Prints one JSON line.
// Usage: node console_refused.js MASTER_URL PORT
const { launch } = require('./chromium');

(async () => {
  const [masterUrl, hostPort] = process.argv.slice(2);
  const chrome = await launch();
  const out = { dialogs: [], acks: 0 };
  try {
    const page = chrome.context.pages()[0] || await chrome.context.newPage();
    page.setDefaultTimeout(20000);
    page.on('websocket', (ws) => {
      ws.on('framesent', (f) => {
        const text = typeof f.payload === 'string' ? f.payload : Buffer.from(f.payload).toString('latin1');
        if (text.startsWith('OLV 1.0\n4009\n')) out.acks++;
      });
    });
    await page.goto(masterUrl + '/');
    await page.waitForSelector('#connect-form');
    await page.fill('#host', '127.0.0.1');
    await page.fill('#port', String(hostPort));
    await page.selectOption('#commtype', '7');
    await page.selectOption('#emulate', '11');
    await page.click('#connect');
    for (const step of ['connect', 'reconnect']) {
      if (step === 'reconnect') await page.click('#reconnect');
      await page.waitForFunction(() => document.querySelector('#prompt').open);
      out.dialogs.push({
        step,
        title: await page.textContent('#prompt-title'),
        text: await page.textContent('#prompt-text'),
      });
      const acks = out.acks;
      await page.click('#prompt-ok');
      await page.waitForFunction(() => !document.querySelector('#prompt').open);
      for (let i = 0; i < 100 && out.acks === acks; i++) await page.waitForTimeout(50);
    }
  } finally {
    await chrome.close();
  }
  process.stdout.write(JSON.stringify(out) + '\n');
})().catch((e) => { process.stderr.write(String(e.stack || e) + '\n'); process.exit(1); });
