// Stands in for the native shell inside the page under test. Installed before the page's
// own script runs, like the real bridge. Every call is recorded; each command answers from
// its script (the queue for calls with matching arguments, then its plain queue, then a
// default), and an outcome of { hold: true } keeps the call open until the test settles it.
// Runs in the browser: plain script, no imports.
(() => {
  const config = window.__FAKE_CONFIG__ || {};
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  // { error } rejects with the text; { error, reason } as the shell rejects a command it
  // refused: an Error whose message is the text, with the reason's word.
  const refusalOf = (outcome) =>
    outcome.reason === undefined ? outcome.error : Object.assign(new Error(outcome.error), { reason: outcome.reason });

  const fake = {
    calls: [],
    queues: {},
    matched: [],
    defaults: {},
    held: [],
    listeners: {},
    listenerIds: [],
    unlistened: [],
    confirmTexts: [],
    confirmAnswers: [],
    heldConfirms: [],
    cspViolations: [],

    script(cmd, ...outcomes) {
      (fake.queues[cmd] = fake.queues[cmd] || []).push(...outcomes);
    },
    // Outcomes for those calls of cmd whose arguments hold every key of `args` with an
    // equal value; they go before the plain queue, so that calls a test does not look at
    // cannot take the answers meant for the ones it does.
    scriptWhen(cmd, args, ...outcomes) {
      const key = JSON.stringify(args);
      let entry = fake.matched.find((m) => m.cmd === cmd && JSON.stringify(m.args) === key);
      if (!entry) fake.matched.push((entry = { cmd, args: clone(args), outcomes: [] }));
      entry.outcomes.push(...outcomes);
    },
    setDefault(cmd, outcome) {
      fake.defaults[cmd] = outcome;
    },
    callsOf(cmd) {
      return fake.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
    },
    pending(cmd) {
      return fake.held.filter((call) => call.cmd === cmd && !call.settled).length;
    },
    // Settles the nth still-open call of cmd (the oldest by default).
    settle(cmd, outcome, nth = 0) {
      const open = fake.held.filter((call) => call.cmd === cmd && !call.settled);
      const call = open[nth];
      if (!call) throw new Error(`no open ${cmd} call #${nth}`);
      call.settled = true;
      if ('error' in outcome) call.reject(refusalOf(outcome));
      else call.resolve(clone(outcome.result));
    },
    fire(event, payload) {
      Object.values(fake.listeners[event] || {}).forEach((handler) => handler(payload));
    },
    answerConfirm(answer) {
      const waiting = fake.heldConfirms.shift();
      if (!waiting) throw new Error('no confirmation box is open');
      if (answer === 'fail') waiting.reject(new Error('dialog failed'));
      else waiting.resolve(answer);
    },
  };

  for (const [cmd, outcomes] of Object.entries(config.queues || {})) fake.script(cmd, ...outcomes);
  for (const { cmd, args, outcomes } of config.when || []) fake.scriptWhen(cmd, args, ...outcomes);
  Object.assign(fake.defaults, config.defaults || {});

  const answer = (cmd, args, outcome) =>
    new Promise((resolve, reject) => {
      if (!outcome || outcome.hold) {
        fake.held.push({ cmd, args, resolve, reject, settled: false });
      } else if ('error' in outcome) {
        reject(refusalOf(outcome));
      } else {
        resolve(clone(outcome.result));
      }
    });

  let nextListener = 100;
  window.__TALMIRA__ = {
    invoke(cmd, args) {
      const recorded = clone(args);
      fake.calls.push({ cmd, args: recorded, at: Date.now() });
      const matches = (m) =>
        m.cmd === cmd &&
        m.outcomes.length > 0 &&
        Object.entries(m.args).every(([key, value]) => JSON.stringify((recorded || {})[key]) === JSON.stringify(value));
      const match = fake.matched.find(matches);
      const queue = fake.queues[cmd];
      const outcome = match
        ? match.outcomes.shift()
        : queue && queue.length
          ? queue.shift()
          : fake.defaults[cmd];
      return answer(cmd, recorded, outcome);
    },
    listen(event, handler) {
      const id = ++nextListener;
      (fake.listeners[event] = fake.listeners[event] || {})[id] = handler;
      fake.listenerIds.push({ event, id });
      return Promise.resolve(id);
    },
    unlisten(event, id) {
      fake.unlistened.push({ event, id });
      delete (fake.listeners[event] || {})[id];
      return Promise.resolve();
    },
    emit() {
      return Promise.resolve();
    },
  };

  window.confirm = (text) => {
    fake.confirmTexts.push(text);
    return new Promise((resolve, reject) => {
      if (fake.confirmAnswers.length) resolve(fake.confirmAnswers.shift());
      else fake.heldConfirms.push({ resolve, reject });
    });
  };

  document.addEventListener('securitypolicyviolation', (event) => {
    fake.cspViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });

  window.__fake = fake;
})();
