// The window as a whole: the list is its one scroll range at every width and length, and the
// header stays; a line above the cards says how the backups stand and leads to each that needs
// attention; a wide window holds two columns; a build that does not update itself says how it
// is updated instead of failing a check; warnings, problems and the accent stay apart.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { Backup } from '../../src/types';
import { accessibilityFaults, artifactsDir, backup, cardButton, coverage, readUpdateButton, useBrowser } from './harness';

const { open } = useBrowser();

beforeAll(async () => {
  await mkdir(artifactsDir, { recursive: true });
});

const NOT_PACKAGED =
  'Эта сборка не обновляется из приложения: обновите её через менеджер пакетов или соберите новую версию из исходного кода.';

/**
 * `count` backups as a long list has them: every verdict, long paths (whose whole text screen
 * readers read from an element laid out absolutely), messages and coverage lines.
 */
function longList(count: number): Backup[] {
  const kinds = ['ok', 'warning', 'ok', 'error', 'pending'] as const;
  return Array.from({ length: count }, (_, i) => {
    const status = kinds[i % kinds.length];
    return backup({
      name: `Бэкап ${i + 1}`,
      path: `\\\\nas-${i + 1}\\backup\\Архив семейных фотографий 2009–2026\\Полные копии с телефонов и камер\\${i + 1}`,
      last_status: status,
      last_check_at: status === 'pending' ? null : '2026-03-10T06:12:41+00:00',
      last_message:
        status === 'ok'
          ? 'Всё в порядке: 18342 файлов, проверено выборочно 1000'
          : status === 'warning'
            ? 'самый свежий файл в бэкапе от 01.03.2026 — дольше ожидаемого периода в 2 дня'
            : status === 'error'
              ? '3 файл(ов) изменились без изменения даты — похоже на повреждение данных'
              : null,
    });
  });
}

async function openList(backups: Backup[], viewport: { width: number; height: number }, colorScheme: 'light' | 'dark' = 'light') {
  const opened = await open({
    colorScheme,
    viewport,
    fake: {
      queues: { list_backups: [{ result: backups }] },
      defaults: {
        get_history: { result: [] },
        get_coverage: { result: null },
        remove_backup: { result: null },
      },
      when: backups.map((b) => ({ cmd: 'get_coverage', args: { id: b.id }, outcomes: [{ result: coverage(b, { files: 20_000, fingerprinted: 3000 }) }] })),
    },
  });
  await expect.poll(() => opened.page.locator('.backup-card').count()).toBe(backups.length);
  return opened;
}

/** The document's own scroll range and where the header is: the list alone is to scroll. */
function windowState(page: Page) {
  return page.evaluate(() => {
    const root = document.scrollingElement!;
    return {
      documentTaller: root.scrollHeight > window.innerHeight,
      documentWider: root.scrollWidth > window.innerWidth,
      documentScrolled: root.scrollTop !== 0 || root.scrollLeft !== 0,
      headerTop: document.querySelector('header.app-header')!.getBoundingClientRect().top,
    };
  });
}
const STILL = { documentTaller: false, documentWider: false, documentScrolled: false, headerTop: 0 };

const WINDOWS = [
  { width: 360, height: 640 },
  { width: 800, height: 600 },
  { width: 1280, height: 800 },
];

describe('one scroll range', () => {
  describe.each(WINDOWS)('a window $width × $height', (viewport) => {
    it.each([1, 5, 20])('with %i cards: only the list scrolls, whatever moves within it', async (count) => {
      const backups = longList(count);
      const { page, fake, errors } = await openList(backups, viewport);
      await expect.poll(() => page.locator('.backup-coverage').count()).toBeGreaterThan(0);
      expect(await windowState(page)).toEqual(STILL);

      // A card brought into view, as a link of the summary or the focus does it.
      const last = backups[count - 1];
      await page.locator(`.backup-card[data-backup-id="${last.id}"]`).evaluate((card) => card.scrollIntoView({ block: 'end' }));
      expect(await windowState(page)).toEqual(STILL);
      const visible = await page.locator(`.backup-card[data-backup-id="${last.id}"]`).evaluate((card) => {
        const box = card.getBoundingClientRect();
        return box.bottom <= window.innerHeight + 1 && box.bottom > 0;
      });
      expect(visible).toBe(true);

      // The question before a removal, asked with the keyboard from the last card.
      await cardButton(page, last.name, 'Убрать').focus();
      await page.keyboard.press('Enter');
      await fake.answerConfirm(false);
      expect(await windowState(page)).toEqual(STILL);
      // The list itself scrolls when it is longer than the window.
      const scrolls = await page.locator('main.app-main').evaluate((main) => main.scrollHeight > main.clientHeight);
      if (count === 20) expect(scrolls).toBe(true);
      expect(errors).toEqual([]);
    });
  });
});

