// Coloured rows in the console page, in headless chromium: two full rows
// on a blue background, one under the other, as curses programs paint
// their backgrounds. Every run of a row must cover the row's whole height,
// so no stripe of the screen's own background shows between the rows.
// Prints "E2E OK" and a JSON summary; exits 1 with the failed step and the
// summary otherwise.
// Usage: node console_rows.js MASTER_URL HOST_PORT SCREENSHOT_PATH
const { launch, screenText, waitScreen, finish, crash } = require('./driver');

const [masterUrl, hostPort, shotPath] = process.argv.slice(2);
if (!masterUrl || !hostPort || !shotPath) {
  process.stderr.write('usage: node console_rows.js MASTER_URL HOST_PORT SCREENSHOT_PATH\n');
  process.exit(2);
}

const summary = { steps: [] };
let step = 'start';

// The boxes of the rows that start with each mark, and of their runs.
async function rowBoxes(page, marks) {
  return page.evaluate((ms) => ms.map((m) => {
    const row = Array.from(document.querySelectorAll('#screen .row')).find((r) => r.textContent.startsWith(m));
    if (!row) return null;
    const box = (el) => { const b = el.getBoundingClientRect(); return { top: b.top, bottom: b.bottom, width: b.width }; };
    return {
      row: box(row),
      runs: Array.from(row.children).map((s) => Object.assign(box(s), { cls: s.className, text: s.textContent })),
    };
  }), marks);
}

(async () => {
  const browser = await launch({ width: 1400, height: 900 });
  const page = browser.page;
  let failed = null;
  try {
    step = 'connect in the Linux console emulation';
    await page.goto(masterUrl + '/', { waitUntil: 'load' });
    await page.fill('#host', '127.0.0.1');
    await page.fill('#port', String(hostPort));
    await page.selectOption('#commtype', '7');
    await page.selectOption('#emulate', '11');
    await page.fill('#lines', '24');
    await page.fill('#cols', '80');
    await page.click('#connect');
    await page.waitForFunction(() => document.querySelector('#conn-state').textContent === 'Connected',
      null, { timeout: 20000 });
    await waitScreen(page, 'the prompt', (l) => l.some((x) => x.startsWith('$')));
    summary.steps.push(step);

    step = 'print two blue rows';
    await page.click('#screen');
    // White on blue, each row padded to the full 80 columns.
    await page.keyboard.type("clear; printf '\\033[37;44m%-80s\\033[0m\\n' TOPROW NEXTROW\n");
    await waitScreen(page, 'the blue rows', (l) => l.includes('TOPROW') && l.includes('NEXTROW'));
    summary.steps.push(step);

    step = 'runs fill their rows';
    const [top, next] = await rowBoxes(page, ['TOPROW', 'NEXTROW']);
    summary.rows = [top, next];
    for (const r of [top, next]) {
      if (!r) throw new Error('a blue row is missing from the page');
      const blue = r.runs.filter((s) => / b1\b/.test(' ' + s.cls));
      if (!blue.length) throw new Error('no run on the blue background in ' + JSON.stringify(r.runs));
      const width = blue.reduce((n, s) => n + s.width, 0);
      if (width < r.row.width - 1) throw new Error('the blue runs cover ' + width + ' of ' + r.row.width + ' px');
      for (const s of r.runs) {
        if (Math.abs(s.top - r.row.top) > 0.5 || Math.abs(s.bottom - r.row.bottom) > 0.5)
          throw new Error('run "' + s.text.trim() + '" spans ' + s.top + '-' + s.bottom + ', its row '
            + r.row.top + '-' + r.row.bottom);
      }
    }
    if (Math.abs(next.row.top - top.row.bottom) > 0.5)
      throw new Error('a gap of ' + (next.row.top - top.row.bottom) + ' px between the rows');
    summary.steps.push(step);
    await page.screenshot({ path: shotPath });
  } catch (e) {
    failed = e;
    await page.screenshot({ path: shotPath }).catch(() => {});
  }
  summary.screen = await screenText(page).catch(() => '');
  await browser.close();
  finish(summary, failed, step);
})().catch((e) => crash(step, e));
