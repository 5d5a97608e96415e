// The console page against a scripted session in this process: the page is
// served from html/, the HTTP calls are answered here and the "teCtrl"
// channel is a small WebSocket server of its own, so that every message the
// page reads and writes can be checked byte for byte (cells, attributes,
// title, cursor, prompts and their answers, keys, resize, shutdown).
// Prints "PROTOCOL OK" and a JSON summary; exits 1 with the failed step.
// Usage: node console_protocol.js SOURCE_DIR SCREENSHOT_PATH
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { launch } = require('./driver');

const [sourceDir, shotPath] = process.argv.slice(2);
if (!sourceDir || !shotPath) {
  process.stderr.write('usage: node console_protocol.js SOURCE_DIR SCREENSHOT_PATH\n');
  process.exit(2);
}

const SESSION = 'c0ffee' + '0123456789abcdef0123456789abcdef01';
const seen = { posts: [], channel: null };
let step = 'start';

// ---- the message format, written here independently of the page's code

function escapeArg(text) {
  const bytes = Buffer.from(String(text), 'utf8');
  if (bytes.length === 0) return ' ';
  let out = '';
  for (const b of bytes) {
    out += b < 0x20 || b > 0x7e || b === 0x25 ? '%' + b.toString(16).padStart(2, '0') : String.fromCharCode(b);
  }
  return out;
}

function message(type, args, payload) {
  const body = payload || Buffer.alloc(0);
  const head = 'OLV 1.0\n' + type + '\n' + args.map((a) => escapeArg(a) + '\n').join('') + '\n' + body.length + '\n';
  return Buffer.concat([Buffer.from(head, 'latin1'), body]);
}

function parseMessage(buf) {
  const lines = [];
  let p = 0;
  for (;;) {
    const nl = buf.indexOf(10, p);
    if (nl < 0) throw new Error('message without its empty line');
    const line = buf.subarray(p, nl);
    p = nl + 1;
    if (line.length === 0) break;
    const bytes = [];
    for (let i = 0; i < line.length; i++) {
      if (line[i] === 0x25) {
        bytes.push(parseInt(line.subarray(i + 1, i + 3).toString('latin1'), 16));
        i += 2;
      } else {
        bytes.push(line[i]);
      }
    }
    lines.push(Buffer.from(bytes).toString('utf8'));
  }
  const nl = buf.indexOf(10, p);
  const length = Number(buf.subarray(p, nl).toString('latin1'));
  const payload = buf.subarray(nl + 1);
  if (payload.length !== length) throw new Error('payload length ' + payload.length + ' != ' + length);
  if (lines[0] !== 'OLV 1.0') throw new Error('version line ' + JSON.stringify(lines[0]));
  // An empty argument travels as one blank.
  return { type: Number(lines[1]), args: lines.slice(2).map((a) => (a === ' ' ? '' : a)), payload };
}

// ---- cells: low word, high word (Unicode in bits 0-15, bit 31 always set)

function cells(list) {
  const b = Buffer.alloc(list.length * 8);
  list.forEach(([low, ch], i) => {
    b.writeUInt32LE(low >>> 0, i * 8);
    b.writeUInt32LE((0x80000000 | ch) >>> 0, i * 8 + 4);
  });
  return b;
}

const DEF = 0xff000000;          // default colours
const text = (s, low = DEF) => [...s].map((c) => [low, c.codePointAt(0)]);
const pad = (row, n) => row.concat(text(' '.repeat(n - row.length)));

// ---- a minimal WebSocket server side (RFC 6455)

class Channel {
  constructor(socket) {
    this.socket = socket;
    this.buf = Buffer.alloc(0);
    this.inbox = [];
    this.waiters = [];
    socket.on('data', (d) => this.read(d));
    socket.on('error', () => {});
    socket.on('close', () => { this.closed = true; this.wake(); });
  }

  read(d) {
    this.buf = Buffer.concat([this.buf, d]);
    for (;;) {
      if (this.buf.length < 2) return;
      const op = this.buf[0] & 0x0f;
      let len = this.buf[1] & 0x7f, p = 2;
      if (len === 126) { if (this.buf.length < 4) return; len = this.buf.readUInt16BE(2); p = 4; }
      else if (len === 127) { if (this.buf.length < 10) return; len = Number(this.buf.readBigUInt64BE(2)); p = 10; }
      if (!(this.buf[1] & 0x80)) throw new Error('browser frame without a mask');
      if (this.buf.length < p + 4 + len) return;
      const mask = this.buf.subarray(p, p + 4);
      const data = Buffer.from(this.buf.subarray(p + 4, p + 4 + len));
      for (let i = 0; i < data.length; i++) data[i] ^= mask[i & 3];
      this.buf = this.buf.subarray(p + 4 + len);
      if (op === 2) this.inbox.push(parseMessage(data));
      else if (op === 1) this.inbox.push({ type: 'text frame', args: [], payload: data });
      else if (op === 8) this.closed = true;
      this.wake();
    }
  }

