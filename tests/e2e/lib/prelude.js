// Injected (through SORVEL_TEST_SCRIPT) into every page of both windows by the
// e2e harness. It reports through console lines ("@@MARK {...}") and takes
// jobs from the harness's driver over HTTP, so tests drive the real bridge.
(() => {
  'use strict';
  const bridge = window.__SORVEL_BRIDGE__;
  if (!bridge) {
    console.log('@@MARK ' + JSON.stringify({ window: null, name: 'no-bridge', data: location.href }));
    return;
  }
  const label = bridge.meta.windowLabel;
  // Taken at document start, before the front end's router may rewrite the address.
  const startHref = location.href;
  const DRIVER = '__SORVEL_E2E_DRIVER__';
  const page = Math.random().toString(36).slice(2);
  const mark = (name, data) => console.log('@@MARK ' + JSON.stringify({ window: label, page, name, data: data ?? null }));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const text = (error) => (typeof error === 'string' ? error : error && error.message ? error.message : String(error));
  // For tests' own ops: waits until `read()` gives something truthy and
  // resolves to it. The limit only catches a hang, stretched by the harness's
  // slack factor as its own limits are.
  const SLACK = Number('__SORVEL_E2E_SLACK__') || 1;
  const until = async (read, what, ms = 15000) => {
    for (const end = Date.now() + ms * SLACK; ; await sleep(50)) {
      const value = read();
      if (value) return value;
      if (Date.now() > end) {
        const seen = (document.body ? document.body.innerText || '' : '').replace(/\s+/g, ' ').slice(0, 300);
        throw new Error('timed out waiting for ' + what + ' at ' + location.pathname + ' showing: ' + seen);
      }
    }
  };

  const ops = {
    invoke: ({ cmd, args }) => bridge.invoke(cmd, args),
    // Passes a new channel as args[key]; every message is marked "channel".
    invokeWithChannel: ({ cmd, args, key }) => {
      const channel = new bridge.Channel((message) => mark('channel', { cmd, message }));
      return bridge.invoke(cmd, { ...(args || {}), [key]: channel });
    },
    listen: async ({ event }) => {
      await bridge.listen(event, (e) => mark('event', e));
      return true;
    },
    emit: ({ event, payload }) => bridge.emit(event, payload),
    emitTo: ({ target, event, payload }) => bridge.emitTo(target, event, payload),
    meta: () => bridge.meta,
    location: () => location.href,
    title: () => document.title,
    // Once the answer is out: leaving the page earlier can cut it off.
    reload: (_, job) => {
      job.after = () => location.reload();
      return true;
    },
    navigate: ({ url }, job) => {
      job.after = () => {
        location.href = url;
      };
      return true;
    },
    query: ({ selector }) => {
      const node = document.querySelector(selector);
      return node ? node.textContent : null;
    },
    // Adds a <script> with inline text (the policy must refuse it) and reports.
    inlineScript: async ({ code }) => {
      const violations = [];
      const onViolation = (e) => violations.push(e.violatedDirective);
      document.addEventListener('securitypolicyviolation', onViolation);
      window.__e2eInline = false;
      const s = document.createElement('script');
      s.textContent = code || 'window.__e2eInline = true;';
      document.head.appendChild(s);
      // An inline script runs as it is added; the refusal is reported after.
      await until(() => violations.length > 0 || window.__e2eInline, 'the inline script to run or be refused', 5000).catch(() => {});
      document.removeEventListener('securitypolicyviolation', onViolation);
      return { ran: window.__e2eInline === true, violations };
    },
    // Adds an iframe; reports whether it loaded and what it could reach.
    frame: async ({ src, srcdoc }) => {
      const f = document.createElement('iframe');
      if (srcdoc !== undefined) f.srcdoc = srcdoc;
      else f.src = src;
      let loaded = false;
      f.addEventListener('load', () => {
        loaded = true;
      });
      document.body.appendChild(f);
      // A refused frame leaves nothing to wait for: a pause shows it did not load.
      await sleep(700);
      let href = null;
      try {
        href = f.contentWindow.location.href;
      } catch {
        href = 'cross-origin';
      }
      return { loaded, href };
    },
    // Clicks a new link; reports whether the click was left to the web view.
    clickLink: ({ href, target, ctrlKey, shiftKey, button }) => {
      const a = document.createElement('a');
      a.href = href;
      if (target) a.target = target;
      a.textContent = 'link';
      document.body.appendChild(a);
      const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: button || 0, ctrlKey, shiftKey });
      const notCancelled = a.dispatchEvent(event);
      a.remove();
      return { defaultPrevented: !notCancelled };
    },
    // Opens the default microphone for a moment; reports the track and the input labels.
    microphone: async () => {
      try {
        const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        const track = stream.getAudioTracks()[0];
        const devices = await navigator.mediaDevices.enumerateDevices();
        const result = {
          label: track ? track.label : null,
          state: track ? track.readyState : null,
          inputs: devices.filter((d) => d.kind === 'audioinput').map((d) => d.label),
        };
        stream.getTracks().forEach((t) => t.stop());
        return result;
      } catch (error) {
        return { error: `${error.name}: ${error.message}` };
      }
    },
    // Counts pointer presses that reach this page.
    clicks: ({ reset }) => {
      if (!window.__e2eClicks) {
        window.__e2eClicks = { n: 0 };
        window.addEventListener('mousedown', () => window.__e2eClicks.n++, true);
      }
      if (reset) window.__e2eClicks.n = 0;
      return window.__e2eClicks.n;
    },
    // From inside a same-origin frame: is there a bridge, and does a call on the
    // frame's document get any answer?
    frameCall: async () => {
      const f = document.createElement('iframe');
      f.srcdoc = '<p>frame</p>';
      const loaded = new Promise((r) => f.addEventListener('load', r, { once: true }));
      document.body.appendChild(f);
      await loaded;
      const doc = f.contentDocument;
      let answered = false;
      doc.addEventListener('sorvel-ipc-reply', () => {
        answered = true;
      });
      const call = JSON.stringify({ id: 424242, cmd: 'os|platform', args: {} });
      doc.dispatchEvent(new f.contentWindow.CustomEvent('sorvel-ipc-call', { detail: call }));
      // No answer may come: only a pause can show that.
      await sleep(700);
      const result = {
        bridge: typeof f.contentWindow.__SORVEL_IPC__,
        handlers: typeof (f.contentWindow.webkit && f.contentWindow.webkit.messageHandlers),
        answered,
      };
      f.remove();
      return result;
    },
    fetch: async ({ url, init }) => {
      try {
        const r = await fetch(url, init);
        return { ok: r.ok, status: r.status, body: await r.text() };
      } catch (error) {
        return { error: text(error) };
      }
    },
  };
  window.__e2e = { mark, ops, bridge, label, until };

  async function run(job) {
    const op = ops[job.op];
    if (!op) return { id: job.id, ok: false, error: `unknown op ${job.op}` };
    try {
      return { id: job.id, ok: true, value: (await op(job.args || {}, job)) ?? null };
    } catch (error) {
      // A host failure's code and data travel beside its text.
      const coded = error && typeof error === 'object' && typeof error.code === 'string';
      return { id: job.id, ok: false, error: text(error), ...(coded ? { code: error.code, data: error.data ?? null } : {}) };
    }
  }

  async function poll() {
    if (!DRIVER.startsWith('http')) return;
    for (;;) {
      let job = null;
      try {
        const r = await fetch(`${DRIVER}/__e2e__/next?window=${label}&page=${page}`, { cache: 'no-store' });
        if (r.status === 200) job = await r.json();
      } catch {
        await sleep(200);
        continue;
      }
      if (!job) continue;
      // Jobs run side by side: a slow one must not hold up the next.
      run(job).then((result) =>
        fetch(`${DRIVER}/__e2e__/done`, { method: 'POST', body: JSON.stringify(result) })
          .catch(() => {
            // the harness times the job out
          })
          .then(() => job.after?.()),
      );
    }
  }

  const ready = () => {
    mark('ready', { href: location.href, startHref, title: document.title });
    poll();
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready, { once: true });
  else ready();
})();
