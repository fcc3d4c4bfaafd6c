// Serves the built page, drives Debian's Chromium through playwright-core, and talks to
// the fake shell installed in the page (fake-bridge.js).
import { createServer, type Server } from 'node:http';
import { readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { extname, join, normalize, resolve, sep } from 'node:path';
import type { AddressInfo } from 'node:net';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll } from 'vitest';
import type { Alert, Backup, CheckFiles, CheckProgress, CheckRun, Coverage, FileGroup, HealOutcome, Repair, TestPing } from '../../src/types';
import { progressEvent } from '../unit/progressEvent';

const here = fileURLToPath(new URL('.', import.meta.url));

/** The page under test: the folder CMake built, or the one the test run built itself. */
export const distDir = resolve(process.env.TALMIRA_PAGE_DIST_DIR ?? join(here, '../../dist'));
export const artifactsDir = resolve(process.env.TALMIRA_ARTIFACTS_DIR ?? join(here, '../../test-artifacts'));

// What the shell sends with the embedded page; serving it here proves the page needs no
// inline script and no other origin.
const CSP = "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'";

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

export async function serveDist(): Promise<{ url: string; close: () => Promise<void> }> {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error(`no built page in ${distDir}`);
  const server: Server = createServer(async (req, res) => {
    const path = new URL(req.url ?? '/', 'http://localhost').pathname;
    if (path === '/favicon.ico') {
      // The browser asks for it on its own; the page has none.
      res.writeHead(204).end();
      return;
    }
    const file = normalize(join(distDir, path === '/' ? 'index.html' : decodeURIComponent(path)));
    if (!file.startsWith(distDir + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
        'Content-Security-Policy': CSP,
        'Cache-Control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}

export async function launchBrowser(): Promise<{ browser: Browser; close: () => Promise<void> }> {
  // playwright-core gives every launch a fresh temporary --user-data-dir of its own (and
  // refuses one passed in args), and removes it when the browser closes.
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return { browser, close: () => browser.close() };
}

/** One scripted answer of the fake shell; `hold` leaves the call open for `Fake.settle`. */
// An error with a reason is rejected as the shell rejects a command it refused.
export type Outcome = { result: unknown } | { error: string; reason?: string } | { hold: true };

/** Outcomes for the calls of `cmd` whose arguments hold every key of `args` with an equal value. */
export interface MatchedScript {
  cmd: string;
  args: Record<string, unknown>;
  outcomes: Outcome[];
}

export interface FakeConfig {
  queues?: Record<string, Outcome[]>;
  /** Answered before the plain queue of the same command. */
  when?: MatchedScript[];
  defaults?: Record<string, Outcome>;
}

interface FakeInPage {
  calls: Array<{ cmd: string; args: unknown; at: number }>;
  script(cmd: string, ...outcomes: Outcome[]): void;
  scriptWhen(cmd: string, args: Record<string, unknown>, ...outcomes: Outcome[]): void;
  setDefault(cmd: string, outcome: Outcome): void;
  callsOf(cmd: string): unknown[];
  pending(cmd: string): number;
  settle(cmd: string, outcome: Outcome, nth?: number): void;
  fire(event: string, payload: unknown): void;
  answerConfirm(answer: boolean | 'fail'): void;
  confirmTexts: string[];
  heldConfirms: unknown[];
  listenerIds: Array<{ event: string; id: number }>;
  unlistened: Array<{ event: string; id: number }>;
  cspViolations: string[];
}

declare global {
  interface Window {
    __fake: FakeInPage;
    __FAKE_CONFIG__?: FakeConfig;
  }
}

const fakeBridgeSource = readFile(join(here, 'fake-bridge.js'), 'utf8');

/**
 * Polls from the test's side: the page's own timers may be fake and paused, so waiting
 * inside the page could wait forever.
 */
async function until(check: () => Promise<boolean>, what: string, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((wake) => setTimeout(wake, 20));
  }
}

/** The node side of the fake shell of one page. */
export class Fake {
  constructor(readonly page: Page) {}

  script(cmd: string, ...outcomes: Outcome[]) {
    return this.page.evaluate(([c, o]) => window.__fake.script(c, ...o), [cmd, outcomes] as const);
  }
  scriptWhen(cmd: string, args: Record<string, unknown>, ...outcomes: Outcome[]) {
    return this.page.evaluate(([c, a, o]) => window.__fake.scriptWhen(c, a, ...o), [cmd, args, outcomes] as const);
  }
  setDefault(cmd: string, outcome: Outcome) {
    return this.page.evaluate(([c, o]) => window.__fake.setDefault(c, o), [cmd, outcome] as const);
  }
  callsOf(cmd: string): Promise<unknown[]> {
    return this.page.evaluate((c) => window.__fake.callsOf(c), cmd);
  }
  async settle(cmd: string, outcome: Outcome, nth = 0) {
    await this.waitPending(cmd, nth + 1);
    await this.page.evaluate(([c, o, n]) => window.__fake.settle(c, o, n), [cmd, outcome, nth] as const);
  }
  waitPending(cmd: string, count = 1) {
    return until(() => this.page.evaluate(([c, n]) => window.__fake.pending(c) >= n, [cmd, count] as const), `${count} open ${cmd} call(s)`);
  }
  fire(event: string, payload: unknown = 'any') {
    return this.page.evaluate(([e, p]) => window.__fake.fire(e, p), [event, payload] as const);
  }
  /** Sends one `check-progress` event, as the native side does while a check runs. */
  progress(event: CheckProgress) {
    return this.fire('check-progress', event);
  }
  async answerConfirm(answer: boolean | 'fail') {
    await until(() => this.page.evaluate(() => window.__fake.heldConfirms.length > 0), 'an open confirmation box');
    await this.page.evaluate((a) => window.__fake.answerConfirm(a), answer);
  }
  confirmTexts(): Promise<string[]> {
    return this.page.evaluate(() => window.__fake.confirmTexts);
  }
  cspViolations(): Promise<string[]> {
    return this.page.evaluate(() => window.__fake.cspViolations);
  }
}

export interface OpenOptions {
  fake?: FakeConfig;
  colorScheme?: 'light' | 'dark';
  viewport?: { width: number; height: number };
  /** Installs the fake clock before the page's script runs. */
  fakeClock?: boolean;
  /** The browser's own, a Linux one, unless told: the page writes paths as the system does. */
  userAgent?: string;
}

/**
 * Opens the page in a fresh context: Berlin time (so the dates are known), the window's
 * 800 × 600 size unless told otherwise, and a fake shell answering as scripted.
 */
export async function openPage(
  browser: Browser,
  url: string,
  options: OpenOptions = {},
): Promise<{ page: Page; fake: Fake; context: BrowserContext; errors: string[] }> {
  const context = await browser.newContext({
    timezoneId: 'Europe/Berlin',
    locale: 'ru-RU',
    viewport: options.viewport ?? { width: 800, height: 600 },
    colorScheme: options.colorScheme ?? 'light',
    ...(options.userAgent ? { userAgent: options.userAgent } : {}),
  });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  if (options.fakeClock) {
    // Paused from the start: time moves only when the test says so.
    // Installed a minute early: the installed clock runs until paused, and pausing can
    // only move it forward.
    const start = new Date('2026-03-10T09:00:00Z');
    await page.clock.install({ time: start.getTime() - 60_000 });
    await page.clock.pauseAt(start);
  }
  await page.addInitScript({ content: `window.__FAKE_CONFIG__ = ${JSON.stringify(options.fake ?? {})};` });
  await page.addInitScript({ content: await fakeBridgeSource });
  await page.goto(url);
  return { page, fake: new Fake(page), context, errors };
}

/**
 * One browser and one server for a test file, and a fresh context for every page opened;
 * contexts are closed after each test.
 */
export function useBrowser() {
  let browser: Browser | undefined;
  let url = '';
  const cleanups: Array<() => Promise<void>> = [];
  const contexts: BrowserContext[] = [];
  beforeAll(async () => {
    const server = await serveDist();
    cleanups.push(server.close);
    const launched = await launchBrowser();
    cleanups.push(launched.close);
    browser = launched.browser;
    url = server.url;
  });
  afterEach(async () => {
    await Promise.all(contexts.splice(0).map((context) => context.close()));
  });
  afterAll(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  });
  return {
    async open(options: OpenOptions = {}) {
      const opened = await openPage(browser!, url, options);
      contexts.push(opened.context);
      return opened;
    },
  };
}

/** What a person sees on the screen, reduced to the parts the tests look at. */
export interface Screen {
  loading: boolean;
  error: string | null;
  /** The calm line saying the list waits for a check. */
  busy: string | null;
  empty: boolean;
  headerButtons: string[];
  cards: string[];
  dialog: boolean;
}

export function readScreen(page: Page): Promise<Screen> {
  return page.evaluate(() => {
    const text = (el: Element | null) => (el ? (el.textContent ?? '') : null);
    const main = document.querySelector('main.app-main')!;
    const error = main.querySelector(':scope > p.form-error');
    return {
      loading: main.querySelector(':scope > p.loading')?.textContent === 'Загрузка…',
      // The retry is part of the line; a line without it reads differently on purpose.
      error: error && !error.querySelector(':scope > button.link-button') ? 'no retry button' : text(error),
      busy: text(main.querySelector(':scope > p.list-busy')),
      empty: main.querySelector(':scope > .empty-state') !== null,
      headerButtons: [...document.querySelectorAll('header.app-header .app-header-actions button')].map(
        (b) => b.textContent ?? '',
      ),
      cards: [...main.querySelectorAll('.backup-list > .backup-card h2')].map((h) => h.textContent ?? ''),
      dialog: document.querySelector('.modal-backdrop form.modal') !== null,
    };
  });
}

/**
 * The header's update button: its text, classes, whether it takes clicks, and the reason
 * shown under it, which is also its description for screen readers.
 */
export function readUpdateButton(page: Page): Promise<[string, string, boolean, string | null]> {
  return page.evaluate(() => {
    const control = document.querySelector('header.app-header .app-header-actions > .update-control:first-child')!;
    const button = control.querySelector<HTMLButtonElement>(':scope > button')!;
    const shown = control.querySelector(':scope > p.update-reason');
    const described = button.getAttribute('aria-describedby');
    if (shown && (described === null || document.getElementById(described) !== shown)) throw new Error('reason not tied to the button');
    if (button.hasAttribute('title')) throw new Error('the update button has a tooltip');
    return [button.textContent ?? '', button.className, !button.disabled, shown?.textContent ?? null];
  });
}

export interface CardView {
  classes: string;
  name: string;
  path: string;
  pathTitle: string | null;
  pill: string;
  pillClasses: string;
  message: string | null;
  changedFile: string | null;
  meta: Array<[string, string]>;
  actions: Array<[string, string, boolean]>;
  history: null | { loading: boolean; empty: string | null; rows: Array<[string, string, string]> };
}

/** The card of the backup with that name, read part by part. */
export function readCard(page: Page, name: string): Promise<CardView | null> {
  return page.evaluate((wanted) => {
    const card = [...document.querySelectorAll('.backup-list > .backup-card')].find(
      (c) => c.querySelector('.backup-card-head .backup-card-titles > h2')?.textContent === wanted,
    );
    if (!card) return null;
    const text = (el: Element | null | undefined) => el?.textContent ?? '';
    const pill = card.querySelector(':scope > .backup-card-head > .status-pill')!;
    const path = card.querySelector('.backup-card-titles > .backup-path')!;
    const panel = card.querySelector(':scope > .backup-history');
    return {
      classes: card.className,
      name: wanted,
      // What screen readers read; the shown parts must add up to the same.
      path: text(path.querySelector(':scope > .visually-hidden')) === text(path.querySelector(':scope > .shortened-path-shown'))
        ? text(path.querySelector(':scope > .visually-hidden'))
        : 'shown and read paths differ',
      pathTitle: path.getAttribute('title'),
      pill: text(pill),
      pillClasses: pill.className,
      message: card.querySelector(':scope > p.backup-message')?.textContent ?? null,
      changedFile: card.querySelector(':scope > p.backup-changed-file')?.textContent ?? null,
      meta: [...card.querySelectorAll(':scope > .backup-meta > *')].map(
        (pair) => [text(pair.querySelector('.meta-label')), text(pair.querySelector('.meta-value'))] as [string, string],
      ),
      actions: [...card.querySelectorAll(':scope > .backup-card-actions > button')].map(
        (b) => [b.className, text(b), (b as HTMLButtonElement).disabled] as [string, string, boolean],
      ),
      history: panel
        ? {
            loading: panel.querySelector(':scope > .loading') !== null,
            empty: panel.querySelector(':scope > .history-empty')?.textContent ?? null,
            rows: [...panel.querySelectorAll('.history-list > .history-row')].map(
              (row) =>
                [
                  text(row.querySelector(':scope > .status-pill')),
                  text(row.querySelector('.history-row-body > .history-time')),
                  text(row.querySelector('.history-row-body > .history-message')),
                ] as [string, string, string],
            ),
          }
        : null,
    };
  }, name);
}

export interface RowFilesView {
  /** The row's "Файлы" toggle and its aria-expanded; null when the row offers none. */
  toggle: null | [string, string | null];
  panel: null | {
    loading: boolean;
    error: string | null;
    copy: string | null;
    groups: Array<{ heading: string; paths: string[]; reveal: string[]; more: string | null }>;
  };
}

/** The files part of every history row of the card of the backup with that name. */
export function readRowFiles(page: Page, name: string): Promise<RowFilesView[]> {
  return page.evaluate((wanted) => {
    const card = [...document.querySelectorAll('.backup-list > .backup-card')].find(
      (c) => c.querySelector('.backup-card-titles > h2')?.textContent === wanted,
    );
    const text = (el: Element | null | undefined) => el?.textContent ?? '';
    return [...(card?.querySelectorAll('.backup-history .history-list > .history-row') ?? [])].map((row) => {
      const body = row.querySelector(':scope > .history-row-body')!;
      const toggle = body.querySelector(':scope > button.link-button.history-files-toggle');
      const panel = body.querySelector(':scope > .history-files');
      return {
        toggle: toggle ? ([text(toggle), toggle.getAttribute('aria-expanded')] as [string, string | null]) : null,
        panel: panel
          ? {
              loading: text(panel.querySelector(':scope > p.loading')) === 'Загрузка…',
              error: panel.querySelector(':scope > p.form-error')?.textContent ?? null,
              copy: panel.querySelector(':scope > .history-files-actions > button.link-button.history-files-copy')?.textContent ?? null,
              groups: [...panel.querySelectorAll(':scope > .history-files-group')].map((group) => ({
                heading: text(group.querySelector(':scope > h3.history-files-heading')),
                paths: [...group.querySelectorAll(':scope > ul > li.history-file > .history-file-path')].map((p) => text(p)),
                reveal: [...group.querySelectorAll(':scope > ul > li.history-file > button.link-button.history-file-reveal')].map(
                  (b) => text(b),
                ),
                more: group.querySelector(':scope > p.history-files-more')?.textContent ?? null,
              })),
            }
          : null,
      };
    });
  }, name);
}

/** The error lines of the card of the backup with that name, in their order. */
export function readCardErrors(page: Page, name: string): Promise<string[]> {
  return page.evaluate((wanted) => {
    const card = [...document.querySelectorAll('.backup-list > .backup-card')].find(
      (c) => c.querySelector('.backup-card-titles > h2')?.textContent === wanted,
    );
    return [...(card?.querySelectorAll(':scope > p.form-error') ?? [])].map((p) => p.textContent ?? '');
  }, name);
}

export interface AcceptView {
  /** The kinds of the groups that offer "Принять изменения", and whether it takes clicks. */
  offered: Array<[string, boolean]>;
  accepted: string | null;
  error: string | null;
}

/** "Принять изменения" and what came of it, in the open files of the nth history row; null while they are closed. */
export function readAccept(page: Page, name: string, nth = 0): Promise<AcceptView | null> {
  return page.evaluate(
    ([wanted, index]) => {
      const card = [...document.querySelectorAll('.backup-list > .backup-card')].find(
        (c) => c.querySelector('.backup-card-titles > h2')?.textContent === wanted,
      );
      const row = card?.querySelectorAll('.backup-history .history-list > .history-row')[index];
      const panel = row?.querySelector(':scope > .history-row-body > .history-files');
      if (!panel) return null;
      return {
        offered: [...panel.querySelectorAll(':scope > .history-files-group')].flatMap((group) =>
          [...group.querySelectorAll(':scope > .history-files-accept > button')]
            .filter((button) => button.textContent === 'Принять изменения')
            .map((button) => [group.getAttribute('data-kind') ?? '', !(button as HTMLButtonElement).disabled] as [string, boolean]),
        ),
        accepted: panel.querySelector('.history-files-group > p.history-files-accepted')?.textContent ?? null,
        error: panel.querySelector('.history-files-group > .history-files-accept > p.form-error')?.textContent ?? null,
      };
    },
    [name, nth] as const,
  );
}

/** The "Показать в папке" button beside that relative path. */
export function revealButton(page: Page, path: string) {
  return page
    .locator('.history-file')
    .filter({ has: page.locator('.history-file-path', { hasText: new RegExp(`^${escapeRegExp(path)}$`) }) })
    .getByRole('button', { name: 'Показать в папке', exact: true });
}

export interface ProgressView {
  /** The bar's value and maximum, or 'moving' while it has none; null when there is no bar. */
  bar: 'moving' | [number, number] | null;
  /** What the bar is called for assistive technology. */
  label: string | null;
  text: string;
}

/** The running check shown on the card of the backup with that name; null when none is. */
export function readProgress(page: Page, name: string): Promise<ProgressView | null> {
  return page.evaluate((wanted) => {
    const card = [...document.querySelectorAll('.backup-list > .backup-card')].find(
      (c) => c.querySelector('.backup-card-titles > h2')?.textContent === wanted,
    );
    const block = card?.querySelector(':scope > .check-progress');
    if (!block) return null;
    const bar = block.querySelector<HTMLProgressElement>(':scope > progress');
    return {
      bar: bar === null ? null : bar.matches(':indeterminate') ? 'moving' : ([bar.value, bar.max] as [number, number]),
      label: bar?.getAttribute('aria-label') ?? null,
      text: block.querySelector(':scope > p.check-progress-text')?.textContent ?? '',
    };
  }, name);
}

export interface CoverageView {
  lines: string[];
  /** The button beside the line of files without a fingerprint: classes, text, and whether it waits. */
  beside: [string, string, boolean] | null;
}

/** The coverage lines of the card of the backup with that name; null when it shows none. */
export function readCoverage(page: Page, name: string): Promise<CoverageView | null> {
  return page.evaluate((wanted) => {
    const card = [...document.querySelectorAll('.backup-list > .backup-card')].find(
      (c) => c.querySelector('.backup-card-titles > h2')?.textContent === wanted,
    );
    const block = card?.querySelector(':scope > .backup-coverage');
    if (!block) return null;
    const button = block.querySelector<HTMLButtonElement>(':scope > .backup-coverage-offer > button');
    return {
      lines: [...block.querySelectorAll('.backup-coverage-line')].map((line) => line.textContent ?? ''),
      beside: button ? [button.className, button.textContent ?? '', button.disabled] : null,
    };
  }, name);
}

/**
 * The add or change dialog's path field and what is said about it: the line right under it,
 * whether it is marked invalid, the text that describes it to screen readers, whether it has
 * the focus, and the form's own error line.
 */
export function readPathField(page: Page) {
  return page.locator('form.modal').evaluate((form) => {
    const input = form.querySelector<HTMLInputElement>('input[name="path"]')!;
    const under = input.closest('.field')?.nextElementSibling;
    const described = input.getAttribute('aria-describedby');
    return {
      under: under?.matches('p.field-error') ? under.textContent : null,
      invalid: input.getAttribute('aria-invalid'),
      description: described ? (document.getElementById(described)?.textContent ?? null) : null,
      focused: document.activeElement === input,
      formError: form.querySelector(':scope > p.form-error:not(.field-error)')?.textContent ?? null,
    };
  });
}

/** The note beside the path of the card of the backup with that name; null when it has none. */
export function readPathNote(page: Page, name: string): Promise<string | null> {
  return page.evaluate((wanted) => {
    const card = [...document.querySelectorAll('.backup-list > .backup-card')].find(
      (c) => c.querySelector('.backup-card-titles > h2')?.textContent === wanted,
    );
    return card?.querySelector('.backup-card-titles > .backup-path + .backup-path-note')?.textContent ?? null;
  }, name);
}

/**
 * Button of the card of the backup with that name, by what it shows; screen readers hear it
 * with the backup's name after it.
 */
export function cardButton(page: Page, name: string, label: string) {
  return page
    .locator('.backup-card')
    .filter({ has: page.locator('h2', { hasText: new RegExp(`^${escapeRegExp(name)}$`) }) })
    .getByRole('button', { name: `${label} ${name}`, exact: true });
}

function escapeRegExp(text: string) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// Records as the native side sends them.

let serial = 0;
export function backup(fields: Partial<Backup> & Pick<Backup, 'name'>): Backup {
  serial += 1;
  return {
    id: `00000000-0000-4000-8000-${String(serial).padStart(12, '0')}`,
    path: `D:\\Backups\\${fields.name}`,
    schedule: 'daily',
    created_at: `2026-01-0${(serial % 9) + 1}T10:00:00.123456700+00:00`,
    last_check_at: null,
    last_status: 'pending',
    last_message: null,
    exclude: [],
    ping_url: '',
    ping_failure: null,
    ...fields,
  };
}

export function run(fields: Partial<CheckRun> & Pick<CheckRun, 'id' | 'backup_id'>): CheckRun {
  return {
    started_at: '2026-03-03T08:05:00.000000100+00:00',
    finished_at: '2026-03-03T08:05:04.500000+00:00',
    status: 'ok',
    message: 'Всё на месте: 1200 файлов, 64 проверены заново',
    files_scanned: 1200,
    files_sampled: 64,
    files_changed_unexpectedly: 0,
    files_missing: 0,
    newest_file_at: '2026-03-03T02:00:00+00:00',
    files_unreadable: 0,
    files_moved: 0,
    ...fields,
  };
}

export const progress = progressEvent;

/** A `get_coverage` answer about that backup: every found file fingerprinted unless told. */
export function coverage(of: Backup, fields: Partial<Omit<Coverage, 'backup_id'>> = {}): Coverage {
  return { backup_id: of.id, files: 1200, fingerprinted: 1200, reread_since: null, verification: null, ...fields };
}

type ListedFiles = string[] | { total: number; paths: string[] };

/**
 * A `get_check_files` answer; kinds left out come as empty groups, as the native side sends
 * them (a heal's restored files only when given). Moved files are given as [where it was,
 * where it is] pairs, healed ones as [path, where it came from]; `repairs` go with the
 * changed files, in their order.
 */
export function checkFiles(
  checkId: number,
  groups: Partial<Record<Exclude<FileGroup['kind'], 'moved' | 'healed'>, ListedFiles>> & {
    moved?: Array<[string, string]> | { total: number; pairs: Array<[string, string]> };
    repairs?: Repair[];
    healed?: Array<[string, string]>;
  },
): CheckFiles {
  const kinds = ['changed', 'missing', 'unreadable'] as const;
  const listed = kinds.map((kind): FileGroup => {
    const given = groups[kind] ?? [];
    const group: FileGroup = Array.isArray(given) ? { kind, total: given.length, paths: given } : { kind, ...given };
    return kind === 'changed' && groups.repairs ? { ...group, repairs: groups.repairs } : group;
  });
  const moved = groups.moved ?? [];
  const pairs = Array.isArray(moved) ? moved : moved.pairs;
  const healed = groups.healed;
  return {
    check_id: checkId,
    files: [
      ...listed,
      {
        kind: 'moved',
        total: Array.isArray(moved) ? moved.length : moved.total,
        paths: pairs.map(([, to]) => to),
        from: pairs.map(([from]) => from),
      },
      ...(healed
        ? [{ kind: 'healed' as const, total: healed.length, paths: healed.map(([path]) => path), from: healed.map(([, from]) => from) }]
        : []),
    ],
  };
}

/** The best good copy of a changed file, as `repairs` names it. */
export function copyIn(of: Backup, relPath: string): Repair {
  return { state: 'copy', backup_id: of.id, backup_name: of.name, rel_path: relPath };
}

/** A `heal_files` answer about that backup: nothing restored or failed unless told. */
export function healOutcome(of: Backup, fields: Partial<HealOutcome> = {}): HealOutcome {
  return { backup: of, healed: [], failed: [], stopped: false, entry_id: null, ...fields };
}

/** A `send_test_ping` answer, as the native side sends it. */
export function testPing(delivered: boolean, message: string): TestPing {
  return { delivered, message };
}

let alertSerial = 0;
/** A notification address as `get_settings` lists it and `add_alert` answers with it: ntfy.sh unless told. */
export function alertAddress(fields: Partial<Alert> = {}): Alert {
  alertSerial += 1;
  return { id: alertSerial, service: 'ntfy', host: 'ntfy.sh', level: 'warnings', weekly: false, last_failure: null, ...fields };
}

export interface RepairsView {
  /** Every listed changed file: its path, the line under it, its heal button, its error lines. */
  files: Array<{ path: string; line: string | null; heal: [string, boolean] | null; errors: string[] }>;
  /** The group's aria-busy, its "Восстановить все" and what it says beside and under it. */
  busy: string | null;
  all: [string, boolean] | null;
  notes: string[];
}

/** The changed files of the nth history row's open list, with what can be done about them; null while it is closed. */
export function readRepairs(page: Page, name: string, nth = 0): Promise<RepairsView | null> {
  return page.evaluate(
    ([wanted, index]) => {
      const card = [...document.querySelectorAll('.backup-list > .backup-card')].find(
        (c) => c.querySelector('.backup-card-titles > h2')?.textContent === wanted,
      );
      const row = card?.querySelectorAll('.backup-history .history-list > .history-row')[index];
      const group = row?.querySelector(':scope > .history-row-body > .history-files > .history-files-group[data-kind="changed"]');
      if (!group) return null;
      const text = (el: Element | null | undefined) => el?.textContent ?? '';
      const button = (el: HTMLButtonElement | null) => (el ? ([text(el), el.disabled] as [string, boolean]) : null);
      return {
        files: [...group.querySelectorAll(':scope > ul > li.history-file')].map((li) => {
          const line = li.querySelector(':scope > .history-file-repair');
          return {
            path: text(li.querySelector(':scope > .history-file-path')),
            line: line ? text(line.querySelector(':scope > .history-file-repair-text') ?? line) : null,
            heal: button(li.querySelector<HTMLButtonElement>(':scope > .history-file-repair > button.history-file-heal')),
            errors: [...li.querySelectorAll(':scope > p.form-error.history-file-error')].map((p) => text(p)),
          };
        }),
        busy: group.getAttribute('aria-busy'),
        all: button(
          [...group.querySelectorAll<HTMLButtonElement>(':scope > .history-files-accept > button')].find(
            (b) => b.textContent !== 'Принять изменения',
          ) ?? null,
        ),
        notes: [...group.querySelectorAll(':scope > .history-files-heal-notes > p')].map((p) => text(p)),
      };
    },
    [name, nth] as const,
  );
}

const axeSource = readFile(join(here, '../../node_modules/axe-core/axe.min.js'), 'utf8');

/**
 * axe-core's findings on the page as it stands, serious and critical ones and a heading
 * out of order, each as "rule: element, element". Evaluated over the debugging protocol,
 * which the page's script policy does not cover: the policy itself stays as the shell sends it.
 */
export async function accessibilityFaults(page: Page): Promise<string[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(await axeSource);
  const found = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (context: Document, options: object) => Promise<AxeResults> } }).axe;
    const results = await axe.run(document, { resultTypes: ['violations'] });
    return results.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(' ')) }));
  });
  return found
    .filter((v) => v.impact === 'serious' || v.impact === 'critical' || v.id === 'heading-order')
    .map((v) => `${v.id}: ${v.targets.join(', ')}`);
}

interface AxeResults {
  violations: Array<{ id: string; impact: string | null; nodes: Array<{ target: string[] }> }>;
}