/** The summary line: its text, and the names it links to with what screen readers hear of each. */
function readSummary(page: Page) {
  return page.locator('main.app-main > p.list-summary').evaluate((line) => ({
    text: line.querySelector('.list-summary-text')?.textContent ?? null,
    links: [...line.querySelectorAll('button.list-summary-link')].map((b) => b.getAttribute('aria-label') ?? b.textContent ?? ''),
    shown: [...line.querySelectorAll('button.list-summary-link')].map((b) => b.textContent ?? ''),
  }));
}

describe('the line above the cards', () => {
  it('says how many need attention, and each link brings its card into view with the focus', async () => {
    const backups = longList(20);
    const { page } = await openList(backups, { width: 800, height: 600 });
    expect(await readSummary(page)).toEqual({
      text: 'Требуют внимания: 8 из 20',
      links: ['Бэкап 2: Стоит проверить', 'Бэкап 4: Проблема', 'Бэкап 7: Стоит проверить', 'Бэкап 9: Проблема', 'Бэкап 12: Стоит проверить', 'Бэкап 14: Проблема', 'Бэкап 17: Стоит проверить', 'Бэкап 19: Проблема'],
      // The verdict is the dot's colour on the screen.
      shown: ['Бэкап 2', 'Бэкап 4', 'Бэкап 7', 'Бэкап 9', 'Бэкап 12', 'Бэкап 14', 'Бэкап 17', 'Бэкап 19'],
    });
    await page.getByRole('button', { name: 'Бэкап 19: Проблема', exact: true }).click();
    const shown = await page.evaluate(() => {
      const active = document.activeElement!;
      const box = active.getBoundingClientRect();
      const main = document.querySelector('main.app-main')!.getBoundingClientRect();
      return { card: active.querySelector('h2')?.textContent ?? null, inView: box.top >= main.top - 1 && box.top < main.bottom };
    });
    expect(shown).toEqual({ card: 'Бэкап 19', inView: true });
    expect(await windowState(page)).toEqual(STILL);
  });

  it('follows the verdicts as they change', async () => {
    const [first, second] = longList(2).map((b) => ({ ...b, last_status: 'ok' as const, last_check_at: '2026-03-10T06:12:41+00:00' }));
    const { page, fake } = await openList([first, second], { width: 800, height: 600 });
    expect(await readSummary(page)).toEqual({ text: 'Все 2 бэкапа в порядке', links: [], shown: [] });
    await fake.fire('check-failed', { backupId: second.id, message: 'Проверка не удалась — ошибка базы данных: database is locked' });
    await expect.poll(() => readSummary(page)).toEqual({ text: 'Требует внимания: 1 из 2', links: ['Бэкап 2: Проблема'], shown: ['Бэкап 2'] });
  });

  it.each(['light', 'dark'] as const)('screenshots, %s', async (colorScheme) => {
    const backups = longList(5);
    const attention = await openList(backups, { width: 800, height: 600 }, colorScheme);
    await attention.page.mouse.move(400, 590);
    await attention.page.screenshot({ path: join(artifactsDir, `summary-attention-${colorScheme}.png`) });
    expect(await accessibilityFaults(attention.page)).toEqual([]);

    const calm = await openList(
      backups.map((b) => ({ ...b, last_status: 'ok' as const, last_check_at: '2026-03-10T06:12:41+00:00', last_message: 'Всё в порядке: 1200 файлов, проверено выборочно 120' })),
      { width: 800, height: 600 },
      colorScheme,
    );
    expect((await readSummary(calm.page)).text).toBe('Все 5 бэкапов в порядке');
    await calm.page.mouse.move(400, 590);
    await calm.page.screenshot({ path: join(artifactsDir, `summary-ok-${colorScheme}.png`) });
  });
});

