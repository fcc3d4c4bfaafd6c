#!/usr/bin/env node
// What the app costs in memory with its window shown, after the window has stayed hidden in
// the tray, and once it is shown again (and, first, when started by the sign-in entry's
// argument and never shown): the summed PSS (proportional set size, so a page
// shared between processes counts once) of the app and every process under it — the web
// engine's zygotes, renderers, GPU and utility processes — from /proc/<pid>/smaps_rollup.
// The real program on the end-to-end tests' desk (Xvfb, openbox, trayer, a private session
// bus, isolated XDG folders), without a remote-debugging port, as a user runs it. The
// libraries it maps are read into the page cache first: a page the kernel has cached is
// mapped along with its neighbours at a fault, so a cold cache alone would show less. Never
// run by the tests:
//
//   node bench/window_memory.mjs [path/to/talmira]      (default build/release/src/app/talmira)
//
//   TALMIRA_BENCH_HIDDEN_SECONDS  how long the window stays hidden before the second reading
//                                 (default 70: the app's minute, and time for the web
//                                 engine's processes to end)
//   TALMIRA_BENCH_SETTLE_SECONDS  how long a shown page is left to settle before a reading
//                                 (default 15)
//   TALMIRA_BENCH_VERBOSE=1       each reading's processes, one a line
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
if (process.argv[2]) process.env.TALMIRA_BIN = resolve(process.argv[2]);
process.env.TALMIRA_E2E_ARTIFACTS ??= resolve(repo, 'build/release/artifacts/bench');
const { App, Desktop, processTree, sleep, waitFor } = await import('../tests/e2e/harness.mjs');

const hiddenSeconds = Number(process.env.TALMIRA_BENCH_HIDDEN_SECONDS ?? 70);
const settleSeconds = Number(process.env.TALMIRA_BENCH_SETTLE_SECONDS ?? 15);
const verbose = !!process.env.TALMIRA_BENCH_VERBOSE;

/** The shared libraries `program` loads, as ldd lists them. */
function libraries(program) {
  const out = execFileSync('ldd', [program], { encoding: 'utf8' });
  return [...out.matchAll(/=> (\/\S+)/g)].map((m) => m[1]);
}

/** Reads the program, its window process, the web engine and what they map, so the page cache holds them. */
function warmPageCache(program) {
  const engine = '/usr/lib/qt6/libexec/QtWebEngineProcess';
  const windowProgram = [resolve(dirname(program), 'talmira-window'), resolve(dirname(program), '../libexec/talmira-window')].find(existsSync);
  const dri = '/usr/lib/x86_64-linux-gnu/dri';
  const resources = '/usr/share/qt6/resources';
  const files = new Set([program, ...libraries(program)]);
  if (windowProgram) for (const f of [windowProgram, ...libraries(windowProgram)]) files.add(f);
  if (existsSync(engine)) for (const f of [engine, ...libraries(engine)]) files.add(f);
  if (existsSync(`${dri}/swrast_dri.so`)) for (const f of [`${dri}/swrast_dri.so`, ...libraries(`${dri}/swrast_dri.so`)]) files.add(f);
  if (existsSync(resources)) for (const f of readdirSync(resources)) files.add(`${resources}/${f}`);
  for (const file of files) {
    try {
      readFileSync(file);
    } catch {
      // not a file to read: nothing to warm
    }
  }
}

function pssKiB(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(/^Pss:\s+(\d+) kB/m.exec(text)?.[1] ?? 0);
  } catch {
    return 0; // ended meanwhile
  }
}

function reading(label, pid) {
  const tree = processTree(pid).map((p) => ({ ...p, kib: pssKiB(p.pid) }));
  const total = tree.reduce((sum, p) => sum + p.kib, 0);
  const mib = (kib) => (kib / 1024).toFixed(1);
  console.log(`${label.padEnd(34)} ${mib(total).padStart(7)} MiB  (${tree.length} processes)`);
  if (verbose) {
    for (const p of tree) {
      const what = p.type ?? (p.pid === pid ? 'talmira' : 'talmira-window');
      console.log(`    ${String(p.pid).padStart(8)}  ${mib(p.kib).padStart(7)} MiB  ${what}`);
    }
  }
  return total;
}

const renderers = (pid) => processTree(pid).filter((p) => p.type === 'renderer').length;

warmPageCache(process.env.TALMIRA_BIN ?? resolve(repo, 'build/release/src/app/talmira'));
const desktop = await Desktop.start('window-memory');
let app;
try {
  const profile = desktop.makeProfile('bench');

  // A program that knows no sign-in argument opens its window anyway.
  app = await App.launch(desktop, profile, { debugging: false, args: ['--autostart'] });
  await waitFor('the tray icon', async () => (await desktop.trayIcons()).length > 0, { timeoutMs: 60000 });
  await sleep(settleSeconds * 1000);
  const signIn = reading('started at sign-in', app.proc.pid);
  await app.stop();
  await waitFor('the tray to be empty', async () => (await desktop.trayIcons()).length === 0, { timeoutMs: 15000 });

  app = await App.launch(desktop, profile, { debugging: false });
  const pid = app.proc.pid;
  await waitFor('the window to be shown', () => app.visibleMainWindow(), { timeoutMs: 60000 });
  const windowId = await app.mainWindowId();
  await waitFor('the page\'s renderer', () => renderers(pid) > 0, { timeoutMs: 60000 });
  await sleep(settleSeconds * 1000);
  const shown = reading('window shown', pid);

  // Closed as a user closes it: the window goes to the tray.
  await desktop.xOk('wmctrl', ['-i', '-c', `0x${windowId.toString(16)}`]);
  await waitFor('the window to be hidden', async () => !(await app.visibleMainWindow()), { timeoutMs: 20000 });
  await sleep(hiddenSeconds * 1000);
  const hidden = reading(`hidden for ${hiddenSeconds} s`, pid);

  const [icon] = await waitFor('the tray icon', async () => {
    const icons = await desktop.trayIcons();
    return icons.length ? icons : null;
  });
  const clicked = Date.now();
  await desktop.clickCentre(icon, 1);
  await waitFor('the window to be shown again', () => app.visibleMainWindow(), { timeoutMs: 20000, intervalMs: 20 });
  const windowBack = Date.now() - clicked;
  await waitFor('the page\'s renderer again', () => renderers(pid) > 0, { timeoutMs: 60000, intervalMs: 20 });
  const rendererBack = Date.now() - clicked;
  await sleep(settleSeconds * 1000);
  const again = reading('shown again', pid);

  const mib = (kib) => (kib / 1024).toFixed(1);
  console.log(`summed PSS, MiB: shown ${mib(shown)} / hidden ${mib(hidden)} / shown again ${mib(again)} (started at sign-in ${mib(signIn)})`);
  console.log(`from the tray click: window shown in ${windowBack} ms, the page's renderer running in ${rendererBack} ms`);
} finally {
  await app?.stop();
  await desktop.stop();
}
