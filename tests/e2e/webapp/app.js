// The test web application: it says hello to the test server, then runs the actions the test
// hands it over a long poll and posts their results back. Every page of the tests (main
// window, frames, pop-ups, foreign pages) runs this same script; "client" names the page.
(() => {
  'use strict';
  const params = new URLSearchParams(location.search);
  const client = params.get('client') || 'main';
  const token = Math.random().toString(36).slice(2);
  const events = [];
  const opened = [];
  const inputs = [];  // the keys and clicks that reached the document
  let ticks = 0;
  setInterval(() => { ticks += 1; }, 100);
  document.addEventListener('keydown', (e) => inputs.push('key ' + e.key), true);
  document.addEventListener('mousedown', (e) => inputs.push('click ' + e.button), true);

  if (params.get('title')) document.title = params.get('title');
  const heading = document.getElementById('heading');
  if (heading) heading.textContent = (params.get('title') || 'Test page') + ' (' + client + ')';

  const post = (path, body) => fetch(path, {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body),
  });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const errorValue = (e) => (e instanceof Error ? {jsError: e.name + ': ' + e.message} : e);
  const settle = (promise) => promise.then((value) => ({ok: true, value}),
                                           (error) => ({ok: false, error: errorValue(error)}));

  function flagInfo() {
    const d = Object.getOwnPropertyDescriptor(window, 'isDesktopAgent');
    const info = {defined: 'isDesktopAgent' in window, descriptor: null};
    if (!d) return info;
    info.descriptor = {value: d.value, writable: !!d.writable, enumerable: d.enumerable,
                       configurable: d.configurable};
    try { window.isDesktopAgent = false; info.writeThrew = false; } catch (e) { info.writeThrew = true; }
    try { info.deleted = delete window.isDesktopAgent; } catch (e) { info.deleted = false; }
    info.afterWriteAndDelete = window.isDesktopAgent;
    info.inKeys = Object.keys(window).includes('isDesktopAgent');
    return info;
  }

  function probe() {
    return {
      client, token, href: location.href, title: document.title, ua: navigator.userAgent,
      flag: flagInfo(), hasBridge: typeof window.agentBridge === 'object' && window.agentBridge !== null,
      hasFocus: document.hasFocus(), visibility: document.visibilityState,
      cookie: document.cookie, top: window.top === window, ticks,
    };
  }

  const bridge = () => {
    if (!window.agentBridge) throw new Error('no agentBridge in this page');
    return window.agentBridge;
  };

  const actions = {
    probe: async () => probe(),
    invoke: async ({command, args}) => settle(bridge().invoke(command, args)),
    // Runs a test's script with the bridge; binary answers are handed back as byte lists.
    script: async ({code, args}) => {
      const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
      return settle(new AsyncFunction('bridge', 'args', code)(bridge(), args || {}));
    },
    bytes: async ({command, args}) => settle(bridge().invoke(command, args).then((v) =>
      (v instanceof ArrayBuffer ? {arrayBuffer: Array.from(new Uint8Array(v))} : {notBytes: v}))),
    // A call made by hand, to see what the scheme answers to what the bridge never sends.
    raw: async ({command, method, body, contentType}) => {
      try {
        const init = {method};
        if (body !== undefined) init.body = body;
        if (contentType) init.headers = {'Content-Type': contentType};
        const r = await fetch('agent-ipc://localhost/' + encodeURIComponent(command), init);
        return {status: r.status, text: await r.text()};
      } catch (e) {
        return {fetchError: String(e)};
      }
    },
    // Many calls in flight at once: each promise must settle with its own answer.
    burst: async ({calls}) => Promise.all(calls.map(([command, args]) =>
      settle(bridge().invoke(command, args)))),
    listen: async ({event}) => settle(bridge().listen(event, (e) => events.push(e))),
    unlisten: async ({event, id}) => settle(bridge().unlisten(event, id)),
    emit: async ({event, payload}) => settle(bridge().emit(event, payload)),
    emitTo: async ({target, event, payload}) => settle(bridge().emitTo(target, event, payload)),
    events: async () => events.slice(),
    inputs: async () => inputs.slice(),
    title: async ({title}) => { document.title = title; return {title: document.title}; },
    open: async ({url, features}) => {
      const w = window.open(url, '_blank', features);
      opened.push(w);
      return {opened: !!w};
    },
    navigate: async ({url}) => { setTimeout(() => { location.href = url; }, 100); return {}; },
    frame: ({url}) => new Promise((resolve) => {
      const f = document.createElement('iframe');
      f.src = url;
      f.width = 400;
      f.height = 200;
      f.onload = () => resolve({loaded: true});
      document.body.appendChild(f);
    }),
  };

  async function run(job) {
    let result;
    try {
      result = await actions[job.action](job.args || {});
    } catch (e) {
      result = {thrown: String(e && e.message || e)};
    }
    for (let attempt = 0; attempt < 5; attempt++) {
      try { await post('/done', {job: job.job, result}); return; } catch (e) { await sleep(200); }
    }
  }

  async function serve() {
    for (;;) {
      let job;
      try {
        const r = await fetch('/next?client=' + encodeURIComponent(client), {cache: 'no-store'});
        job = await r.json();
      } catch (e) {
        await sleep(200);
        continue;
      }
      if (!job.none) run(job);
    }
  }

  window.addEventListener('load', () => {
    post('/beacon', {client, at: performance.now()}).catch(() => {});
    document.getElementById('status').textContent = 'Running as ' + client;
  });
  post('/hello', probe()).then(serve, serve);
})();