  wake() {
    for (const w of this.waiters.splice(0)) w();
  }

  send(buf) {
    let head;
    if (buf.length < 126) head = Buffer.from([0x82, buf.length]);
    else if (buf.length < 65536) { head = Buffer.from([0x82, 126, 0, 0]); head.writeUInt16BE(buf.length, 2); }
    else { head = Buffer.alloc(10); head[0] = 0x82; head[1] = 127; head.writeBigUInt64BE(BigInt(buf.length), 2); }
    this.socket.write(Buffer.concat([head, buf]));
  }

  // The next message from the page (of any type), within the time limit.
  async next(what, timeoutMs = 5000) {
    step = what;
    const end = Date.now() + timeoutMs;
    while (this.inbox.length === 0) {
      if (Date.now() > end) throw new Error('no message from the page: ' + what);
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 100);
      });
    }
    return this.inbox.shift();
  }
}

function expectMessage(m, type, args, payloadHex) {
  const got = JSON.stringify({ type: m.type, args: m.args, payload: m.payload.toString('hex') });
  const want = JSON.stringify({ type, args, payload: payloadHex || '' });
  if (got !== want) throw new Error(step + ': got ' + got + ', expected ' + want);
}

const keyHex = (code) => {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(code);
  return b.toString('hex');
};

// ---- the HTTP side: the page's files and the session routes

const types = { html: 'text/html; charset=utf-8', js: 'application/javascript', css: 'text/css' };

function serveFile(res, urlPath) {
  const rel = urlPath === '/' ? '/index.html' : urlPath;
  if (rel.includes('..')) { res.writeHead(404).end(); return; }
  for (const dir of ['html/console', 'html/shared']) {
    const file = path.join(sourceDir, dir, rel);
    if (fs.existsSync(file) && fs.statSync(file).isFile()) {
      const ext = path.extname(file).slice(1);
      res.writeHead(200, types[ext] ? { 'Content-Type': types[ext] } : {});
      res.end(fs.readFileSync(file));
      return;
    }
  }
  res.writeHead(404).end();
}

let refuseNextLoad = true;   // the first /load_config is refused
// Channels as the page opens them, one a session.
const channels = [];
const channelWaiters = [];
function nextChannel() {
  return new Promise((resolve, reject) => {
    if (channels.length) { resolve(channels.shift()); return; }
    channelWaiters.push(resolve);
    setTimeout(() => reject(new Error('no channel opened')), 10000);
  });
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  if (req.method === 'GET') { serveFile(res, url.pathname); return; }
  let body = '';
  req.on('data', (d) => { body += d; });
  req.on('end', () => {
    seen.posts.push({ path: url.pathname, session: url.searchParams.get('session'),
      type: req.headers['content-type'], body: body ? JSON.parse(body) : null });
    res.writeHead(200, { 'Content-Type': 'application/json' });
    if (url.pathname === '/new_session') {
      res.end(JSON.stringify({ code: 0, content: { port: server.address().port, sessionId: SESSION }, message: 'success' }));
    } else if (url.pathname === '/load_config' && refuseNextLoad) {
      refuseNextLoad = false;
      res.end(JSON.stringify({ code: 10, message: 'Missing property [jxv property].' }));
    } else {
      res.end(JSON.stringify({ code: 0, message: 'success' }));
    }
  });
});

server.on('upgrade', (req, socket) => {
  const url = new URL(req.url, 'http://x');
  const accept = crypto.createHash('sha1')
    .update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
  socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
    'Sec-WebSocket-Accept: ' + accept + '\r\nSec-WebSocket-Protocol: teCtrl\r\n\r\n');
  seen.channel = { path: url.pathname, session: url.searchParams.get('session'),
    protocol: req.headers['sec-websocket-protocol'] };
  const ch = new Channel(socket);
  if (channelWaiters.length) channelWaiters.shift()(ch);
  else channels.push(ch);
});

// ---- the script

