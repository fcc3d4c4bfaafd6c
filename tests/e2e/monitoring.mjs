// The monitoring a user sets up beside the app, with the real engines: Debian's
// prometheus-node-exporter reading a metrics folder with its textfile collector alone, and
// Prometheus scraping it every second with the shipped alert rules, evaluated every second.
// Both listen on free loopback ports, run as harness processes (own process group, killed if
// this process dies, output in the logs folder) and keep their configuration and storage in
// a temporary folder that teardown removes.
import { existsSync, mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';
import { ARTIFACTS_DIR, Managed, REPO_DIR, freePort, run, trace, waitFor } from './harness.mjs';

export const SHIPPED_RULES = resolve(REPO_DIR, 'packaging/monitoring/talmira.rules.yml');
export const METRICS_FILE = 'talmira.prom';
export const NODE_EXPORTER = process.env.TALMIRA_NODE_EXPORTER ?? 'prometheus-node-exporter';
export const PROMETHEUS = process.env.TALMIRA_PROMETHEUS ?? 'prometheus';
export const PROMTOOL = process.env.TALMIRA_PROMTOOL ?? 'promtool';

// Seconds between scrapes and between rule evaluations.
const INTERVAL_S = 1;

const roots = new Set();
process.on('exit', () => {
  if (process.env.TALMIRA_E2E_KEEP_TMP) return;
  for (const root of roots) rmSync(root, { recursive: true, force: true });
});

/** Fails at once, with what to install, when a program the monitoring needs is missing. */
function requireProgram(name, debianPackage) {
  const found = name.includes('/')
    ? existsSync(name)
    : (process.env.PATH ?? '').split(delimiter).some((dir) => dir && existsSync(join(dir, name)));
  if (!found) throw new Error(`${name} not found: install Debian's ${debianPackage} package (scripts/setup does)`);
}

/**
 * Writes `text` as `dir/name` the way the app does: a temporary file beside it (not ending
 * in .prom, so the collector never reads it half-written), then a rename over the old one.
 */
export function writeMetricsFile(dir, text, name = METRICS_FILE) {
  const temp = join(dir, `.${name}.${process.pid}.tmp`);
  writeFileSync(temp, text);
  renameSync(temp, join(dir, name));
}

/**
 * `promtool check metrics` on `text` (given on standard input): { ok, code, problems, output }.
 * ok is promtool's verdict (exit 0); problems are its complaints, one a line (a lint finding
 * exits 3, a text that does not parse exits 1).
 */
export async function promtoolCheckMetrics(text) {
  requireProgram(PROMTOOL, 'prometheus');
  const { code, stdout, stderr } = await run(PROMTOOL, ['check', 'metrics'], { input: text });
  const output = `${stdout}${stderr}`.trim();
  return {
    ok: code === 0,
    code,
    problems: output ? output.split('\n').map((line) => line.trim()).filter(Boolean) : [],
    output,
  };
}

/**
 * The samples of a text in Prometheus' exposition format: [{ name, labels, value }], label
 * values unescaped, values as numbers. Comments (HELP, TYPE) are left out.
 */
export function parseExposition(text) {
  const samples = [];
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    // A label value may hold '}', never the value or the timestamp after it: the last '}' closes.
    const match = /^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})?\s+(\S+)(?:\s+-?\d+)?$/.exec(line);
    if (!match) throw new Error(`not a sample line: ${line}`);
    const [, name, body = '', value] = match;
    const labels = {};
    for (const [, key, escaped] of body.matchAll(/([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"/g)) {
      labels[key] = escaped.replace(/\\(.)/g, (_, c) => (c === 'n' ? '\n' : c));
    }
    samples.push({ name, labels, value: Number(value) });
  }
  return samples;
}

function labelsMatch(actual, wanted) {
  return Object.entries(wanted).every(([key, value]) => actual?.[key] === value);
}

export class Monitoring {
  /**
   * Starts the exporter on `textfileDir` (default: a new empty folder, `monitoring.textfileDir`)
   * and Prometheus with `rules` (default: the shipped file); resolves once Prometheus has
   * loaded the rules and scraped the exporter. Logs go to `logDir` (a Desktop's, to keep a
   * scenario's logs together), else to the artifacts folder `label`/logs.
   */
  static async start({ textfileDir, rules = SHIPPED_RULES, label = 'monitoring', logDir } = {}) {
    requireProgram(NODE_EXPORTER, 'prometheus-node-exporter');
    requireProgram(PROMETHEUS, 'prometheus');
    const monitoring = new Monitoring({ textfileDir, rules, label, logDir });
    try {
      await monitoring.#start();
    } catch (error) {
      await monitoring.stop();
      throw error;
    }
    return monitoring;
  }

  constructor({ textfileDir, rules, label, logDir }) {
    this.root = mkdtempSync(join(tmpdir(), 'talmira-monitoring-'));
    roots.add(this.root);
    this.textfileDir = textfileDir ?? join(this.root, 'textfile');
    mkdirSync(this.textfileDir, { recursive: true });
    this.rules = rules;
    if (logDir) {
      this.logDir = logDir;
    } else {
      const artifacts = join(ARTIFACTS_DIR, label);
      rmSync(artifacts, { recursive: true, force: true });
      this.logDir = join(artifacts, 'logs');
    }
    mkdirSync(this.logDir, { recursive: true });
    this.processes = [];
  }

  /** The metrics file the exporter reads. */
  get metricsFile() {
    return join(this.textfileDir, METRICS_FILE);
  }

  async #start() {
    const exporterPort = await freePort();
    this.exporterUrl = `http://127.0.0.1:${exporterPort}`;
    this.processes.push(new Managed('node-exporter', NODE_EXPORTER, [
      `--web.listen-address=127.0.0.1:${exporterPort}`,
      '--web.disable-exporter-metrics',
      '--collector.disable-defaults',
      '--collector.textfile',
      `--collector.textfile.directory=${this.textfileDir}`,
    ], { logDir: this.logDir }));
    await this.#until('node_exporter to answer', async () => (await fetch(`${this.exporterUrl}/metrics`)).ok);

    const prometheusPort = await freePort();
    this.prometheusUrl = `http://127.0.0.1:${prometheusPort}`;
    const config = join(this.root, 'prometheus.yml');
    writeFileSync(config, [
      'global:',
      `  scrape_interval: ${INTERVAL_S}s`,
      `  scrape_timeout: ${INTERVAL_S}s`,
      `  evaluation_interval: ${INTERVAL_S}s`,
      'rule_files:',
      `  - ${JSON.stringify(this.rules)}`,
      'scrape_configs:',
      '  - job_name: node',
      '    static_configs:',
      `      - targets: ["127.0.0.1:${exporterPort}"]`,
      '',
    ].join('\n'));
    this.processes.push(new Managed('prometheus', PROMETHEUS, [
      `--config.file=${config}`,
      `--storage.tsdb.path=${join(this.root, 'data')}`,
      `--web.listen-address=127.0.0.1:${prometheusPort}`,
    ], { logDir: this.logDir }));
    await this.#until('Prometheus to be ready', async () => (await fetch(`${this.prometheusUrl}/-/ready`)).ok);
    await this.#until('Prometheus to load the rules', async () => (await this.#groups()).length > 0);
    await this.waitForValue('up{job="node"}', 1);
  }

  /** waitFor that ends at once, with the reason, when the exporter or Prometheus has died. */
  async #until(what, probe, { timeoutMs = 30000 } = {}) {
    const outcome = await waitFor(what, async () => {
      const dead = this.processes.find((proc) => !proc.running);
      if (dead) return { dead };
      const value = await probe();
      return value ? { value } : null;
    }, { timeoutMs, intervalMs: 200 });
    if (outcome.dead) {
      const { name, exitCode, exitSignal, stderr } = outcome.dead;
      throw new Error(`${name} ended (${exitCode ?? exitSignal}) while waiting for ${what}: ${stderr.trim().slice(-2000)}`);
    }
    return outcome.value;
  }

  async #api(path, params = {}) {
    const url = new URL(`/api/v1/${path}`, this.prometheusUrl);
    for (const [key, value] of Object.entries(params)) url.searchParams.set(key, value);
    const response = await fetch(url, { signal: AbortSignal.timeout(10000) });
    const body = await response.json();
    if (body.status !== 'success') throw new Error(`${path}: ${body.errorType}: ${body.error}`);
    return body.data;
  }

  async #groups() {
    return (await this.#api('rules')).groups;
  }

  /** The exporter's /metrics text, as Prometheus reads it. */
  async exporterMetrics() {
    const response = await fetch(`${this.exporterUrl}/metrics`, { signal: AbortSignal.timeout(10000) });
    if (!response.ok) throw new Error(`node_exporter /metrics: HTTP ${response.status}`);
    return response.text();
  }

  /** An instant PromQL query: [{ metric: { labels }, value: number }]. */
  async query(promql) {
    const data = await this.#api('query', { query: promql });
    if (data.resultType === 'scalar') return [{ metric: {}, value: Number(data.result[1]) }];
    if (data.resultType !== 'vector') throw new Error(`${promql}: a ${data.resultType}, not a vector`);
    return data.result.map(({ metric, value }) => ({ metric, value: Number(value[1]) }));
  }

  /**
   * Waits until `promql` returns series and every one has the value `expected` (or
   * `expected(samples)` holds); resolves with the samples.
   */
  async waitForValue(promql, expected, { timeoutMs = 30000 } = {}) {
    const holds = typeof expected === 'function'
      ? expected
      : (samples) => samples.length > 0 && samples.every((sample) => sample.value === expected);
    return this.#until(`${promql} to be ${typeof expected === 'function' ? 'as expected' : expected}`, async () => {
      const samples = await this.query(promql);
      return holds(samples) ? samples : null;
    }, { timeoutMs });
  }

  /** Active alerts (pending and firing): [{ labels, annotations, state, activeAt, value }]. */
  async alerts() {
    return (await this.#api('alerts')).alerts;
  }

  /** Waits for the alert `name` whose labels include `labels` to be in `state`; resolves with it. */
  async waitForAlert(name, { labels = {}, state = 'firing', timeoutMs = 30000 } = {}) {
    return this.#until(`alert ${name} ${JSON.stringify(labels)} to be ${state}`, async () =>
      (await this.alerts()).find((a) => a.labels.alertname === name && labelsMatch(a.labels, labels) && a.state === state),
    { timeoutMs });
  }

  /** Waits until no alert `name` whose labels include `labels` is pending or firing. */
  async waitForAlertGone(name, { labels = {}, timeoutMs = 30000 } = {}) {
    await this.#until(`alert ${name} ${JSON.stringify(labels)} to be gone`, async () =>
      !(await this.alerts()).some((a) => a.labels.alertname === name && labelsMatch(a.labels, labels)),
    { timeoutMs });
  }

  /**
   * Waits until every rule group has been evaluated at a time later than now: whatever a
   * query shows now, the alerts then reflect.
   */
  async waitForEvaluation({ timeoutMs = 30000 } = {}) {
    // A group evaluates at the tick of its interval before it starts, up to one interval
    // earlier: a start one interval after now is a tick after now.
    const after = Date.now() + INTERVAL_S * 1000;
    await this.#until('a rule evaluation after now', async () => {
      const groups = await this.#groups();
      return groups.every((group) => Date.parse(group.lastEvaluation) > after);
    }, { timeoutMs });
  }

  async stop() {
    for (const proc of [...this.processes].reverse()) await proc.stop(3000);
    this.processes = [];
    trace(`monitoring stopped (${this.root})`);
    if (!process.env.TALMIRA_E2E_KEEP_TMP) rmSync(this.root, { recursive: true, force: true });
    roots.delete(this.root);
  }
}
