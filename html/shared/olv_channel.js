// The browser channel's "OLV 1.0" messages: building them for the session
// and reading the ones it sends. Used by the console page.
(function (global) {
  'use strict';

  const MSG = Object.freeze({
    CONNECTION_STATE: 1,
    SCREEN_REGION: 2,
    CURSOR: 3,
    ENTRY_REQUEST: 4,
    YES_NO_REQUEST: 5,
    ERROR_REPORT: 6,
    TITLE: 7,
    SCREEN_SIZE: 8,
    ATTACH: 4000,
    CONNECT: 4001,
    RESIZE: 4002,
    KEY: 4003,
    CURSOR_MOVE: 4004,
    POINTER_SELECT: 4005,
    ENTRY_REPLY: 4007,
    YES_NO_REPLY: 4008,
    ERROR_ACK: 4009,
  });

  const encoder = new TextEncoder();
  const decoder = new TextDecoder('utf-8');
  const HEX = '0123456789abcdef';

  // Bytes below 0x20, above 0x7E and '%' travel as "%xx"; an empty argument
  // is one blank so that no argument line is ever empty.
  function escapeArg(text) {
    const bytes = encoder.encode(String(text));
    if (bytes.length === 0) return ' ';
    let out = '';
    for (const b of bytes) {
      if (b < 0x20 || b > 0x7e || b === 0x25) out += '%' + HEX[b >> 4] + HEX[b & 15];
      else out += String.fromCharCode(b);
    }
    return out;
  }

  function hexValue(b) {
    if (b >= 0x30 && b <= 0x39) return b - 0x30;
    if (b >= 0x61 && b <= 0x66) return b - 0x57;
    if (b >= 0x41 && b <= 0x46) return b - 0x37;
    return -1;
  }

  // One header line as text: "%xx" decoded, then read as UTF-8.
  function unescapeLine(bytes) {
    const out = [];
    for (let i = 0; i < bytes.length; i++) {
      const b = bytes[i];
      if (b === 0x25 && i + 2 < bytes.length) {
        const h = hexValue(bytes[i + 1]), l = hexValue(bytes[i + 2]);
        if (h >= 0 && l >= 0) {
          const v = (h << 4) | l;
          if (v === 0) break;
          out.push(v);
          i += 2;
          continue;
        }
      }
      out.push(b);
    }
    return decoder.decode(new Uint8Array(out));
  }

  // type, argument texts, payload bytes (or null) -> the message bytes.
  function encode(type, args, payload) {
    let head = 'OLV 1.0\n' + String(type | 0) + '\n';
    for (const a of args || []) head += escapeArg(a) + '\n';
    const body = payload || new Uint8Array(0);
    head += '\n' + body.length + '\n';
    const h = encoder.encode(head);
    const out = new Uint8Array(h.length + body.length);
    out.set(h, 0);
    out.set(body, h.length);
    return out;
  }

  function keyMessage(code) {
    const p = new Uint8Array(4);
    new DataView(p.buffer).setUint32(0, code >>> 0, true);
    return encode(MSG.KEY, [], p);
  }

  // Reads messages from bytes that may arrive in any pieces (one WebSocket
  // frame holds one message, but nothing here relies on that).
  class Reader {
    constructor() {
      this.buf = new Uint8Array(0);
    }

    push(chunk) {
      const bytes = chunk instanceof Uint8Array ? chunk : new Uint8Array(chunk);
      if (this.buf.length === 0) {
        this.buf = bytes.slice();
      } else {
        const joined = new Uint8Array(this.buf.length + bytes.length);
        joined.set(this.buf, 0);
        joined.set(bytes, this.buf.length);
        this.buf = joined;
      }
      const messages = [];
      for (;;) {
        const m = this.next();
        if (!m) break;
        messages.push(m);
      }
      return messages;
    }

    next() {
      const buf = this.buf;
      const lines = [];
      let p = 0;
      for (;;) {
        const nl = buf.indexOf(10, p);
        if (nl < 0) return null;
        const line = buf.subarray(p, nl);
        p = nl + 1;
        if (line.length === 0) break;
        lines.push(line);
      }
      const nl = buf.indexOf(10, p);
      if (nl < 0) return null;
      const lengthText = decoder.decode(buf.subarray(p, nl));
      const length = parseInt(lengthText, 10) || 0;
      const start = nl + 1;
      if (buf.length - start < length) return null;
      const payload = buf.slice(start, start + length);
      this.buf = buf.slice(start + length);
      const text = lines.map(unescapeLine);
      return {
        version: text[0] || '',
        type: parseInt(text[1], 10),
        // A lone blank stands for an empty argument.
        args: text.slice(2).map((a) => (a === ' ' ? '' : a)),
        payload,
      };
    }
  }

  global.OLV = Object.freeze({ MSG, encode, keyMessage, escapeArg, unescapeLine, Reader });
})(typeof window !== 'undefined' ? window : globalThis);
