// The login page: posts the user, password and this browser's device id to
// /login; on success the server has set the "aid" cookie and the console
// opens.
(function () {
    'use strict';
    const KEY = 'olvConsoleDeviceId';

    function deviceId() {
        let id = null;
        try { id = localStorage.getItem(KEY); } catch (e) { /* storage off */ }
        if (!id) {
            const bytes = new Uint8Array(8);
            crypto.getRandomValues(bytes);
            id = 'console-' + Array.from(bytes, b => b.toString(16).padStart(2, '0')).join('');
            try { localStorage.setItem(KEY, id); } catch (e) { /* storage off */ }
        }
        return id;
    }

    const form = document.getElementById('login');
    const message = document.getElementById('message');
    form.addEventListener('submit', async (ev) => {
        ev.preventDefault();
        message.textContent = '';
        const body = {
            username: document.getElementById('username').value,
            password: document.getElementById('password').value,
            deviceId: deviceId(),
        };
        try {
            const r = await fetch('/login', {
                method: 'POST',
                headers: {'Content-Type': 'application/json'},
                body: JSON.stringify(body),
                credentials: 'same-origin',
            });
            const reply = await r.json();
            if (reply.code === 0) {
                location.href = '/';
                return;
            }
            message.textContent = reply.message || ('Login failed (' + reply.code + ')');
        } catch (e) {
            message.textContent = 'The server did not answer: ' + e.message;
        }
    });
}());