describe('a wide window', () => {
  /** The cards' columns: the distinct left edges, and whether the first two share a row. */
  const columns = (page: Page) =>
    page.evaluate(() => {
      const boxes = [...document.querySelectorAll('.backup-card')].map((card) => card.getBoundingClientRect());
      return { lefts: new Set(boxes.map((box) => Math.round(box.left))).size, sideBySide: boxes.length > 1 && boxes[0].top === boxes[1].top };
    });

  it.each([
    { width: 1099, lefts: 1, sideBySide: false },
    { width: 1100, lefts: 2, sideBySide: true },
    { width: 1280, lefts: 2, sideBySide: true },
  ])('at $width px holds $lefts column(s)', async ({ width, lefts, sideBySide }) => {
    const { page } = await openList(longList(5), { width, height: 800 });
    expect(await columns(page)).toEqual({ lefts, sideBySide });
    // The line above lines up with the list.
    const aligned = await page.evaluate(() => {
      const line = document.querySelector('.list-summary')!.getBoundingClientRect();
      const list = document.querySelector('.backup-list')!.getBoundingClientRect();
      return Math.abs(line.left - list.left) < 1 && Math.abs(line.right - list.right) < 1;
    });
    expect(aligned).toBe(true);
  });

  it.each(['light', 'dark'] as const)('two columns at 1280 px, %s', async (colorScheme) => {
    const { page } = await openList(longList(5), { width: 1280, height: 800 }, colorScheme);
    await cardButton(page, 'Бэкап 2', 'История проверок').click();
    await page.locator('.history-empty').waitFor();
    await page.mouse.move(640, 790);
    await page.screenshot({ path: join(artifactsDir, `two-columns-${colorScheme}.png`) });
    expect(await windowState(page)).toEqual(STILL);
  });
});

const CHECK = 'plugin:updater|check';

/** The control in a build that does not update itself: its words and what they are, or null. */
function readUpdatesElsewhere(page: Page) {
  return page.evaluate(() => {
    const control = document.querySelector('header .app-header-actions > .update-control')!;
    const note = control.querySelector(':scope > p.update-elsewhere');
    if (!note) return null;
    const err = getComputedStyle(document.documentElement).getPropertyValue('--err').trim();
    const probe = document.createElement('span');
    probe.style.color = err;
    document.body.append(probe);
    const errColor = getComputedStyle(probe).color;
    probe.remove();
    return {
      text: note.textContent,
      title: note.getAttribute('title'),
      buttons: control.querySelectorAll('button').length,
      red: getComputedStyle(note).color === errColor,
    };
  });
}

