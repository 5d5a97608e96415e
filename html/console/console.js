// Browser console: opens a session through the master, loads its settings,
// attaches to its screen over the "teCtrl" channel and sends keys back.
(function () {
  'use strict';

  const MSG = OLV.MSG;
  const KEY_BASE = 0xe000;   // function and editing keys: U+E000 + key code

  // Key codes of the engines (the values of the key-code table).
  const K = {
    F1: 256, F13: 268, UP: 276, DOWN: 277, RIGHT: 278, LEFT: 279, HOME: 280,
    KP0: 281, KP_MINUS: 291, KP_PERIOD: 293, KP_ENTER: 294,
    PGDN: 295, PGUP: 296, C_HOME: 297, END: 298, C_END: 299, INS: 300, DEL: 301,
    C_RIGHT: 302, C_LEFT: 303, S_TAB: 305, C_PGUP: 306, C_PGDN: 307, C_BACKSPACE: 308,
    KP_STAR: 314, KP_PLUS: 315, KP_SLASH: 316, BACKSPACE: 319, C_UP: 320, C_DOWN: 321,
    C_INS: 322, C_DEL: 323, SF1: 329, CF1: 349, AF1: 369, CSF1: 389,
    ALT_A: 409, ALT_1: 435, ALT_0: 444, BREAK: 467,
    SCR_LINE_UP: 469, SCR_LINE_DOWN: 470, SCR_PAGE_UP: 471, SCR_PAGE_DOWN: 472,
    PF1: 1120, PA1: 1144, PA2: 1145, PA3: 1146, BACKTAB: 1147, CLEAR: 1148, ERASE_INPUT: 1149,
    ERASE_EOF: 1150, ATTN: 1151, NEWLINE: 1153, SYSREQ: 1157, FIELD_PLUS: 1159, FIELD_MINUS: 1160,
    FIELD_EXIT: 1161, DUP: 1163, RESET: 1174, ERROR_RESET: 1175, ROLL_UP: 1172, ROLL_DOWN: 1173,
    F20: 1203,
  };

  // The session's own pixel geometry: its placeholder client area, which
  // the block engines divide into cells (whole pixels, rounded down).
  const CLIENT_WIDTH = 800, CLIENT_HEIGHT = 600;

  // Character mode: the default pair the console asks the session for
  // (palette indexes; the settings count from 1). Cells with a default
  // background are drawn on the screen's own background.
  const DEFAULT_FG = 7, DEFAULT_BG = 0, BOLD_FG = 15;

  // What a reload keeps (never the password).
  const STORE_KEY = 'olvConsoleForm';
  const STORED_FIELDS = ['host', 'port', 'commtype', 'emulate', 'encoding', 'model3270', 'model5250', 'lines', 'cols',
    'font-size'];

  const $ = (id) => document.getElementById(id);
  const ui = {
    form: $('connect-form'), host: $('host'), port: $('port'), commtype: $('commtype'), emulate: $('emulate'),
    lines: $('lines'), cols: $('cols'), user: $('user'), password: $('password'),
    encoding: $('encoding'), encodingField: $('encoding-field'), sizeFields: $('size-fields'),
    model3270: $('model3270'), model3270Field: $('model3270-field'),
    model5250: $('model5250'), model5250Field: $('model5250-field'), fontSize: $('font-size'),
    connect: $('connect'), disconnect: $('disconnect'), resize: $('resize'), reconnect: $('reconnect'), fit: $('fit'),
    oia: $('oia'), oiaText: $('oia-text'), oiaPos: $('oia-pos'),
    formStatus: $('form-status'), error: $('error'), errorText: $('error-text'), errorClose: $('error-close'),
    title: $('title'), channelState: $('channel-state'), connState: $('conn-state'), sizeState: $('size-state'),
    screen: $('screen'), kbd: $('kbd'), keys: $('keys'), terminal: document.querySelector('.terminal'),
    cellProbe: null,
    prompt: $('prompt'), promptForm: $('prompt-form'), promptTitle: $('prompt-title'), promptText: $('prompt-text'),
    promptEntry: $('prompt-entry'), promptInput: $('prompt-input'), promptSave: $('prompt-save'),
    promptOk: $('prompt-ok'), promptYes: $('prompt-yes'), promptNo: $('prompt-no'), promptCancel: $('prompt-cancel'),
  };

  const state = {
    sessionId: null,     // secret: kept in memory only, never shown or logged
    ws: null,
    reader: null,
    busy: false,
    hostConnected: false,
    connecting: false,   // a host connection was asked for and has not come up yet
    expectDrop: false,   // a reconnect first closes the open connection
    closing: false,      // the user ended the session
    lastReport: null,    // the text of the last error report since connecting began
    target: '',          // "host:port" of the connection asked for
    blockMode: false,
    mode3270: false,
    pendingPrompt: null, // {type}
    title: '',
  };

  // ---------------------------------------------------------------- errors

  // One banner above the screen: an error (red) or a notice.
  function showBanner(text, kind) {
    ui.errorText.textContent = text;
    ui.error.className = kind === 'notice' ? 'error notice' : 'error';
    ui.error.dataset.kind = kind || 'error';
    ui.error.hidden = false;
  }

  function showError(text) {
    showBanner(text, 'error');
  }

  function showLoginLink() {
    const link = document.createElement('a');
    link.href = '/login.html';
    link.textContent = 'Log in';
    ui.errorText.append(' ', link);
  }

  function clearError() {
    ui.error.hidden = true;
    ui.errorText.textContent = '';
    delete ui.error.dataset.kind;
  }

  ui.errorClose.addEventListener('click', clearError);

  function setBadge(el, text, kind) {
    el.textContent = text;
    el.className = 'badge ' + (kind || '');
  }

  // ---------------------------------------------------------------- HTTP

  function deviceId() {
    const name = 'olvConsoleDeviceId';
    let id = null;
    try { id = localStorage.getItem(name); } catch (e) { /* storage may be off */ }
    if (!id) {
      const bytes = new Uint8Array(8);
      crypto.getRandomValues(bytes);
      id = 'console-' + Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
      try { localStorage.setItem(name, id); } catch (e) { /* kept for this page only */ }
    }
    return id;
  }

  // POSTs JSON and gives the reply's "content"; a reply whose code is not 0,
  // or one that is not JSON, becomes an error with the server's words.
  async function postJson(path, body) {
    let reply, text;
    // A session that never starts must not leave the page waiting for ever.
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), 45000);
    try {
      reply = await fetch(path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
        credentials: 'same-origin',
        signal: abort.signal,
      });
      text = await reply.text();
    } catch (e) {
      throw new Error(abort.signal.aborted ? 'The server did not answer in time.'
        : 'The server cannot be reached (' + e.message + ').');
    } finally {
      clearTimeout(timer);
    }
    let data = null;
    try { data = JSON.parse(text); } catch (e) { /* not JSON: an error page */ }
    if (!data) {
      const words = text.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim();
      throw new Error('HTTP ' + reply.status + (words ? ': ' + words.slice(0, 300) : ''));
    }
    if (data.code !== 0) {
      const err = new Error((data.message || 'Request failed') + ' (code ' + data.code + ')');
      err.code = data.code;
      throw err;
    }
    return data.content;
  }

  function sessionPath(route) {
    return route + '?session=' + encodeURIComponent(state.sessionId);
  }

  // ---------------------------------------------------------------- form

  function intField(input, min, max, name) {
    const v = Number(input.value);
    if (!Number.isInteger(v) || v < min || v > max) {
      input.classList.add('invalid');
      throw new Error(name + ' must be a whole number from ' + min + ' to ' + max + '.');
    }
    input.classList.remove('invalid');
    return v;
  }

  const isBlock5250 = (e) => e === 22 || e === 23;
  const isBlock3270 = (e) => e >= 24 && e <= 27;

  function readSize() {
    return {
      lines: intField(ui.lines, 2, 249, 'Lines'),
      cols: intField(ui.cols, 10, 132, 'Columns'),
    };
  }

  function readSettings() {
    const host = ui.host.value.trim();
    if (!host || /\s/.test(host)) {
      ui.host.classList.add('invalid');
      throw new Error('Enter the host name or address to connect to.');
    }
    ui.host.classList.remove('invalid');
    const port = intField(ui.port, 1, 65535, 'Port');
    const size = readSize();
    const commtype = Number(ui.commtype.value);
    const emulate = Number(ui.emulate.value);
    const jxv = {
      node: host,
      port: port,
      commtype: commtype,
      emulate: emulate,
      lines: size.lines,
      col: size.cols,
      vextend: 0,
      MBMode: Number(ui.encoding.value) === 0 ? 0 : 1,
      // The default pair of a character terminal, and bold as bright white.
      colorfg0: DEFAULT_FG + 1,
      colorbg0: DEFAULT_BG + 1,
      colorfg4: BOLD_FG + 1,
    };
    // Block terminals take their size from the model.
    if (isBlock3270(emulate)) jxv.em3270idx = Number(ui.model3270.value);
    if (isBlock5250(emulate)) jxv.em5250idx = Number(ui.model5250.value);
    if (commtype === 5) jxv.sshport = port;
    const user = ui.user.value.trim();
    if (user) jxv.user = user;
    if (ui.password.value) {
      // Only the secure key's name goes into the settings; the session
      // keeps the text itself behind a token.
      jxv.secureKeys = { hostPassword: ui.password.value };
      jxv.passwordHash = 'hostPassword';
    }
    return jxv;
  }

  function setFormBusy(connected) {
    for (const el of [ui.host, ui.port, ui.commtype, ui.emulate, ui.user, ui.password, ui.encoding, ui.model3270,
      ui.model5250]) {
      el.disabled = connected;
    }
    ui.connect.disabled = connected;
    ui.disconnect.disabled = !connected;
    ui.resize.disabled = !connected || state.blockMode;
    ui.fit.disabled = !connected || state.blockMode;
    ui.reconnect.disabled = !connected;
  }

  // Block terminals choose a model; character terminals lines and columns.
  function showModeFields() {
    const e = Number(ui.emulate.value);
    ui.model3270Field.hidden = !isBlock3270(e);
    ui.model5250Field.hidden = !isBlock5250(e);
    ui.sizeFields.hidden = isBlock3270(e) || isBlock5250(e);
    ui.encodingField.hidden = isBlock3270(e) || isBlock5250(e);
  }

  ui.emulate.addEventListener('change', showModeFields);

  function saveForm() {
    const kept = {};
    for (const id of STORED_FIELDS) kept[id] = $(id).value;
    try { localStorage.setItem(STORE_KEY, JSON.stringify(kept)); } catch (e) { /* storage may be off */ }
  }

  function restoreForm() {
    let kept = null;
    try { kept = JSON.parse(localStorage.getItem(STORE_KEY) || 'null'); } catch (e) { /* nothing kept */ }
    if (!kept || typeof kept !== 'object') return;
    for (const id of STORED_FIELDS) {
      const el = $(id), v = kept[id];
      if (typeof v !== 'string') continue;
      // A select keeps only a value it still offers.
      if (el.tagName === 'SELECT' && !Array.from(el.options).some((o) => o.value === v)) continue;
      el.value = v;
    }
  }

  ui.form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    openSession();
  });

  async function openSession() {
    if (state.busy || state.ws) return;
    clearError();
    let jxv;
    try {
      jxv = readSettings();
    } catch (e) {
      showError(e.message);
      return;
    }
    saveForm();
    state.busy = true;
    state.blockMode = isBlock3270(jxv.emulate) || isBlock5250(jxv.emulate);
    state.mode3270 = isBlock3270(jxv.emulate);
    state.closing = false;
    state.target = jxv.node + ':' + jxv.port;
    setFormBusy(true);
    buildKeyButtons();
    screen.reset();
    setTitle('');
    // A block terminal's status line stands under its screen from the start.
    setStatusLine(state.blockMode ? '' : null);
    ui.sizeState.textContent = '\u2013';
    try {
      ui.formStatus.textContent = 'Starting a session...';
      setBadge(ui.channelState, 'Starting session', 'busy');
      const created = await postJson('/new_session', { deviceId: deviceId(), proxyTEChannel: true });
      if (!created || typeof created.sessionId !== 'string') throw new Error('The server gave no session.');
      state.sessionId = created.sessionId;
      ui.formStatus.textContent = 'Loading the settings...';
      await postJson(sessionPath('/load_config'), { jxv: jxv, connectToHost: true });
      ui.password.value = '';  // the session holds it now
      ui.formStatus.textContent = 'Opening the screen...';
      openChannel(created.port);
    } catch (e) {
      showError('Could not open the session: ' + e.message);
      // Refused for want of a login: the login page is one click away.
      if (e.code === 15) showLoginLink();
      // A session that was started but cannot be used is ended at once.
      if (state.sessionId) postJson(sessionPath('/shutdown_session'), {}).catch(() => {});
      endSession(false);
    } finally {
      state.busy = false;
    }
  }

  ui.disconnect.addEventListener('click', async () => {
    if (!state.sessionId) return;
    ui.disconnect.disabled = true;
    // A deliberate end: the channel's close that follows is no error.
    state.closing = true;
    clearError();
    try {
      await postJson(sessionPath('/shutdown_session'), {});
    } catch (e) {
      // The channel's close below ends an idle session as well.
      showError('The session did not confirm its shutdown: ' + e.message);
    }
    endSession(true);
    ui.formStatus.textContent = 'Disconnected.';
  });

  ui.resize.addEventListener('click', () => {
    clearError();
    try {
      const size = readSize();
      send(OLV.encode(MSG.RESIZE, [String(size.lines), String(size.cols)]));
      ui.formStatus.textContent = 'Asked for ' + size.lines + ' x ' + size.cols + '.';
    } catch (e) {
      showError(e.message);
    }
    ui.kbd.focus();
  });

  ui.fit.addEventListener('click', () => {
    clearError();
    const fit = screen.fitting();
    if (!fit) return;
    ui.lines.value = String(fit.rows);
    ui.cols.value = String(fit.cols);
    saveForm();
    send(OLV.encode(MSG.RESIZE, [String(fit.rows), String(fit.cols)]));
    ui.formStatus.textContent = 'Asked for ' + fit.rows + ' x ' + fit.cols + ' to fit the window.';
    ui.kbd.focus();
  });

  ui.reconnect.addEventListener('click', () => {
    clearError();
    // An open connection is closed first: that "not connected" is expected.
    state.expectDrop = state.hostConnected || state.connecting;
    startConnecting();
    send(OLV.encode(MSG.CONNECT, []));
    ui.kbd.focus();
  });

  function startConnecting() {
    state.connecting = true;
    state.lastReport = null;
    setBadge(ui.connState, 'Connecting', 'busy');
    ui.formStatus.textContent = 'Connecting to ' + state.target + '...';
  }

  // ---------------------------------------------------------------- channel

  function channelUrl(port) {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const ownPort = Number(location.port || (location.protocol === 'https:' ? 443 : 80));
    // A proxied session answers with the master's own port.
    const host = !port || Number(port) === ownPort ? location.host : location.hostname + ':' + port;
    return scheme + '//' + host + sessionPath('/get_te_channel');
  }

  function openChannel(port) {
    let ws;
    try {
      ws = new WebSocket(channelUrl(port), ['teCtrl']);
    } catch (e) {
      throw new Error('The browser refused the channel (' + e.message + ').');
    }
    ws.binaryType = 'arraybuffer';
    state.ws = ws;
    state.reader = new OLV.Reader();
    let opened = false;
    ws.onopen = () => {
      opened = true;
      setBadge(ui.channelState, 'Session open', 'on');
      // The session connects to the host as the channel opens.
      state.expectDrop = false;
      startConnecting();
      send(OLV.encode(MSG.ATTACH, []));
      ui.kbd.focus();
    };
    ws.onmessage = (ev) => {
      if (typeof ev.data === 'string') return;
      for (const m of state.reader.push(ev.data)) handleMessage(m);
    };
    ws.onerror = () => {
      if (!opened) showError('The session\'s screen channel could not be opened.');
    };
    ws.onclose = (ev) => {
      if (state.ws !== ws) return;
      if (opened && !state.closing) showError('The connection to the session was lost.');
      if (!opened && state.sessionId) postJson(sessionPath('/shutdown_session'), {}).catch(() => {});
      endSession(false);
    };
  }

  function send(bytes) {
    if (state.ws && state.ws.readyState === WebSocket.OPEN) {
      state.ws.send(bytes);
      return true;
    }
    return false;
  }

  function endSession(closeChannel) {
    const ws = state.ws;
    state.ws = null;
    state.sessionId = null;
    state.hostConnected = false;
    state.connecting = false;
    state.expectDrop = false;
    if (ws && closeChannel) {
      try { ws.close(1000); } catch (e) { /* already closed */ }
    }
    closePrompt();
    setFormBusy(false);
    setBadge(ui.channelState, 'No session', 'off');
    setBadge(ui.connState, 'Not connected', 'off');
    ui.formStatus.textContent = 'Session ended.';
  }

  // ---------------------------------------------------------------- messages

  function handleMessage(m) {
    // A prompt is answered before the session sends anything else, so any
    // other message means another browser has answered it.
    if (state.pendingPrompt && m.type !== MSG.ENTRY_REQUEST && m.type !== MSG.YES_NO_REQUEST &&
        m.type !== MSG.ERROR_REPORT) {
      closePrompt();
    }
    switch (m.type) {
    case MSG.CONNECTION_STATE:
      connectionState(m.args[0] === '1');
      break;
    case MSG.SCREEN_REGION:
      screen.region(m.args[0] || '', m.payload);
      break;
    case MSG.CURSOR: {
      const [col, row] = (m.args[0] || '0:0').split(':').map((v) => parseInt(v, 10) || 0);
      screen.setCursor(row, col, m.args[1] !== '0');
      break;
    }
    case MSG.TITLE:
      // In block mode the title is the status line the engine paints.
      if (state.blockMode) setStatusLine(m.args[0] || '');
      else setTitle(m.args[0] || '');
      break;
    case MSG.SCREEN_SIZE: {
      const rows = parseInt(m.args[0], 10) || 0, cols = parseInt(m.args[1], 10) || 0;
      // A new size comes without the screen's cells (the engine may have
      // moved them): attaching again brings the whole screen.
      const resized = screen.rows > 0 && (rows !== screen.rows || cols !== screen.cols);
      screen.setSize(rows, cols);
      ui.sizeState.textContent = rows + ' x ' + cols;
      applyFontSize();
      if (resized) send(OLV.encode(MSG.ATTACH, []));
      break;
    }
    case MSG.ENTRY_REQUEST:
      openPrompt(MSG.ENTRY_REQUEST, m.args[0], m.args[1], m.args[2] === '1');
      break;
    case MSG.YES_NO_REQUEST:
      openPrompt(MSG.YES_NO_REQUEST, m.args[0], m.args[1], false);
      break;
    case MSG.ERROR_REPORT:
      // The session waits for the acknowledgement; the text stays in the
      // banner afterwards and names the cause of a failed connection.
      state.lastReport = m.args[1] || '';
      openPrompt(MSG.ERROR_REPORT, m.args[0] === '1' ? 'Fatal error' : 'Error', m.args[1], false, m.args[0] === '1');
      break;
    default:
      break;
    }
  }

  // The session's host connection came up or went away. Every change of
  // state replaces the banner; a failed connect and the host's close say so.
  function connectionState(up) {
    const was = state.hostConnected;
    state.hostConnected = up;
    if (up) {
      if (!was) clearError();
      state.connecting = false;
      state.expectDrop = false;
      setBadge(ui.connState, 'Connected', 'on');
      ui.formStatus.textContent = 'Connected to ' + state.target + '.';
      return;
    }
    setBadge(ui.connState, 'Not connected', 'off');
    // Disconnect closes the host connection too: that is no news.
    if (state.closing) return;
    if (state.expectDrop) {
      // The old connection of a reconnect: the new one is on its way.
      state.expectDrop = false;
      setBadge(ui.connState, 'Connecting', 'busy');
      return;
    }
    const why = state.lastReport;
    state.lastReport = null;
    if (state.connecting) {
      state.connecting = false;
      showError('Could not connect to ' + state.target + ': ' +
        (why || 'the host refused, did not answer or is unknown.'));
      ui.formStatus.textContent = 'Not connected: the connection to ' + state.target + ' failed.';
    } else if (was) {
      if (why) showError('The connection to ' + state.target + ' ended: ' + why);
      else showBanner('The host closed the connection.', 'notice');
      ui.formStatus.textContent = 'Disconnected: ' + state.target + ' closed the connection.';
    }
  }

  // The block terminal's status line (keyboard lock, wait, insert).
  function setStatusLine(text) {
    if (text === null || !state.blockMode) {
      ui.oia.hidden = true;
      ui.oiaText.textContent = '';
      ui.oia.removeAttribute('data-locked');
      return;
    }
    ui.oia.hidden = false;
    const shown = text.replace(/\s+$/, '');
    ui.oiaText.textContent = shown;
    // "X SYSTEM", "X WAIT" and the like: the keyboard is locked.
    ui.oia.dataset.locked = /^X\b/.test(shown.trim()) ? '1' : '0';
  }

  function setTitle(text) {
    state.title = text.trim();
    ui.title.textContent = state.title || 'Terminal console';
    document.title = state.title ? state.title + ' - Terminal console' : 'Terminal console';
  }

  // ---------------------------------------------------------------- screen

  // Cell words: low = the engine's character and attribute word (attribute
  // class in bits 20-23: 1 bold, 2 underline, 4 blink, 8 reverse; colour
  // indexes in 24-27 and 28-31, 0xff = default colours; bit 16 shows as a
  // space); high = the Unicode character in bits 0-15. The indexes count
  // in the palette black, blue, green, cyan, red, magenta, brown, white and
  // their bright forms (8-15); block terminals use the same first sixteen.
  const screen = {
    rows: 0,
    cols: 0,
    low: new Uint32Array(0),
    high: new Uint32Array(0),
    cursor: { row: 0, col: 0, visible: false },
    dirty: new Set(),
    rowEls: [],
    frame: 0,

    // A new session starts from an empty screen without a cursor.
    reset() {
      for (const el of this.rowEls) el.remove();
      this.rowEls = [];
      this.rows = 0;
      this.cols = 0;
      this.low = new Uint32Array(0);
      this.high = new Uint32Array(0);
      this.cursor = { row: 0, col: 0, visible: false };
      this.dirty.clear();
      ui.screen.dataset.rows = '0';
      ui.screen.dataset.cols = '0';
    },

    setSize(rows, cols) {
      if (rows <= 0 || cols <= 0) return;
      const low = new Uint32Array(rows * cols), high = new Uint32Array(rows * cols);
      low.fill(0xff000000);
      for (let r = 0; r < Math.min(rows, this.rows); r++) {
        for (let c = 0; c < Math.min(cols, this.cols); c++) {
          low[r * cols + c] = this.low[r * this.cols + c];
          high[r * cols + c] = this.high[r * this.cols + c];
        }
      }
      this.rows = rows;
      this.cols = cols;
      this.low = low;
      this.high = high;
      ui.screen.dataset.rows = String(rows);
      ui.screen.dataset.cols = String(cols);
      while (this.rowEls.length > rows) this.rowEls.pop().remove();
      while (this.rowEls.length < rows) {
        const el = document.createElement('div');
        el.className = 'row';
        ui.screen.appendChild(el);
        this.rowEls.push(el);
      }
      for (let r = 0; r < rows; r++) this.dirty.add(r);
      this.schedule();
    },

    region(bounds, payload) {
      const [left, bottom, right, top] = bounds.split(':').map((v) => parseInt(v, 10));
      if ([left, bottom, right, top].some((v) => !Number.isInteger(v) || v < 0)) return;
      const width = right - left + 1, height = bottom - top + 1;
      if (width <= 0 || height <= 0 || payload.length < width * height * 8) return;
      // A status line below the screen widens the model.
      if (bottom >= this.rows || right >= this.cols) {
        this.setSize(Math.max(this.rows, bottom + 1), Math.max(this.cols, right + 1));
      }
      const view = new DataView(payload.buffer, payload.byteOffset, payload.byteLength);
      let p = 0;
      for (let r = top; r <= bottom; r++) {
        for (let c = left; c <= right; c++, p += 8) {
          const i = r * this.cols + c;
          this.low[i] = view.getUint32(p, true);
          this.high[i] = view.getUint32(p + 4, true);
        }
        this.dirty.add(r);
      }
      this.schedule();
    },

    setCursor(row, col, visible) {
      const old = this.cursor.row;
      this.cursor = { row, col, visible };
      if (state.blockMode) ui.oiaPos.textContent = String(row + 1).padStart(3, '0') + '/' + String(col + 1).padStart(3, '0');
      this.dirty.add(old);
      this.dirty.add(row);
      this.schedule();
    },

    schedule() {
      if (this.frame) return;
      this.frame = requestAnimationFrame(() => {
        this.frame = 0;
        for (const r of this.dirty) if (r >= 0 && r < this.rows) this.renderRow(r);
        this.dirty.clear();
      });
    },

    // The empty cell after a double-width character: the engine keeps both
    // words 0 (the high word then carries bit 31 and at most a blank).
    isFiller(i) {
      const u = this.high[i] & 0x7fffffff;
      return !state.blockMode && this.low[i] === 0 && (u === 0 || u === 0x20);
    },

    charOf(i) {
      const low = this.low[i];
      let u = this.high[i] & 0xffff;
      if (low & 0x10000) u = 0x20;
      if (u < 0x20 || (u >= 0x7f && u < 0xa0) || (u >= 0xd800 && u < 0xe000)) return ' ';
      return String.fromCharCode(u);
    },

    classOf(i, isCursor) {
      const low = this.low[i];
      const cls = (low >>> 20) & 0xf;
      const colours = low >>> 24;
      let fg, bg;
      if (colours === 0xff) {
        fg = DEFAULT_FG;
        bg = DEFAULT_BG;
      } else {
        fg = colours & 0xf;
        bg = colours >>> 4;
      }
      const bold = (cls & 1) !== 0;
      // Bold brightens the foreground only.
      if (bold && fg < 8) fg += 8;
      // Reverse video swaps the two colours.
      if (cls & 8) [fg, bg] = [bg, fg];
      // A character cell on the default background shows the screen's own.
      const bgName = !state.blockMode && bg === DEFAULT_BG && !(cls & 8) ? 'bd' : 'b' + bg;
      let name = 'f' + fg + ' ' + bgName;
      if (bold) name += ' bold';
      if (cls & 2) name += ' ul';
      if (cls & 4) name += ' blink';
      if (isCursor) name += ' cursor';
      return name;
    },

    renderRow(r) {
      const el = this.rowEls[r];
      const frag = document.createDocumentFragment();
      let runClass = null, runText = '';
      const flush = () => {
        if (runText) {
          const span = document.createElement('span');
          span.className = runClass;
          span.textContent = runText;
          frag.appendChild(span);
        }
        runText = '';
      };
      for (let c = 0; c < this.cols; c++) {
        const i = r * this.cols + c;
        const isCursor = this.cursor.visible && this.cursor.row === r && this.cursor.col === c;
        const k = this.classOf(i, isCursor);
        if (c + 1 < this.cols && this.isFiller(i + 1)) {
          // A double-width character takes its own cell and the next.
          flush();
          const span = document.createElement('span');
          span.className = k + ' wide';
          span.textContent = this.charOf(i);
          frag.appendChild(span);
          runClass = null;
          c++;
          continue;
        }
        if (k !== runClass) {
          flush();
          runClass = k;
        }
        runText += this.charOf(i);
      }
      flush();
      el.replaceChildren(frag);
    },

    // Character cell size in CSS pixels at the current font size.
    cellSize() {
      const r = ui.cellProbe.getBoundingClientRect();
      return { w: r.width / 10 || 9, h: r.height || 18 };
    },

    // The cell under a point of the page, or null outside the screen.
    cellAt(clientX, clientY) {
      if (!this.rows || !this.rowEls.length) return null;
      const first = this.rowEls[0].getBoundingClientRect();
      const { w, h } = this.cellSize();
      const col = Math.floor((clientX - first.left) / w), row = Math.floor((clientY - first.top) / h);
      if (row < 0 || row >= this.rows || col < 0 || col >= this.cols) return null;
      return { row, col };
    },

    // The rows and columns that fit the room the screen has at this font size.
    fitting() {
      const room = screenRoom();
      const { w, h } = this.cellSize();
      if (!(w > 0 && h > 0)) return null;
      return {
        rows: Math.max(2, Math.min(249, Math.floor(room.height / h))),
        cols: Math.max(10, Math.min(132, Math.floor(room.width / w))),
      };
    },

    // The screen as plain text, one line a row (also what a test reads).
    text() {
      const out = [];
      for (let r = 0; r < this.rows; r++) {
        let line = '';
        for (let c = 0; c < this.cols; c++) {
          const i = r * this.cols + c;
          if (!(c > 0 && this.isFiller(i) && !this.isFiller(i - 1))) line += this.charOf(i);
        }
        out.push(line.replace(/\s+$/, ''));
      }
      return out.join('\n');
    },
  };

  // The block engines' pixel point for a cell: its centre in the session's
  // client area divided by the screen's rows and columns.
  function sessionPoint(cell) {
    const cw = Math.max(1, Math.floor(CLIENT_WIDTH / Math.max(1, screen.cols)));
    const ch = Math.max(1, Math.floor(CLIENT_HEIGHT / Math.max(1, screen.rows)));
    return { x: cell.col * cw + Math.floor(cw / 2), y: cell.row * ch + Math.floor(ch / 2) };
  }

  window.olvConsole = {
    screenText: () => screen.text(),
    sessionPoint: (row, col) => sessionPoint({ row, col }),
    cursor: () => Object.assign({}, screen.cursor),
    // A row's cell words as hex (low, high), for tests and bug reports.
    cellWords: (row) => Array.from({ length: screen.cols }, (_, c) => {
      const i = row * screen.cols + c;
      return screen.low[i].toString(16) + ':' + screen.high[i].toString(16);
    }),
  };

  // ---------------------------------------------------------------- size

  // Room for the screen: the width of its column and the height down to the
  // window's bottom, less what sits below the screen.
  function screenRoom() {
    const box = ui.screen.getBoundingClientRect();
    const column = ui.terminal.getBoundingClientRect();
    const frame = 2 * (6 + 2);   // padding and border of the screen
    const below = 90 + (ui.oia.hidden ? 0 : 28);
    return {
      width: Math.max(100, column.width - frame - 4),
      height: Math.max(100, window.innerHeight - Math.max(0, box.top) - frame - below),
    };
  }

  // The font size follows the window unless the size control fixes it.
  function applyFontSize() {
    const chosen = ui.fontSize.value;
    let px = 15;
    if (chosen !== 'auto') {
      px = Number(chosen) || 15;
    } else if (screen.rows > 0 && screen.cols > 0) {
      // Width per character and height per row of a 100 px font.
      ui.screen.parentElement.style.setProperty('--cell-font', '100px');
      const { w, h } = screen.cellSize();
      const room = screenRoom();
      const fitW = room.width / (screen.cols * (w / 100)), fitH = room.height / (screen.rows * (h / 100));
      px = Math.max(8, Math.min(48, Math.floor(Math.min(fitW, fitH) * 10) / 10));
    }
    ui.screen.parentElement.style.setProperty('--cell-font', px + 'px');
  }

  let resizeTimer = 0;
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(applyFontSize, 60);
  });
  ui.fontSize.addEventListener('change', () => {
    saveForm();
    applyFontSize();
    if (state.ws) ui.kbd.focus();
  });

  // ---------------------------------------------------------------- keys

  function sendKeyCode(code) {
    if (!send(OLV.keyMessage(code))) return false;
    return true;
  }

  const fkey = (n) => KEY_BASE + K.F1 + n - 1;

  // A keyboard event as the code (or codes) to send, or null for keys the
  // page keeps.
  function keyCodeOf(ev) {
    const ctrl = ev.ctrlKey, shift = ev.shiftKey, alt = ev.altKey;
    const key = ev.key;
    const fm = /^F([0-9]{1,2})$/.exec(key);
    if (fm) {
      const n = Number(fm[1]);
      if (state.blockMode && n <= 12) return KEY_BASE + K.PF1 + (shift ? 12 : 0) + n - 1;
      if (n <= 12) {
        if (ctrl && shift) return KEY_BASE + K.CSF1 + n - 1;
        if (ctrl) return KEY_BASE + K.CF1 + n - 1;
        if (alt) return KEY_BASE + K.AF1 + n - 1;
        if (shift) return KEY_BASE + K.SF1 + n - 1;
        return fkey(n);
      }
      if (n <= 19) return fkey(n);
      if (n <= 24) return KEY_BASE + K.F20 + n - 20;
      return null;
    }
    // The browser's own paste and copy keys stay with the browser.
    if ((shift && key === 'Insert') || (ctrl && shift && /^[cv]$/i.test(key))) return null;
    const plain = (k, c) => KEY_BASE + (ctrl && c ? c : k);
    switch (key) {
    case 'Enter': return state.blockMode && shift ? KEY_BASE + K.NEWLINE : 13;
    case 'Tab': return shift ? KEY_BASE + (state.blockMode ? K.BACKTAB : K.S_TAB) : 9;
    case 'Backspace': return plain(K.BACKSPACE, K.C_BACKSPACE);
    case 'Escape': return state.mode3270 ? KEY_BASE + K.RESET : 27;
    case 'ArrowUp': return plain(K.UP, K.C_UP);
    case 'ArrowDown': return plain(K.DOWN, K.C_DOWN);
    case 'ArrowRight': return plain(K.RIGHT, K.C_RIGHT);
    case 'ArrowLeft': return plain(K.LEFT, K.C_LEFT);
    case 'Home': return plain(K.HOME, K.C_HOME);
    case 'End': return plain(K.END, K.C_END);
    case 'PageUp':
      if (state.blockMode) return state.mode3270 ? plain(K.PGUP, K.C_PGUP) : KEY_BASE + K.ROLL_DOWN;
      // Shift pages the session's scroll-back.
      return shift && !ctrl ? KEY_BASE + K.SCR_PAGE_UP : plain(K.PGUP, K.C_PGUP);
    case 'PageDown':
      if (state.blockMode) return state.mode3270 ? plain(K.PGDN, K.C_PGDN) : KEY_BASE + K.ROLL_UP;
      return shift && !ctrl ? KEY_BASE + K.SCR_PAGE_DOWN : plain(K.PGDN, K.C_PGDN);
    case 'Insert': return plain(K.INS, K.C_INS);
    case 'Delete': return plain(K.DEL, K.C_DEL);
    case 'Pause': return KEY_BASE + (state.blockMode ? K.CLEAR : K.BREAK);
    default: break;
    }
    if (key.length === 0 || [...key].length !== 1) return null;  // Shift, Control, Dead, ...
    const cp = key.codePointAt(0);
    if (ctrl && !alt) {
      // Control combinations give the control characters.
      const up = key.toUpperCase().charCodeAt(0);
      if (up >= 0x40 && up <= 0x5f) return up & 0x1f;
      if (key === ' ' || key === '2') return 0;
      return null;  // leave other browser shortcuts alone
    }
    if (alt && !ctrl) {
      // A character terminal's Meta: Escape, then the character.
      if (!state.blockMode) return [27, cp];
      if (/^[a-z]$/i.test(key)) return KEY_BASE + K.ALT_A + key.toLowerCase().charCodeAt(0) - 97;
      if (/^[1-9]$/.test(key)) return KEY_BASE + K.ALT_1 + Number(key) - 1;
      if (key === '0') return KEY_BASE + K.ALT_0;
    }
    return cp;
  }

  function onKey(ev) {
    if (!state.ws || ev.isComposing || ev.metaKey) return false;
    const code = keyCodeOf(ev);
    if (code === null) return false;
    ev.preventDefault();
    // Typing ends a selection made for copying.
    const sel = window.getSelection();
    if (sel && !sel.isCollapsed && ui.screen.contains(sel.anchorNode)) sel.removeAllRanges();
    for (const c of Array.isArray(code) ? code : [code]) sendKeyCode(c);
    return true;
  }

  ui.kbd.addEventListener('keydown', onKey);

  // Keys typed while the keyboard is elsewhere on the page (after copying,
  // after a click on the page's background) still go to the host.
  document.addEventListener('keydown', (ev) => {
    if (ev.defaultPrevented || !state.ws || document.activeElement === ui.kbd) return;
    const t = ev.target;
    if (t && t.closest && t.closest('input, select, textarea, button, dialog, a, summary')) return;
    // Copy shortcuts leave the selection to the browser.
    if ((ev.ctrlKey || ev.metaKey) && /^[cC]$/.test(ev.key)) return;
    if (['Shift', 'Control', 'Alt', 'Meta', 'CapsLock'].includes(ev.key)) return;
    if (onKey(ev)) ui.kbd.focus();
  });

  // Text that arrives without a key of its own: dead keys, input methods,
  // on-screen keyboards.
  function sendTyped() {
    const text = ui.kbd.value;
    ui.kbd.value = '';
    if (!state.ws) return;
    for (const ch of text.replace(/\r\n|\n/g, '\r')) sendKeyCode(ch.codePointAt(0));
  }

  ui.kbd.addEventListener('input', (ev) => {
    if (!ev.isComposing) sendTyped();
  });
  ui.kbd.addEventListener('compositionend', sendTyped);

  ui.kbd.addEventListener('paste', (ev) => {
    ev.preventDefault();
    if (!state.ws) return;
    const text = (ev.clipboardData && ev.clipboardData.getData('text/plain')) || '';
    for (const ch of text.replace(/\r\n|\n/g, '\r')) sendKeyCode(ch.codePointAt(0));
  });

  ui.kbd.addEventListener('focus', () => ui.screen.classList.add('focused'));
  ui.kbd.addEventListener('blur', () => ui.screen.classList.remove('focused'));

  // A click gives the keyboard to the host; a drag selects text to copy. On
  // a block terminal the click also places the cursor and the drag marks
  // the session's selection, at the cells' centres in its own pixels.
  let pressed = null;
  ui.screen.addEventListener('mousedown', (ev) => {
    pressed = ev.button === 0 ? screen.cellAt(ev.clientX, ev.clientY) : null;
  });
  ui.screen.addEventListener('mouseup', (ev) => {
    const sel = window.getSelection();
    const released = ev.button === 0 ? screen.cellAt(ev.clientX, ev.clientY) : null;
    if (state.blockMode && state.ws && pressed) {
      const p = sessionPoint(pressed);
      send(OLV.encode(MSG.CURSOR_MOVE, ['0', String(p.x), String(p.y)]));
      if (released && (released.row !== pressed.row || released.col !== pressed.col)) {
        const q = sessionPoint(released);
        send(OLV.encode(MSG.POINTER_SELECT, ['0', String(q.x), String(q.y)]));
      }
    }
    pressed = null;
    if (!sel || sel.isCollapsed) ui.kbd.focus();
  });

  // The wheel moves the session's scroll-back view, three lines a notch.
  let wheelRest = 0;
  ui.screen.addEventListener('wheel', (ev) => {
    if (!state.ws || state.blockMode || ev.ctrlKey) return;
    ev.preventDefault();
    const lines = ev.deltaMode === 1 ? ev.deltaY : ev.deltaY / 33;
    wheelRest += lines;
    let n = Math.trunc(wheelRest);
    wheelRest -= n;
    n = Math.max(-30, Math.min(30, n));
    for (; n < 0; n++) sendKeyCode(KEY_BASE + K.SCR_LINE_UP);
    for (; n > 0; n--) sendKeyCode(KEY_BASE + K.SCR_LINE_DOWN);
  }, { passive: false });

  // Copied screen text loses the blanks that pad each row; the keyboard then
  // goes back to the screen.
  document.addEventListener('copy', (ev) => {
    const sel = window.getSelection();
    if (!sel || sel.isCollapsed || !ui.screen.contains(sel.anchorNode)) return;
    const text = sel.toString().split('\n').map((l) => l.replace(/[ \u00a0]+$/, '')).join('\n');
    if (ev.clipboardData) {
      ev.clipboardData.setData('text/plain', text);
      ev.preventDefault();
    }
    if (state.ws) setTimeout(() => ui.kbd.focus(), 0);
  });

  function buildKeyButtons() {
    const keys = [];
    if (state.blockMode) {
      for (let n = 1; n <= 24; n++) keys.push(['PF' + n, KEY_BASE + K.PF1 + n - 1]);
      keys.push(['PA1', KEY_BASE + K.PA1], ['PA2', KEY_BASE + K.PA2], ['PA3', KEY_BASE + K.PA3],
        ['Clear', KEY_BASE + K.CLEAR], ['Reset', KEY_BASE + K.RESET], ['Erase EOF', KEY_BASE + K.ERASE_EOF],
        ['Erase input', KEY_BASE + K.ERASE_INPUT], ['Attn', KEY_BASE + K.ATTN], ['SysReq', KEY_BASE + K.SYSREQ]);
      if (!state.mode3270) {
        keys.push(['Field Exit', KEY_BASE + K.FIELD_EXIT], ['Field +', KEY_BASE + K.FIELD_PLUS],
          ['Field -', KEY_BASE + K.FIELD_MINUS], ['Error reset', KEY_BASE + K.ERROR_RESET]);
      }
    } else {
      for (let n = 1; n <= 12; n++) keys.push(['F' + n, fkey(n)]);
      keys.push(['Esc', 27], ['Tab', 9], ['Ctrl-C', 3], ['Ctrl-D', 4], ['Ctrl-Z', 26], ['Break', KEY_BASE + K.BREAK]);
    }
    ui.keys.replaceChildren(...keys.map(([label, code]) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = label;
      b.addEventListener('click', () => {
        sendKeyCode(code);
        ui.kbd.focus();
      });
      return b;
    }));
  }

  // ---------------------------------------------------------------- prompts

  function openPrompt(type, title, text, hidden, fatal) {
    closePrompt();
    state.pendingPrompt = { type };
    ui.prompt.classList.toggle('fatal', !!fatal);
    ui.promptTitle.textContent = title || (type === MSG.YES_NO_REQUEST ? 'Question' : 'Input needed');
    ui.promptText.textContent = text || '';
    const entry = type === MSG.ENTRY_REQUEST;
    ui.promptEntry.hidden = !entry;
    ui.promptInput.value = '';
    ui.promptInput.type = hidden ? 'password' : 'text';
    ui.promptSave.checked = false;
    ui.promptOk.hidden = type === MSG.YES_NO_REQUEST;
    ui.promptCancel.hidden = !entry;
    ui.promptYes.hidden = ui.promptNo.hidden = type !== MSG.YES_NO_REQUEST;
    ui.prompt.showModal();
    // Enter alone never says yes (to an unknown host key, say): No has the focus.
    (entry ? ui.promptInput : type === MSG.YES_NO_REQUEST ? ui.promptNo : ui.promptOk).focus();
  }

  function closePrompt() {
    state.pendingPrompt = null;
    if (ui.prompt.open) ui.prompt.close('');
  }

  ui.promptForm.addEventListener('submit', (ev) => {
    ev.preventDefault();
    const pending = state.pendingPrompt;
    const choice = ev.submitter ? ev.submitter.value : 'ok';
    if (!pending) {
      closePrompt();
      return;
    }
    if (pending.type === MSG.ENTRY_REQUEST) {
      const ok = choice === 'ok';
      const flags = ok ? (ui.promptSave.checked ? 3 : 1) : 0;
      send(OLV.encode(MSG.ENTRY_REPLY, [ok ? ui.promptInput.value : '', String(flags)]));
    } else if (pending.type === MSG.YES_NO_REQUEST) {
      send(OLV.encode(MSG.YES_NO_REPLY, [choice === 'yes' ? '1' : '0']));
    } else {
      send(OLV.encode(MSG.ERROR_ACK, []));
      showError((ui.prompt.classList.contains('fatal') ? 'Fatal error: ' : 'Error: ') +
        (ui.promptText.textContent || 'the session reported an error.'));
    }
    ui.promptInput.value = '';
    closePrompt();
    ui.kbd.focus();
  });

  // Escape closes the dialog: for an entry that is a cancel, for a question
  // a "no", for an error the acknowledgement.
  ui.prompt.addEventListener('cancel', (ev) => {
    ev.preventDefault();
    const pending = state.pendingPrompt;
    if (!pending) return;
    const b = pending.type === MSG.ENTRY_REQUEST ? ui.promptCancel
      : pending.type === MSG.YES_NO_REQUEST ? ui.promptNo : ui.promptOk;
    ui.promptForm.requestSubmit(b);
  });

  window.addEventListener('beforeunload', () => {
    if (state.ws) state.ws.close(1000);
  });

  // Measures the character cell at the screen's font size.
  ui.cellProbe = document.createElement('div');
  ui.cellProbe.className = 'cell-probe';
  ui.cellProbe.setAttribute('aria-hidden', 'true');
  ui.cellProbe.textContent = 'MMMMMMMMMM';
  ui.screen.parentElement.appendChild(ui.cellProbe);

  restoreForm();
  showModeFields();
  buildKeyButtons();
  setFormBusy(false);
  applyFontSize();
  ui.host.focus();
})();
