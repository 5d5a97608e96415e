// Answers the child's prompts from a chromium WebSocket: the entry request
// (4) with the text "p% w" and flags 1, the yes/no request (5) with 1, then
// closes. Prints, as JSON, the requests it saw as text.
// Usage: node ws_prompt.js URL
const { launch } = require('./chromium');

(async () => {
  const url = process.argv[2];
  const chrome = await launch();
  try {
    const page = chrome.context.pages()[0] || await chrome.context.newPage();
    const result = await page.evaluate(async (url) => {
      return await new Promise((resolve, reject) => {
        const ws = new WebSocket(url, ['teCtrl']);
        ws.binaryType = 'arraybuffer';
        const seen = [];
        const timer = setTimeout(() => reject(new Error('timed out after ' + JSON.stringify(seen))), 20000);
        const send = (text) => ws.send(new TextEncoder().encode(text).buffer);
        ws.onmessage = (ev) => {
          const text = new TextDecoder().decode(new Uint8Array(ev.data));
          const type = text.split('\n')[1];
          if (type !== '4' && type !== '5') return;
          seen.push(text);
          if (type === '4') send('OLV 1.0\n4007\np%25 w\n1\n\n0\n');
          if (type === '5') {
            send('OLV 1.0\n4008\n1\n\n0\n');
            clearTimeout(timer);
            setTimeout(() => { ws.close(); resolve(seen); }, 200);
          }
        };
        ws.onerror = () => { clearTimeout(timer); reject(new Error('websocket error')); };
      });
    }, url);
    process.stdout.write(JSON.stringify(result) + '\n');
  } finally {
    await chrome.close();
  }
})().catch((e) => { process.stderr.write(String(e.stack || e) + '\n'); process.exit(1); });
