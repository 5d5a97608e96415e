// Opens the browser channel in headless chromium and prints, as JSON, the
// first messages that arrive after an attach, each as hex.
// Usage: node ws_attach.js URL [COUNT]
const { launch } = require('./chromium');

(async () => {
  const url = process.argv[2];
  const count = Number(process.argv[3] || 3);
  // A new empty profile for every run.
  const chrome = await launch();
  const browser = chrome.context;
  try {
    const page = await browser.newPage();
    const result = await page.evaluate(async ({ url, count }) => {
      return await new Promise((resolve, reject) => {
        const ws = new WebSocket(url, ['teCtrl']);
        ws.binaryType = 'arraybuffer';
        const got = [];
        const timer = setTimeout(() => reject(new Error('timed out after ' + got.length)), 10000);
        ws.onopen = () => {
          ws.send(new TextEncoder().encode('OLV 1.0\n4000\n\n0\n').buffer);
        };
        ws.onmessage = (ev) => {
          const bytes = new Uint8Array(ev.data);
          got.push(Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join(''));
          if (got.length === count) {
            clearTimeout(timer);
            resolve({ protocol: ws.protocol, messages: got });
            ws.close();
          }
        };
        ws.onerror = () => { clearTimeout(timer); reject(new Error('websocket error')); };
      });
    }, { url, count });
    process.stdout.write(JSON.stringify(result) + '\n');
  } finally {
    await chrome.close();
  }
})().catch((e) => { process.stderr.write(String(e.stack || e) + '\n'); process.exit(1); });