describe('the update control of a build that does not update itself', () => {
  const shown = {
    text: 'Обновления — через менеджер пакетов или исходный код',
    title: NOT_PACKAGED,
    buttons: 0,
    red: false,
  };

  it('says so after the check in the background, with nothing to press and nothing failed', async () => {
    const { page, fake } = await open({ fakeClock: true, fake: { queues: { list_backups: [{ result: longList(1) }] } } });
    await page.clock.runFor(500);
    await fake.setDefault(CHECK, { result: { updatesItself: false, message: NOT_PACKAGED } });
    expect(await readUpdateButton(page)).toEqual(['Проверить обновления', 'btn btn-ghost', true, null]);
    await page.clock.runFor(15_000);
    await expect.poll(() => readUpdatesElsewhere(page)).toEqual(shown);
    // The next day's check says the same; nothing turns it into a failure or a button.
    await page.clock.runFor(86_400_000);
    expect(await readUpdatesElsewhere(page)).toEqual(shown);
    expect(await fake.callsOf(CHECK)).toHaveLength(2);
  });

  it('says so after a click before that, where a real failure still says it failed', async () => {
    const { page, fake } = await open({ fake: { queues: { list_backups: [{ result: longList(1) }] } } });
    await page.locator('.backup-card').waitFor();
    await fake.script(CHECK, { error: 'Не удалось проверить обновления: сервер не ответил' });
    await page.locator('.update-control > button').click();
    await expect.poll(() => readUpdateButton(page)).toEqual(['Не удалось проверить', 'btn btn-ghost', true, 'Не удалось проверить обновления: сервер не ответил']);
    await fake.script(CHECK, { result: { updatesItself: false, message: NOT_PACKAGED } });
    await page.locator('.update-control > button').click();
    await expect.poll(() => readUpdatesElsewhere(page)).toEqual(shown);
  });

  it.each(['light', 'dark'] as const)('screenshot, %s', async (colorScheme) => {
    const { page, fake, errors } = await openList(longList(5), { width: 800, height: 600 }, colorScheme);
    await fake.script(CHECK, { result: { updatesItself: false, message: NOT_PACKAGED } });
    await page.locator('.update-control > button').click();
    await page.locator('.update-elsewhere').waitFor();
    await page.mouse.move(400, 590);
    await page.screenshot({ path: join(artifactsDir, `update-elsewhere-${colorScheme}.png`) });
    await page.locator('header.app-header').screenshot({ path: join(artifactsDir, `update-elsewhere-header-${colorScheme}.png`) });
    expect(await accessibilityFaults(page)).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('keeps the header one row high at 800 px', async () => {
    const { page, fake } = await openList(longList(2), { width: 800, height: 600 });
    const before = await page.locator('header.app-header').evaluate((h) => h.getBoundingClientRect().height);
    await fake.script(CHECK, { result: { updatesItself: false, message: NOT_PACKAGED } });
    await page.locator('.update-control > button').click();
    await page.locator('.update-elsewhere').waitFor();
    expect(await page.locator('header.app-header').evaluate((h) => h.getBoundingClientRect().height)).toBe(before);
  });
});

// CIE 1976 colour difference in L*a*b*: about 2 is the least a person notices side by side;
// 30 and more reads as another colour at a glance.
function deltaE(a: number[], b: number[]): number {
  const lab = ([r, g, b]: number[]) => {
    const lin = (c: number) => {
      const v = c / 255;
      return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    };
    const [R, G, B] = [lin(r), lin(g), lin(b)];
    const x = (0.4124 * R + 0.3576 * G + 0.1805 * B) / 0.95047;
    const y = 0.2126 * R + 0.7152 * G + 0.0722 * B;
    const z = (0.0193 * R + 0.1192 * G + 0.9505 * B) / 1.08883;
    const f = (t: number) => (t > 0.008856 ? Math.cbrt(t) : 7.787 * t + 16 / 116);
    return [116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))];
  };
  const [p, q] = [lab(a), lab(b)];
  return Math.hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

function contrast(a: number[], b: number[]): number {
  const lum = (c: number[]) =>
    c
      .map((v) => v / 255)
      .map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
      .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe.each(['light', 'dark'] as const)('the verdicts\u2019 colours, %s', (colorScheme) => {
  it('keep a warning, a problem and the accent apart, each readable where it is shown', async () => {
    const { page } = await openList(longList(5), { width: 800, height: 600 }, colorScheme);
    const tokens = await page.evaluate(() => {
      const rgb = (name: string) => {
        const probe = document.createElement('span');
        probe.style.color = `var(${name})`;
        document.body.append(probe);
        const [r, g, b] = getComputedStyle(probe).color.match(/\d+/g)!.map(Number);
        probe.remove();
        return [r, g, b];
      };
      return Object.fromEntries(['--warn', '--warn-bg', '--err', '--err-bg', '--accent', '--surface', '--bg', '--ok'].map((n) => [n, rgb(n)]));
    });
    const apart = {
      'warning and accent': deltaE(tokens['--warn'], tokens['--accent']),
      'warning and problem': deltaE(tokens['--warn'], tokens['--err']),
      'problem and accent': deltaE(tokens['--err'], tokens['--accent']),
      'warning and all well': deltaE(tokens['--warn'], tokens['--ok']),
    };
    for (const [pair, distance] of Object.entries(apart)) expect(distance, pair).toBeGreaterThanOrEqual(30);
    // Text: the pills on their own backgrounds, the lines on the cards and the page.
    for (const [fg, bg] of [
      ['--warn', '--warn-bg'],
      ['--warn', '--surface'],
      ['--warn', '--bg'],
      ['--err', '--err-bg'],
      ['--err', '--surface'],
      ['--err', '--bg'],
    ] as const) {
      expect(contrast(tokens[fg], tokens[bg]), `${fg} on ${bg}`).toBeGreaterThanOrEqual(4.5);
    }
  });
});