async function rowSpans(page, row) {
  // Rows are drawn in the next animation frame.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  return page.evaluate((r) => Array.from(document.querySelectorAll('#screen .row')[r].children,
    (s) => ({ text: s.textContent, cls: s.className })), row);
}

function findSpan(spans, textPart) {
  const s = spans.find((x) => x.text.includes(textPart));
  if (!s) throw new Error(step + ': no span with ' + JSON.stringify(textPart) + ' in ' + JSON.stringify(spans));
  return s;
}

function expectClasses(span, want, notWant = []) {
  const have = span.cls.split(/\s+/);
  for (const w of want) if (!have.includes(w)) throw new Error(step + ': ' + JSON.stringify(span) + ' lacks ' + w);
  for (const w of notWant) if (have.includes(w)) throw new Error(step + ': ' + JSON.stringify(span) + ' has ' + w);
}

async function run(page) {
  step = 'open the page';
  await page.goto('http://127.0.0.1:' + server.address().port + '/');
  await page.fill('#host', 'host.test');
  await page.fill('#port', '2323');
  await page.selectOption('#emulate', '12');
  await page.fill('#lines', '3');
  await page.fill('#cols', '12');

  step = 'an empty host is refused before any request';
  await page.fill('#host', '');
  await page.click('#connect');
  await page.waitForSelector('#error:not([hidden])');
  if (seen.posts.length !== 0) throw new Error('a request went out without a host');
  await page.fill('#host', 'host.test');

  step = 'a refused request shows the server\'s words and ends the session';
  await page.selectOption('#encoding', '0');   // 8-bit (code page) this once
  await page.click('#connect');
  await page.waitForFunction(() => document.querySelector('#error-text').textContent.includes('jxv property'));
  await page.waitForFunction(() => !document.querySelector('#connect').disabled);
  for (let i = 0; i < 50 && seen.posts.length < 3; i++) await page.waitForTimeout(100);
  const refused = seen.posts.splice(0);
  if (refused.map((p) => p.path).join(' ') !== '/new_session /load_config /shutdown_session' ||
      refused[2].session !== SESSION || refused[1].body.jxv.MBMode !== 0) {
    throw new Error('requests after a refusal: ' + JSON.stringify(refused));
  }
  await page.selectOption('#encoding', '1');

  step = 'connect';
  await page.click('#connect');
  const ch = await nextChannel();

  step = 'session requests';
  const [created, loaded] = seen.posts;
  if (created.path !== '/new_session' || created.type !== 'application/json' || created.body.proxyTEChannel !== true ||
      typeof created.body.deviceId !== 'string' || !created.body.deviceId) {
    throw new Error('new_session: ' + JSON.stringify(created));
  }
  const jxv = loaded.body && loaded.body.jxv;
  if (loaded.path !== '/load_config' || loaded.session !== SESSION || loaded.body.connectToHost !== true ||
      !jxv || jxv.node !== 'host.test' || jxv.port !== 2323 || jxv.commtype !== 7 || jxv.emulate !== 12 ||
      jxv.lines !== 3 || jxv.col !== 12 || jxv.MBMode !== 1 || jxv.colorfg0 !== 8 || jxv.colorbg0 !== 1 ||
      'em3270idx' in jxv || 'password' in jxv) {
    throw new Error('load_config: ' + JSON.stringify(loaded));
  }
  if (seen.channel.path !== '/get_te_channel' || seen.channel.session !== SESSION || seen.channel.protocol !== 'teCtrl') {
    throw new Error('channel: ' + JSON.stringify(seen.channel));
  }
  expectMessage(await ch.next('attach'), 4000, []);

  step = 'screen, cursor, title and state';
  ch.send(message(8, ['3', '12']));
  const row0 = pad(text('Hello, world'), 12);
  const row1 = pad([].concat(
    text('RV', 0x02800000),            // class 8 (reverse), green on black
    text(' '),
    text('B', DEF | 0x00100000),       // class 1 (bold)
    text('U', DEF | 0x00200000),       // class 2 (underline)
    [[DEF | 0x10000, 0x58]],           // shows as a space
    text('C', 0x1c000000)), 12);       // bright red on blue
  const row2 = pad(text('\u00e9\u20ac\u2500'), 12);
  ch.send(message(2, ['0:2:11:0'], cells([].concat(row0, row1, row2))));
  ch.send(message(3, ['3:1', '1']));
  ch.send(message(7, ['Test host \u00e9']));
  // The first state is a failed connect: an error banner, cleared when
  // the host comes up.
  ch.send(message(1, ['0']));
  await page.waitForFunction(() => !document.querySelector('#error').hidden &&
    document.querySelector('#error-text').textContent.includes('host.test:2323'));
  ch.send(message(1, ['1']));
  await page.waitForFunction(() => document.querySelector('#conn-state').textContent === 'Connected');
  const screenText = await page.evaluate(() => window.olvConsole.screenText());
  if (screenText !== 'Hello, world\nRV BU C\n\u00e9\u20ac\u2500') throw new Error('screen text ' + JSON.stringify(screenText));
  const size = await page.textContent('#size-state');
  if (size !== '3 x 12') throw new Error('size badge ' + size);
  const title = await page.textContent('#title');
  if (title !== 'Test host \u00e9') throw new Error('title ' + title);
  const spans = await rowSpans(page, 1);
  expectClasses(findSpan(spans, 'RV'), ['f0', 'b2']);
  expectClasses(findSpan(spans, 'B'), ['bold', 'f15']);
  expectClasses(findSpan(spans, 'U'), ['ul'], ['bold']);
  expectClasses(findSpan(spans, 'C'), ['f12', 'b1']);
  if (!(await page.isHidden('#error'))) throw new Error('the banner stays after the host came up');
  const cursor = await page.evaluate(() => {
    const c = document.querySelector('#screen .cursor');
    const row = c && c.parentElement;
    return c && { text: c.textContent, row: Array.from(row.parentElement.children).indexOf(row) };
  });
  if (!cursor || cursor.text !== 'B' || cursor.row !== 1) throw new Error('cursor ' + JSON.stringify(cursor));
  ch.send(message(2, ['4:0:4:0'], cells(text('-'))));
  await page.waitForFunction(() => window.olvConsole.screenText().startsWith('Hell-, world'));

  step = 'keys';
  await page.click('#screen');
  await page.keyboard.press('F5');
  expectMessage(await ch.next('F5'), 4003, [], keyHex(0xe000 + 260));
  await page.keyboard.press('ArrowUp');
  expectMessage(await ch.next('Up'), 4003, [], keyHex(0xe000 + 276));
  await page.keyboard.press('Control+ArrowUp');
  expectMessage(await ch.next('Ctrl-Up'), 4003, [], keyHex(0xe000 + 320));
  await page.keyboard.press('Insert');
  expectMessage(await ch.next('Insert'), 4003, [], keyHex(0xe000 + 300));
  await page.keyboard.press('Backspace');
  expectMessage(await ch.next('Backspace'), 4003, [], keyHex(0xe000 + 319));
  await page.keyboard.press('Shift+Tab');
  expectMessage(await ch.next('Shift-Tab'), 4003, [], keyHex(0xe000 + 305));
  await page.keyboard.press('Control+c');
  expectMessage(await ch.next('Ctrl-C'), 4003, [], keyHex(3));
  await page.keyboard.press('Enter');
  expectMessage(await ch.next('Enter'), 4003, [], keyHex(13));
  await page.keyboard.type('a\u00e9\u20ac');
  expectMessage(await ch.next('a'), 4003, [], keyHex(0x61));
  expectMessage(await ch.next('e acute'), 4003, [], keyHex(0xe9));
  expectMessage(await ch.next('euro'), 4003, [], keyHex(0x20ac));
  await page.click('#keys button:text-is("F12")');
  expectMessage(await ch.next('F12 button'), 4003, [], keyHex(0xe000 + 267));
  await page.keyboard.press('Alt+x');
  expectMessage(await ch.next('Alt+x: Escape'), 4003, [], keyHex(27));
  expectMessage(await ch.next('Alt+x: x'), 4003, [], keyHex(0x78));
  await page.keyboard.press('Shift+PageUp');
  expectMessage(await ch.next('Shift+PgUp'), 4003, [], keyHex(0xe000 + 471));
  await page.keyboard.press('Shift+PageDown');
  expectMessage(await ch.next('Shift+PgDn'), 4003, [], keyHex(0xe000 + 472));
  await page.keyboard.press('PageUp');
  expectMessage(await ch.next('PgUp'), 4003, [], keyHex(0xe000 + 296));
  const box = await page.locator('#screen').boundingBox();
  await page.mouse.move(box.x + 20, box.y + 20);
  await page.mouse.wheel(0, -33);
  expectMessage(await ch.next('wheel up'), 4003, [], keyHex(0xe000 + 469));
  await page.mouse.wheel(0, 33);
  expectMessage(await ch.next('wheel down'), 4003, [], keyHex(0xe000 + 470));

  step = 'resize';
  await page.fill('#lines', '30');
  await page.fill('#cols', '100');
  await page.click('#resize');
  expectMessage(await ch.next('resize'), 4002, ['30', '100']);
  // The size the session applies comes without cells: the page attaches again.
  ch.send(message(8, ['30', '100']));
  expectMessage(await ch.next('attach after a new size'), 4000, []);
  ch.send(message(8, ['30', '100']));

  step = 'entry prompt';
  ch.send(message(4, ['Password', 'Password for tester:', '1']));
  await page.waitForSelector('#prompt[open]');
  const inputType = await page.getAttribute('#prompt-input', 'type');
  if (inputType !== 'password') throw new Error('hidden entry shown as ' + inputType);
  const promptText = await page.textContent('#prompt-text');
  if (promptText !== 'Password for tester:') throw new Error('prompt text ' + promptText);
  await page.fill('#prompt-input', 'p\u00e4%ss word');
  await page.check('#prompt-save');
  await page.click('#prompt-ok');
  expectMessage(await ch.next('entry reply'), 4007, ['p\u00e4%ss word', '3']);
  const leftover = await page.inputValue('#prompt-input');
  if (leftover !== '') throw new Error('the entry stays in the page');

  step = 'entry prompt cancelled';
  ch.send(message(4, ['User', 'User name:', '0']));
  await page.waitForSelector('#prompt[open]');
  if (await page.getAttribute('#prompt-input', 'type') !== 'text') throw new Error('visible entry hidden');
  await page.keyboard.press('Escape');
  expectMessage(await ch.next('entry cancel'), 4007, ['', '0']);

  step = 'yes/no prompt';
  ch.send(message(5, ['Host key', 'Accept the new host key?']));
  await page.waitForSelector('#prompt[open]');
  await page.click('#prompt-yes');
  expectMessage(await ch.next('yes'), 4008, ['1']);
  ch.send(message(5, ['Host key', 'Accept it again?']));
  await page.waitForSelector('#prompt[open]');
  await page.click('#prompt-no');
  expectMessage(await ch.next('no'), 4008, ['0']);

  step = 'error report';
  ch.send(message(6, ['1', 'Connection refused']));
  await page.waitForSelector('#prompt[open]');
  const errTitle = await page.textContent('#prompt-title');
  if (errTitle !== 'Fatal error') throw new Error('error title ' + errTitle);
  await page.click('#prompt-ok');
  expectMessage(await ch.next('error ack'), 4009, []);
  // The text stays in the banner, and names the cause when the host goes.
  const errText = await page.textContent('#error-text');
  if (errText !== 'Fatal error: Connection refused') throw new Error('error banner ' + errText);
  ch.send(message(1, ['0']));
  await page.waitForFunction(() => document.querySelector('#error-text').textContent ===
    'The connection to host.test:2323 ended: Connection refused');

  step = 'the host closes';
  ch.send(message(1, ['1']));
  await page.waitForFunction(() => document.querySelector('#error').hidden);
  ch.send(message(1, ['0']));
  await page.waitForFunction(() => document.querySelector('#error').dataset.kind === 'notice');
  if (!/closed/.test(await page.textContent('#form-status'))) throw new Error('no word of the close');

  step = 'a prompt answered elsewhere goes away';
  ch.send(message(5, ['Host key', 'Accept?']));
  await page.waitForSelector('#prompt[open]');
  ch.send(message(3, ['0:0', '1']));
  await page.waitForFunction(() => !document.querySelector('#prompt').open);
  if (ch.inbox.length) throw new Error('the page answered a prompt nobody answered: ' + JSON.stringify(ch.inbox));

  step = 'the session id stays out of the page';
  const pageText = await page.evaluate(() => document.documentElement.outerHTML + localStorage.getItem('olvConsoleDeviceId'));
  if (pageText.includes(SESSION)) throw new Error('the session id shows in the page');

  await page.screenshot({ path: shotPath, fullPage: true });

  step = 'disconnect';
  await page.click('#disconnect');
  await page.waitForFunction(() => document.querySelector('#channel-state').textContent === 'No session');
  const shut = seen.posts[seen.posts.length - 1];
  if (shut.path !== '/shutdown_session' || shut.session !== SESSION) throw new Error('shutdown: ' + JSON.stringify(shut));
  const end = Date.now() + 5000;
  while (!ch.closed && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
  if (!ch.closed) throw new Error('the channel stayed open after disconnect');
  if (!(await page.isEnabled('#connect'))) throw new Error('the form stays locked');

  step = 'a 5250 session';
  await page.selectOption('#emulate', '22');
  if (!(await page.isHidden('#lines'))) throw new Error('lines offered for a block terminal');
  await page.selectOption('#model5250', '0');
  seen.posts.length = 0;
  await page.click('#connect');
  const b = await nextChannel();
  const loaded5250 = seen.posts.find((x) => x.path === '/load_config');
  if (!loaded5250 || loaded5250.body.jxv.em5250idx !== 0) throw new Error('5250 settings ' + JSON.stringify(loaded5250));
  expectMessage(await b.next('5250 attach'), 4000, []);
  b.send(message(8, ['24', '80']));
  // A 5250 row: display-run colours in the high nibbles, underline (bit 21).
  b.send(message(2, ['0:0:79:0'], cells(pad(text('SIGN ON', 0x0f200000), 80))));
  await page.waitForFunction(() => window.olvConsole.screenText().startsWith('SIGN ON'));
  step = '5250 cells and keys';
  expectClasses(findSpan(await rowSpans(page, 0), 'SIGN'), ['ul', 'f15', 'b0']);
  const buttons = await page.$$eval('#keys button', (bs) => bs.map((x) => x.textContent));
  for (const want of ['PF1', 'PF24', 'Field Exit', 'Error reset']) {
    if (!buttons.includes(want)) throw new Error('no ' + want + ' button in ' + JSON.stringify(buttons));
  }
  await page.click('#screen');
  // On a block terminal the click also places the cursor.
  const placed = await b.next('the click on the screen');
  if (placed.type !== 4004) throw new Error('the click sent ' + JSON.stringify(placed));
  const blockKeys = [
    ['F1', 0xe000 + 1120], ['Shift+F3', 0xe000 + 1134], ['F12', 0xe000 + 1131], ['PageDown', 0xe000 + 1172],
    ['PageUp', 0xe000 + 1173], ['Enter', 13], ['Shift+Tab', 0xe000 + 1147], ['Escape', 27],
  ];
  for (const [k, code] of blockKeys) {
    await page.keyboard.press(k);
    expectMessage(await b.next('5250 key ' + k), 4003, [], keyHex(code));
  }
  await page.click('#keys button:text-is("Field Exit")');
  expectMessage(await b.next('Field Exit button'), 4003, [], keyHex(0xe000 + 1161));

  step = 'a click places the cursor, a drag selects';
  // Cells of 800 / 80 = 10 by 600 / 24 = 25 session pixels: centres at
  // 10 c + 5, 25 r + 12.
  const cellPoint = (r, c) => page.evaluate(([r, c]) => {
    const row = document.querySelectorAll('#screen .row')[r].getBoundingClientRect();
    const w = document.querySelector('.cell-probe').getBoundingClientRect().width / 10;
    return { x: row.left + (c + 0.5) * w, y: row.top + row.height / 2 };
  }, [r, c]);
  const p1 = await cellPoint(0, 2);
  await page.mouse.click(p1.x, p1.y);
  expectMessage(await b.next('cursor move'), 4004, ['0', '25', '12']);
  const p2 = await cellPoint(3, 40), p3 = await cellPoint(5, 47);
  await page.mouse.move(p2.x, p2.y);
  await page.mouse.down();
  await page.mouse.move(p3.x, p3.y, { steps: 4 });
  await page.mouse.up();
  expectMessage(await b.next('drag start'), 4004, ['0', '405', '87']);
  expectMessage(await b.next('drag end'), 4005, ['0', '475', '137']);
  await page.click('#disconnect');
  await page.waitForFunction(() => document.querySelector('#channel-state').textContent === 'No session');
}

(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const browser = await launch();
  const page = browser.page;
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  let failed = null;
  try {
    await run(page);
    if (problems.length) throw new Error(problems.join('; '));
  } catch (e) {
    failed = e;
    await page.screenshot({ path: shotPath, fullPage: true }).catch(() => {});
  }
  await browser.close();
  server.close();
  if (failed) {
    process.stdout.write('PROTOCOL FAILED at "' + step + '": ' + failed.message + '\n' + problems.join('\n') + '\n');
    process.exit(1);
  }
  process.stdout.write('PROTOCOL OK\n' + JSON.stringify(seen) + '\n');
  process.exit(0);
})().catch((e) => {
  process.stdout.write('PROTOCOL FAILED at "' + step + '": ' + String(e.stack || e) + '\n');
  process.exit(1);
});
