// The desk a user sits at, built from scratch for each scenario file: an X server (Xvfb),
// a window manager (openbox, so closing a window is a real WM close request), a system
// tray (trayer), a private D-Bus session bus with a notification recorder, isolated XDG
// folders, and the real app with QtWebEngine's remote-debugging port opened to
// puppeteer-core. Every process started here runs in its own process group, dies with
// this process (parent-death signal), and is killed on teardown whatever happened.
import { spawn, execFile } from 'node:child_process';
import { once } from 'node:events';
import { test } from 'node:test';
import {
  appendFileSync,
  chmodSync,
  createWriteStream,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

export const E2E_DIR = dirname(fileURLToPath(import.meta.url));
export const REPO_DIR = resolve(E2E_DIR, '../..');
export const APP_BINARY = resolve(REPO_DIR, process.env.TALMIRA_BIN ?? 'build/release/src/app/talmira');
export const ARTIFACTS_DIR = resolve(REPO_DIR, process.env.TALMIRA_E2E_ARTIFACTS ?? 'tests/e2e/artifacts');
export const APP_TITLE = 'Тальмира';
export const APP_ID = 'ru.talmira.desktop';

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/**
 * Makes the `scenario(title, body, { timeoutMs })` of a scenario file: one user-visible
 * behaviour as a test. Its end state is photographed with `photograph(label)`; a failure adds
 * FAILED- shots, runs `afterFailure` (so a box left open does not take the next scenario's
 * keyboard) and names the scenario and the folder `artifacts()` that holds its pictures and logs.
 */
export function defineScenario({ photograph, afterFailure = async () => {}, artifacts = () => null }) {
  return (title, body, { timeoutMs = 240000, skip = false } = {}) => {
    test(title, { timeout: timeoutMs, skip }, async () => {
      trace(`--- scenario: ${title}`);
      try {
        await body();
        await photograph(`${title} — end`);
      } catch (error) {
        trace(`FAILED: ${error.message}`);
        await photograph(`FAILED ${title}`).catch(() => {});
        await afterFailure().catch(() => {});
        const where = artifacts() ? `\n    screenshots, logs and notifications: ${artifacts()}` : '';
        throw new Error(`scenario «${title}» failed: ${error.message}${where}`, { cause: error });
      }
    });
  };
}

// Apps that must keep running: a wait ends at once, with the reason, when one of them dies.
const watchedApps = new Set();

// A running account of what was waited for, and how long, beside the screenshots: the first
// place to look when a scenario fails.
let traceFile = null;
export function trace(text) {
  if (traceFile) appendFileSync(traceFile, `${new Date().toISOString()} ${text}\n`);
}

/**
 * Polls `probe` until it returns a truthy value and returns that value. Throws with
 * `what` and the last probe error once `timeoutMs` has passed. Only for waiting for
 * something to happen: nothing here judges how long it took.
 */
export async function waitFor(what, probe, { timeoutMs = 30000, intervalMs = 250 } = {}) {
  const started = Date.now();
  const deadline = started + timeoutMs;
  let lastError;
  for (;;) {
    for (const app of watchedApps) {
      if (app.mustRun && !app.running) {
        const how = app.proc.exitSignal ? `signal ${app.proc.exitSignal}` : `code ${app.proc.exitCode}`;
        const message = `the app ended unexpectedly (${how}) while waiting for ${what}; stderr: ${app.proc.stderr.trim().slice(-2000)}`;
        trace(message);
        throw new Error(message);
      }
    }
    try {
      const value = await probe();
      if (value) {
        trace(`waited ${Date.now() - started} ms for ${what}`);
        return value;
      }
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      const cause = lastError ? ` (last error: ${lastError.message ?? lastError})` : '';
      trace(`GAVE UP after ${Date.now() - started} ms waiting for ${what}${cause}`);
      throw new Error(`gave up waiting for ${what} after ${Math.round(timeoutMs / 1000)} s${cause}`);
    }
    await sleep(intervalMs);
  }
}

/** Runs a command to completion; resolves with its code and output, never rejects on a non-zero exit. */
export function run(cmd, args, { env, timeoutMs = 30000, input } = {}) {
  return new Promise((done, fail) => {
    const child = execFile(
      cmd,
      args,
      { env: env ?? process.env, timeout: timeoutMs, maxBuffer: 64 * 1024 * 1024, encoding: 'utf8' },
      (error, stdout, stderr) => {
        if (error && typeof error.code !== 'number') {
          fail(new Error(`${cmd} ${args.join(' ')}: ${error.message}${stderr ? `\n${stderr}` : ''}`));
          return;
        }
        done({ code: error ? error.code : 0, stdout, stderr });
      },
    );
    if (input !== undefined) child.stdin.end(input);
  });
}

/** Like run, but a non-zero exit is an error. */
export async function runOk(cmd, args, options) {
  const result = await run(cmd, args, options);
  if (result.code !== 0) {
    throw new Error(`${cmd} ${args.join(' ')} exited ${result.code}: ${result.stderr.trim()}`);
  }
  return result.stdout;
}

export function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.unref();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

/** Whether something accepts connections on the loopback `port`. */
export function portListening(port) {
  return new Promise((done) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); done(true); });
    socket.once('error', () => done(false));
  });
}

