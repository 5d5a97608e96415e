// The login page in headless chromium against a master that requires
// logins: the refused console, a wrong password, then the right one.
// Prints one JSON line with what the page showed and the cookies it kept.
// With HOST_PORT the logged-in console then connects to that telnet host.
// Usage: node login_page.js BASE_URL USER PASSWORD [HOST_PORT]
const { launch } = require('./chromium');

(async () => {
  const [base, user, password, hostPort] = process.argv.slice(2);
  const chrome = await launch();
  const browser = chrome.context;
  const out = {};
  try {
    const page = browser.pages()[0] || await browser.newPage();
    page.setDefaultTimeout(15000);
    const refused = await page.goto(base + '/');
    out.refusedStatus = refused.status();
    out.refusedText = await page.textContent('body');

    await page.goto(base + '/login.html');
    await page.fill('#username', user);
    await page.fill('#password', password + '-wrong');
    await page.click('#submit');
    await page.waitForFunction(() => document.getElementById('message').textContent !== '');
    out.wrongMessage = await page.textContent('#message');
    out.cookiesAfterWrong = (await browser.cookies()).length;

    await page.fill('#password', password);
    await Promise.all([page.waitForURL(base + '/'), page.click('#submit')]);
    await page.waitForSelector('#connect-form');
    out.consoleLoaded = true;
    out.cookies = (await browser.cookies()).map((c) => ({
      name: c.name, path: c.path, httpOnly: c.httpOnly, sameSite: c.sameSite, expires: c.expires,
      valueLength: c.value.length,
    }));
    out.scriptSeesCookie = await page.evaluate(() => document.cookie.includes('aid='));
    if (hostPort) {
      await page.fill('#host', '127.0.0.1');
      await page.fill('#port', hostPort);
      await page.selectOption('#commtype', '7');
      await page.selectOption('#emulate', '11');
      await page.click('#connect');
      await page.waitForFunction(() => document.querySelector('#conn-state').textContent === 'Connected');
      out.hostConnected = true;
    }
  } finally {
    await chrome.close();
  }
  process.stdout.write(JSON.stringify(out) + '\n');
})().catch((e) => { process.stderr.write(String(e.stack || e) + '\n'); process.exit(1); });
