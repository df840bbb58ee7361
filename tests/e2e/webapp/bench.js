// The shell benchmark's page: a load beacon, then, when the server asks for it, sequential
// calls through the agent's bridge or, in the reference program, its custom scheme. The
// page's clock is coarse, so means come from whole runs.
(() => {
  'use strict';
  const post = (path, body) => fetch(path, {method: 'POST', body: JSON.stringify(body)});
  window.addEventListener('load', () => { post('/beacon', {at: performance.now()}); });

  const viaBridge = (name, args) => window.agentBridge.invoke(name, args);
  const viaScheme = async (name) => {
    const r = await fetch('refipc://localhost/' + name, {method: 'POST', body: '{}'});
    return name === 'bytes' ? r.arrayBuffer() : r.json();
  };

  async function measure(cfg) {
    const call = window.agentBridge ? viaBridge : viaScheme;
    const small = () => call('get_telemetry_dir', {});
    const big = () => (window.agentBridge ? call('list_ibt_files', {path: cfg.bigPath})
                                          : call('big', {}));
    for (let i = 0; i < 50; i++) await small();  // warm-up
    let start = performance.now();
    for (let i = 0; i < cfg.calls; i++) await small();
    const smallMean = (performance.now() - start) / cfg.calls;
    let bigLength = JSON.stringify(await big()).length;
    const bigTimes = [];
    for (let i = 0; i < cfg.bigRuns; i++) {
      start = performance.now();
      await big();
      bigTimes.push(performance.now() - start);
    }
    // The reference also answers the agent's listing bytes as they are: same size, same shape.
    const listTimes = [];
    for (let i = 0; !window.agentBridge && i < cfg.bigRuns; i++) {
      start = performance.now();
      await call('listing', {});
      listTimes.push(performance.now() - start);
    }
    // A window query, and a file of the private home read whole (raw bytes both ways).
    const query = () => (window.agentBridge ? call('plugin:window|inner_size', {})
                                            : call('window', {}));
    const readFile = () => (window.agentBridge ? call('plugin:fs|read_file', {path: cfg.filePath})
                                               : call('bytes', {}));
    let queryMean = null, fileLength = null;
    const fileTimes = [];
    if (cfg.queryCalls) {
      for (let i = 0; i < 20; i++) await query();  // warm-up
      start = performance.now();
      for (let i = 0; i < cfg.queryCalls; i++) await query();
      queryMean = (performance.now() - start) / cfg.queryCalls;
    }
    if (cfg.fileRuns) {
      fileLength = (await readFile()).byteLength;
      for (let i = 0; i < cfg.fileRuns; i++) {
        start = performance.now();
        await readFile();
        fileTimes.push(performance.now() - start);
      }
    }
    return {bridge: !!window.agentBridge, smallMean, bigTimes, bigLength, listTimes, queryMean,
            fileTimes, fileLength};
  }

  (async () => {
    const cfg = await (await fetch('/config')).json();
    if (!cfg.calls) return;
    let report;
    try {
      report = await measure(cfg);
    } catch (e) {
      report = {error: String(e && e.message || e)};
    }
    post('/report', report);
  })();
})();