// ---------------------------------------------------------------------------------------
// Processes

const live = new Set();
const tempRoots = new Set();

function killGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // already gone
  }
}

function killEverything() {
  for (const proc of live) killGroup(proc.pid, 'SIGKILL');
  if (process.env.TALMIRA_E2E_KEEP_TMP) return;
  for (const root of tempRoots) rmSync(root, { recursive: true, force: true });
}
process.on('exit', killEverything);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    killEverything();
    process.exit(128 + ({ SIGHUP: 1, SIGINT: 2, SIGTERM: 15 })[signal]);
  });
}

/**
 * A child process in its own process group, which receives SIGKILL if this process dies
 * (setpriv --pdeathsig), whose output is kept in memory and copied to a log file.
 */
export class Managed {
  constructor(name, cmd, args, { env, logDir, cwd } = {}) {
    this.name = name;
    this.stdout = '';
    this.stderr = '';
    this.child = spawn('setpriv', ['--pdeathsig', 'KILL', '--', cmd, ...args], {
      env: env ?? process.env,
      cwd,
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.pid = this.child.pid;
    live.add(this);
    const log = logDir ? createWriteStream(join(logDir, `${name}.log`)) : null;
    this.child.stdout.setEncoding('utf8');
    this.child.stderr.setEncoding('utf8');
    this.child.stdout.on('data', (text) => {
      this.stdout += text;
      log?.write(text);
    });
    this.child.stderr.on('data', (text) => {
      this.stderr += text;
      log?.write(text);
    });
    this.exited = new Promise((done) => {
      this.child.on('exit', (code, signal) => {
        this.exitCode = code;
        this.exitSignal = signal;
        done({ code, signal });
      });
      this.child.on('error', (error) => {
        this.spawnError = error;
        this.exitCode = null;
        done({ code: null, signal: null, error });
      });
    });
    // The group may still hold children (QtWebEngineProcess) after the leader exits.
    this.closed = Promise.all([this.exited, once(this.child, 'close').catch(() => {})]).then(() => {
      killGroup(this.pid, 'SIGKILL');
      live.delete(this);
      log?.end();
    });
  }

  get running() {
    return this.exitCode === undefined;
  }

  /** Resolves with the first line of stdout (for --print-address, -displayfd, "ready"). */
  async firstLine(what, timeoutMs = 20000) {
    return waitFor(
      `${this.name} to print ${what}`,
      () => {
        if (!this.running && !this.stdout.includes('\n')) {
          throw new Error(`${this.name} exited (${this.exitCode ?? this.exitSignal}): ${this.stderr.trim()}`);
        }
        const newline = this.stdout.indexOf('\n');
        return newline >= 0 ? this.stdout.slice(0, newline).trim() || false : false;
      },
      { timeoutMs, intervalMs: 50 },
    );
  }

  /** Waits up to `timeoutMs` for the process to end by itself; resolves with its exit. */
  async waitExit(what, timeoutMs) {
    let timer;
    const timeout = new Promise((_, fail) => {
      timer = setTimeout(() => fail(new Error(`${this.name} did not end: ${what} (waited ${timeoutMs / 1000} s)`)), timeoutMs);
    });
    try {
      return await Promise.race([this.exited, timeout]);
    } finally {
      clearTimeout(timer);
    }
  }

  /** SIGTERM to the group, SIGKILL after a grace period; resolves once everything is gone. */
  async stop(graceMs = 3000) {
    if (this.running) {
      killGroup(this.pid, 'SIGTERM');
      const timer = setTimeout(() => killGroup(this.pid, 'SIGKILL'), graceMs);
      await this.exited;
      clearTimeout(timer);
    }
    killGroup(this.pid, 'SIGKILL');
    await Promise.race([this.closed, sleep(graceMs)]);
    live.delete(this);
  }
}

// ---------------------------------------------------------------------------------------
// The desktop

function sessionBusConfig(socketDir) {
  // No service directories: nothing gets activated behind the test's back, and every name
  // that is not owned fails at once instead of timing out.
  return `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${socketDir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;
}

export class Desktop {
  /**
   * Starts Xvfb, openbox, trayer, a private session bus and the notification recorder.
   * `label` names the artifact folder (emptied first, so a run's screenshots are its own).
   */
  static async start(label) {
    const desktop = new Desktop(label);
    try {
      await desktop.#start();
    } catch (error) {
      await desktop.stop();
      throw error;
    }
    return desktop;
  }

  constructor(label) {
    this.label = label;
    this.artifacts = join(ARTIFACTS_DIR, label);
    rmSync(this.artifacts, { recursive: true, force: true });
    mkdirSync(join(this.artifacts, 'logs'), { recursive: true });
    this.root = mkdtempSync(join(tmpdir(), 'talmira-e2e-'));
    tempRoots.add(this.root);
    traceFile = join(this.artifacts, 'steps.log');
    this.processes = [];
    this.mounts = [];
    this.shares = 0;
    this.shots = 0;
  }

  get logDir() {
    return join(this.artifacts, 'logs');
  }

  async #start() {
    const xvfb = this.#spawn('xvfb', 'Xvfb', [
      '-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset',
    ]);
    this.display = `:${await xvfb.firstLine('its display number')}`;
    this.xenv = { ...baseEnv(), DISPLAY: this.display };

    // A Russian user's keyboard: US and Russian layouts, so Cyrillic keys exist in the map
    // from the start (xdotool otherwise remaps a spare key for them, which races with Qt).
    await runOk('setxkbmap', ['-layout', 'us,ru'], { env: this.xenv });

    this.#spawn('openbox', 'openbox', ['--sm-disable'], this.xenv);
    await waitFor('openbox to manage the screen', async () => /openbox/i.test((await run('wmctrl', ['-m'], { env: this.xenv })).stdout));

    this.#spawn('trayer', 'trayer', [
      '--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '200',
      '--height', '28', '--transparent', 'false', '--SetDockType', 'true', '--expand', 'true',
    ], this.xenv);
    this.trayerWindow = await waitFor('trayer to show its panel', () => this.#findTrayer());

    const busDir = join(this.root, 'bus');
    mkdirSync(busDir, { mode: 0o700 });
    const busConfig = join(this.root, 'session-bus.conf');
    writeFileSync(busConfig, sessionBusConfig(busDir));
    const bus = this.#spawn('dbus', 'dbus-daemon', [`--config-file=${busConfig}`, '--nofork', '--print-address=1']);
    this.busAddress = await bus.firstLine('its address');
    this.env = { ...this.xenv, DBUS_SESSION_BUS_ADDRESS: this.busAddress };

    this.notificationsFile = join(this.artifacts, 'notifications.jsonl');
    const recorder = this.#spawn('notification-recorder', process.execPath, [
      join(E2E_DIR, 'notification-recorder.mjs'), '--out', this.notificationsFile,
    ], this.env);
    const ready = await recorder.firstLine('ready');
    if (ready !== 'ready') throw new Error(`notification recorder said ${ready}`);
  }

  #spawn(name, cmd, args, env) {
    const proc = new Managed(name, cmd, args, { env: env ?? baseEnv(), logDir: this.logDir });
    this.processes.push(proc);
    return proc;
  }

  async #findTrayer() {
    const { stdout } = await run('xdotool', ['search', '--class', 'trayer'], { env: this.xenv });
    const ids = stdout.split('\n').filter(Boolean);
    for (const id of ids) {
      const info = await run('xwininfo', ['-id', id], { env: this.xenv });
      if (/Map State: IsViewable/.test(info.stdout)) return id;
    }
    return null;
  }

  /** Runs an X client (xdotool, wmctrl, xwininfo, import, …) on this desktop. */
  x(cmd, args, options = {}) {
    return run(cmd, args, { env: this.env, ...options });
  }

  xOk(cmd, args, options = {}) {
    return runOk(cmd, args, { env: this.env, ...options });
  }

  /** A profile: the XDG folders and HOME of one user of the app, kept across app restarts. */
  makeProfile(name = 'user') {
    const base = join(this.root, name);
    const profile = {
      base,
      home: join(base, 'home'),
      dataHome: join(base, 'home/.local/share'),
      configHome: join(base, 'home/.config'),
      runtimeDir: join(base, 'runtime'),
    };
    mkdirSync(profile.home, { recursive: true });
    mkdirSync(profile.configHome, { recursive: true });
    mkdirSync(profile.runtimeDir, { recursive: true, mode: 0o700 });
    chmodSync(profile.runtimeDir, 0o700);
    profile.dataDir = join(profile.dataHome, APP_ID);
    profile.dbPath = join(profile.dataDir, 'dorvane.sqlite3');
    return profile;
  }

  /** A scratch folder for the backups a scenario creates. */
  scratch(name) {
    const dir = join(this.root, 'scratch', name);
    mkdirSync(dir, { recursive: true });
    return dir;
  }

  // --- what a person sees ---------------------------------------------------------------

  /** Saves a screenshot of the whole X screen; returns its path. */
  async screenshot(name) {
    const file = join(this.artifacts, `${String(++this.shots).padStart(2, '0')}-${slug(name)}.png`);
    await this.xOk('import', ['-window', 'root', file], { timeoutMs: 20000 });
    return file;
  }

  /** Managed top-level windows the WM shows: [{ id, title, wmClass }]. Hidden windows are not listed. */
  async managedWindows() {
    const out = await this.xOk('wmctrl', ['-lx']);
    return out
      .split('\n')
      .filter(Boolean)
      .map((line) => {
        const [id, , wmClass, , ...title] = line.split(/\s+/);
        return { id, wmClass, title: title.join(' ') };
      });
  }

  /** Visible top-level X windows whose title is exactly `title`. */
  async visibleWindowsNamed(title) {
    const { stdout } = await this.x('xdotool', ['search', '--onlyvisible', '--name', `^${escapeRegex(title)}$`]);
    return stdout.split('\n').filter(Boolean);
  }

  /**
   * The icons docked in trayer: [{ id, wmClass, x, y, width, height }] in screen
   * coordinates. Each docked client appears as a window with a WM_CLASS inside the panel.
   */
  async trayIcons() {
    const out = await this.xOk('xwininfo', ['-tree', '-id', this.trayerWindow]);
    const icons = [];
    for (const line of out.split('\n')) {
      // 0x1a00003 "name": ("res_name" "res_class")  22x22+0+0  +1085+3
      const match = /^\s+(0x[0-9a-f]+) (?:"[^"]*"|\(has no name\)): \("([^"]*)" "([^"]*)"\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)/.exec(line);
      if (!match) continue;
      const [, id, resName, resClass, width, height, x, y] = match;
      if (/trayer/i.test(resClass) || /trayer/i.test(resName)) continue;
      icons.push({ id, wmClass: resClass, resName, width: +width, height: +height, x: +x, y: +y });
    }
    return icons;
  }

  async click(x, y, button = 1) {
    // No --sync: it waits for a motion event, and there is none when the pointer is there already.
    await this.xOk('xdotool', ['mousemove', String(x), String(y)]);
    await sleep(200);
    await this.xOk('xdotool', ['click', String(button)]);
  }

  async clickCentre(icon, button = 1) {
    await this.click(icon.x + Math.floor(icon.width / 2), icon.y + Math.floor(icon.height / 2), button);
  }

  async key(...keys) {
    await this.xOk('xdotool', ['key', '--clearmodifiers', ...keys]);
  }

  // --- notifications --------------------------------------------------------------------

  /** Every Notify call the recorder received, oldest first. */
  notifications() {
    if (!existsSync(this.notificationsFile)) return [];
    return readFileSync(this.notificationsFile, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line));
  }

  async waitForNotification(what, predicate, timeoutMs = 30000) {
    return waitFor(`a notification: ${what}`, () => this.notifications().find(predicate), { timeoutMs });
  }

  /**
   * `source` served read-only at a folder of its own where every listing of a folder takes
   * `delayMs`, as on a network share whose every round trip is slow (the benchmark's FUSE file
   * system, slow_listing_fs): a check of it lasts however fast this machine walks a disk.
   * Unmounted when the desk stops.
   */
  async slowShare(source, delayMs) {
    const program = resolve(REPO_DIR, process.env.TALMIRA_SLOW_FS ?? 'build/release/bench/slow_listing_fs');
    if (!existsSync(program)) throw new Error(`the slow share's program is missing: ${program} (build the release preset)`);
    const mount = this.scratch(`share-${++this.shares}`);
    this.mounts.push(mount);
    this.#spawn('slow-share', program, [source, String(delayMs * 1000), mount]);
    const device = (path) => statSync(path).dev;
    await waitFor(`the slow share at ${mount}`, () => device(mount) !== device(dirname(mount)), { timeoutMs: 15000, intervalMs: 50 });
    return mount;
  }

  async stop() {
    // A share first, so that nothing is left mounted in the folder about to go.
    for (const mount of this.mounts.splice(0)) await run('fusermount3', ['-u', '-z', mount]).catch(() => {});
    for (const proc of [...this.processes].reverse()) await proc.stop(2000);
    this.processes = [];
    if (!process.env.TALMIRA_E2E_KEEP_TMP) rmSync(this.root, { recursive: true, force: true });
    tempRoots.delete(this.root);
  }
}

// ---------------------------------------------------------------------------------------
// The app

/** The environment of the test process minus what would lead a desktop app elsewhere. */
function baseEnv() {
  const env = { ...process.env };
  for (const key of [
    'DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'XDG_SESSION_TYPE', 'XDG_CURRENT_DESKTOP',
    'SESSION_MANAGER', 'XAUTHORITY', 'QT_QPA_PLATFORM', 'QT_QPA_PLATFORMTHEME', 'XDG_DATA_HOME',
    'XDG_CONFIG_HOME', 'XDG_RUNTIME_DIR', 'XDG_CACHE_HOME', 'XDG_STATE_HOME',
  ]) {
    delete env[key];
  }
  env.LANG = 'C.UTF-8';
  env.LC_ALL = 'C.UTF-8';
  return env;
}

export class App {
  /**
   * Starts the app binary as a user of `profile` would, on `desktop`. `overrides` may
   * replace environment variables; `expectExit` says the app is meant to end by itself
   * (otherwise its death fails every wait at once); `debugging` opens the page to puppeteer;
   * `args` are handed to the program's command line.
   */
  static async launch(desktop, profile, { name = 'talmira', overrides = {}, debugging = true, expectExit = false, args = [] } = {}) {
    if (!existsSync(APP_BINARY)) {
      throw new Error(`the app binary is missing: ${APP_BINARY} (build it, or set TALMIRA_BIN)`);
    }
    const port = await freePort();
    const env = {
      ...desktop.env,
      HOME: profile.home,
      XDG_DATA_HOME: profile.dataHome,
      XDG_CONFIG_HOME: profile.configHome,
      XDG_CACHE_HOME: join(profile.home, '.cache'),
      XDG_RUNTIME_DIR: profile.runtimeDir,
      QT_QPA_PLATFORM: 'xcb',
      ...(debugging ? { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` } : {}),
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--no-sandbox --disable-gpu',
      ...overrides,
    };
    const app = new App(desktop, profile, port, new Managed(name, APP_BINARY, args, { env, logDir: desktop.logDir, cwd: profile.home }));
    app.env = env;
    app.mustRun = !expectExit;
    watchedApps.add(app);
    app.proc.closed.then(() => watchedApps.delete(app));
    desktop.processes.push(app.proc);
    app.startedAt = Date.now();
    return app;
  }

  constructor(desktop, profile, port, proc) {
    this.desktop = desktop;
    this.profile = profile;
    this.port = port;
    this.proc = proc;
    this.browser = null;
    this.page = null;
  }

  get running() {
    return this.proc.running;
  }

  /** Connects puppeteer-core to the app's page over the remote-debugging port. */
  async connect({ timeoutMs = 60000, bridge = true } = {}) {
    const browserURL = `http://127.0.0.1:${this.port}`;
    this.browser = await waitFor(
      'the app to open its remote-debugging port',
      async () => {
        if (!this.running) {
          throw new Error(`the app exited (${this.proc.exitCode ?? this.proc.exitSignal}) before its page could be reached: ${this.proc.stderr.trim()}`);
        }
        return puppeteer.connect({ browserURL, defaultViewport: null, protocolTimeout: 120000 });
      },
      { timeoutMs, intervalMs: 500 },
    );
    this.page = await waitFor(
      'the app page to appear',
      async () => {
        const pages = await this.browser.pages();
        return pages.find((page) => !page.url().startsWith('devtools:')) ?? null;
      },
      { timeoutMs, intervalMs: 500 },
    );
    await waitFor(
      bridge ? 'the page to load with its native bridge' : 'the page to load',
      () => this.page.evaluate((needBridge) => document.readyState === 'complete' && (!needBridge || !!window.__TALMIRA__), bridge),
      { timeoutMs },
    );
    return this.page;
  }

  /**
   * Launches the binary once more as the same user (same folders, same bus, same display),
   * as a user double-clicking it again would. Returns the second process.
   */
  launchAgain(name = 'talmira-second', args = []) {
    const env = { ...this.env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${this.port + 1}` };
    const proc = new Managed(name, APP_BINARY, args, { env, logDir: this.desktop.logDir, cwd: this.profile.home });
    this.desktop.processes.push(proc);
    return proc;
  }

  /**
   * The X id (a number) of the main window: the WM-managed window titled like the app that
   * is not transient for another (the confirmation box has the same title). Qt keeps the
   * same X window across hide and show, but each window process has one of its own: once the
   * one found has gone with its process, the next shown is looked for.
   */
  async mainWindowId() {
    if (this.mainId && (await this.windowExists(this.mainId))) return this.mainId;
    this.mainId = null;
    this.mainId = await waitFor('the main window to appear', () => this.findMainWindow());
    return this.mainId;
  }

  /** The main window among the shown windows, or null. */
  async findMainWindow() {
    for (const w of await this.desktop.managedWindows()) {
      if (w.title !== APP_TITLE) continue;
      const props = await this.desktop.xOk('xprop', ['-id', w.id, 'WM_TRANSIENT_FOR', 'WM_CLASS']);
      if (/WM_TRANSIENT_FOR\(WINDOW\)/.test(props)) continue;
      this.wmClass = /WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"/.exec(props)?.slice(1) ?? [];
      return parseInt(w.id, 16);
    }
    return null;
  }

  async windowExists(id) {
    return (await this.desktop.x('xwininfo', ['-id', String(id)])).code === 0;
  }

  /** The main window's X id while it is shown (mapped and viewable), else null. */
  async visibleMainWindow() {
    if (!this.mainId || !(await this.windowExists(this.mainId))) this.mainId = await this.findMainWindow();
    if (!this.mainId) return null;
    const info = await this.desktop.x('xwininfo', ['-id', String(this.mainId)]);
    return /Map State: IsViewable/.test(info.stdout) ? this.mainId : null;
  }

  /** WM-managed windows of the app other than the main window (its dialogs): [{ id, title }]. */
  async dialogs() {
    const main = await this.mainWindowId();
    return (await this.desktop.managedWindows()).filter(
      (w) => parseInt(w.id, 16) !== main && w.wmClass === this.wmClass.join('.'),
    );
  }

  /**
   * Override-redirect windows of the app on screen: its popup menus (and tooltips), which
   * the window manager does not manage. [{ id, width, height }]
   */
  async popups() {
    await this.mainWindowId();
    const { stdout } = await this.desktop.x('xdotool', ['search', '--onlyvisible', '--maxdepth', '1', '--name', '']);
    const found = [];
    for (const id of stdout.split('\n').filter(Boolean)) {
      const info = await this.desktop.x('xwininfo', ['-id', id]);
      if (!/Override Redirect State: yes/.test(info.stdout)) continue;
      const props = await this.desktop.x('xprop', ['-id', id, 'WM_CLASS']);
      const wmClass = /WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"/.exec(props.stdout)?.slice(1);
      if (!wmClass || wmClass.join() !== this.wmClass.join()) continue;
      found.push({
        id: Number(id),
        width: Number(/Width: (\d+)/.exec(info.stdout)?.[1]),
        height: Number(/Height: (\d+)/.exec(info.stdout)?.[1]),
      });
    }
    return found;
  }

  /** The page as a PNG next to the screen shots; skipped (with a note) when it cannot be taken. */
  async pageScreenshot(name) {
    if (!this.page) return null;
    const file = join(this.desktop.artifacts, `${String(++this.desktop.shots).padStart(2, '0')}-${slug(name)}-page.png`);
    try {
      await withTimeout(this.page.screenshot({ path: file }), 15000, 'page screenshot');
      return file;
    } catch (error) {
      writeFileSync(`${file}.txt`, `no page screenshot: ${error.message}\n`);
      return null;
    }
  }

  async disconnect() {
    const browser = this.browser;
    this.browser = null;
    this.page = null;
    if (browser) await withTimeout(browser.disconnect(), 5000, 'puppeteer disconnect').catch(() => {});
  }

  /** From now on the app may end (a scenario is about to make it quit). */
  mayExit() {
    this.mustRun = false;
  }

  async stop() {
    this.mustRun = false;
    await this.disconnect();
    await this.proc.stop(3000);
  }
}

// ---------------------------------------------------------------------------------------
// helpers

export async function withTimeout(promise, ms, what) {
  let timer;
  try {
    return await Promise.race([
      promise,
      new Promise((_, fail) => {
        timer = setTimeout(() => fail(new Error(`${what} did not finish in ${ms / 1000} s`)), ms);
      }),
    ]);
  } finally {
    clearTimeout(timer);
  }
}

export function slug(text) {
  return String(text)
    .toLowerCase()
    .replace(/[^a-z0-9а-яё]+/gi, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 60);
}

function escapeRegex(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/**
 * Every live process under `root`, itself included, parents before children:
 * [{ pid, ppid, type }], where `type` is the web engine's process type (zygote, renderer,
 * gpu-process, utility) or null for a process that is not one of the engine's.
 */
export function processTree(root) {
  const children = new Map();
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    // The name is in parentheses and may hold spaces; the parent's pid follows the state.
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    parents.set(Number(entry), ppid);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const found = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    if (!parents.has(pid)) continue;
    found.push({ pid, ppid: parents.get(pid), type: engineProcessType(pid) });
    queue.push(...(children.get(pid) ?? []));
  }
  return found;
}

function engineProcessType(pid) {
  try {
    // The engine rewrites its processes' titles into one string: split on spaces too.
    const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
    return args.find((a) => a.startsWith('--type='))?.slice('--type='.length) ?? null;
  } catch {
    return null;
  }
}

/** The pages QtWebEngine's remote-debugging port lists ([] when it does not answer). */
export async function debuggingPages(port) {
  try {
    const response = await fetch(`http://127.0.0.1:${port}/json/list`);
    const targets = await response.json();
    return targets.filter((t) => t.type === 'page');
  } catch {
    return [];
  }
}

/** Reads the app's database with the sqlite3 CLI (the app may hold it open: WAL lets us read). */
export async function sql(dbPath, query, params = []) {
  let text = query;
  // Highest first, so ?1 does not eat the start of ?10.
  for (const [i, value] of [...params.entries()].reverse()) {
    const literal = value === null ? 'NULL' : typeof value === 'number' ? String(value) : `'${String(value).replace(/'/g, "''")}'`;
    text = text.replaceAll(`?${i + 1}`, literal);
  }
  const out = await runOk('sqlite3', ['-bail', '-json', '-cmd', '.timeout 10000', dbPath, text], { timeoutMs: 30000 });
  return out.trim() ? JSON.parse(out) : [];
}

export function nowRfc3339() {
  return new Date().toISOString().replace('Z', '+00:00');
}
