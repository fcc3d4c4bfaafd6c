// What a user sees and does in the app's page, in the page's own words: cards found by
// the backup's name, buttons by their Russian labels. Clicks and typing go through
// puppeteer's input events (mouse and keyboard), not through element.click() in script.
// Polling is by interval, never by animation frame, so it keeps going while the window
// is hidden in the tray.
import { waitFor } from './harness.mjs';

export const STATUS_LABELS = {
  ok: 'Всё в порядке',
  warning: 'Стоит проверить',
  error: 'Проблема',
  pending: 'Ещё не проверялся',
};

/** The card of the backup called `name` as the page draws it, or null when there is none. */
export function readCard(page, name) {
  return page.evaluate((wanted) => {
    const card = [...document.querySelectorAll('.backup-card')].find(
      (element) => element.querySelector('h2')?.textContent === wanted,
    );
    if (!card) return null;
    const pill = card.querySelector('.backup-card-head .status-pill');
    // The card's actions, and the one offered beside its coverage.
    const buttons = [...card.querySelectorAll('.backup-card-actions button, .backup-coverage button')].map((button) => ({
      text: button.textContent.trim(),
      disabled: button.disabled,
    }));
    const history = card.querySelector('.backup-history');
    const progress = card.querySelector('.check-progress');
    const bar = progress?.querySelector('progress');
    return {
      classes: card.className,
      path: card.querySelector('.backup-path > .visually-hidden')?.textContent ?? null,
      pill: pill?.textContent ?? null,
      pillClasses: pill?.className ?? null,
      message: card.querySelector('.backup-message')?.textContent ?? null,
      changedFile: card.querySelector('.backup-changed-file')?.textContent ?? null,
      meta: [...card.querySelectorAll('.backup-meta .meta-value')].map((value) => value.textContent),
      // How much of the backup has a fingerprint and was read, as the card tells it.
      coverage: [...card.querySelectorAll('.backup-coverage-line')].map((line) => line.textContent),
      buttons,
      // A running check's bar and line; null when none runs.
      progress: progress
        ? {
            text: progress.querySelector('.check-progress-text')?.textContent ?? null,
            value: bar?.hasAttribute('value') ? Number(bar.value) : null,
            max: bar?.hasAttribute('value') ? Number(bar.max) : null,
          }
        : null,
      history: history
        ? {
            loading: !!history.querySelector('.loading'),
            empty: history.querySelector('.history-empty')?.textContent ?? null,
            rows: [...history.querySelectorAll('.history-row')].map((row) => ({
              pill: row.querySelector('.status-pill')?.textContent ?? null,
              time: row.querySelector('.history-time')?.textContent ?? null,
              message: row.querySelector('.history-message')?.textContent ?? null,
              files: [...row.querySelectorAll('.history-files-group')].map((group) => ({
                heading: group.querySelector('.history-files-heading')?.textContent ?? null,
                paths: [...group.querySelectorAll('.history-file-path')].map((path) => path.textContent),
              })),
            })),
          }
        : null,
    };
  }, name);
}

export async function waitForCard(page, name, what, predicate = () => true, timeoutMs = 30000) {
  return waitFor(
    `the card «${name}» ${what}`,
    async () => {
      const card = await readCard(page, name);
      return card && predicate(card) ? card : null;
    },
    { timeoutMs },
  );
}

export async function waitForNoCard(page, name, what, timeoutMs = 30000) {
  await waitFor(`the card «${name}» ${what}`, async () => (await readCard(page, name)) === null, { timeoutMs });
}

/** The first button, inside the first element matching `scope`, whose text is `label`. */
async function buttonHandle(page, scope, label) {
  const handle = await page.evaluateHandle(
    (scopeSelector, wanted) => {
      for (const root of document.querySelectorAll(scopeSelector)) {
        const button = [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === wanted);
        if (button) return button;
      }
      return null;
    },
    scope,
    label,
  );
  const element = handle.asElement();
  if (!element) {
    await handle.dispose();
    return null;
  }
  return element;
}

/** Clicks the page's button labelled `label` (inside `scope`), waiting for it to exist and be enabled. */
export async function clickButton(page, label, { scope = 'body', timeoutMs = 30000 } = {}) {
  const button = await waitFor(`a button «${label}» to click`, async () => {
    const handle = await buttonHandle(page, scope, label);
    if (!handle) return null;
    if (await handle.evaluate((b) => b.disabled)) {
      await handle.dispose();
      return null;
    }
    return handle;
  }, { timeoutMs });
  try {
    await button.click();
  } finally {
    await button.dispose();
  }
}

/**
 * Waits until `find(...args)`, run in the page, returns an element, then clicks it as a user
 * would (through puppeteer's mouse).
 */
async function clickWhenThere(page, what, find, args, timeoutMs) {
  const element = await waitFor(what, async () => {
    const handle = await page.evaluateHandle(find, ...args);
    const found = handle.asElement();
    if (!found) await handle.dispose();
    return found;
  }, { timeoutMs });
  try {
    await element.click();
  } finally {
    await element.dispose();
  }
}

/** Clicks one of the card's own action buttons (or the one beside its coverage). */
export async function clickCardButton(page, name, label, timeoutMs = 30000) {
  await clickWhenThere(
    page,
    `the button «${label}» on the card «${name}»`,
    (wanted, text) => {
      const card = [...document.querySelectorAll('.backup-card')].find(
        (element) => element.querySelector('h2')?.textContent === wanted,
      );
      const button = card && [...card.querySelectorAll('.backup-card-actions button, .backup-coverage button')].find(
        (b) => b.textContent.trim() === text && !b.disabled,
      );
      return button ?? null;
    },
    [name, label],
    timeoutMs,
  );
}

/** What the main area shows: 'loading', 'empty', 'list' (and any load error line). */
export function readScreen(page) {
  return page.evaluate(() => ({
    loading: !!document.querySelector('.app-main > .loading'),
    error: document.querySelector('.app-main > .form-error')?.textContent ?? null,
    emptyHeading: document.querySelector('.empty-state h2')?.textContent ?? null,
    emptyButton: document.querySelector('.empty-state .btn-primary')?.textContent ?? null,
    headerButtons: [...document.querySelectorAll('.app-header-actions button')].map((b) => b.textContent.trim()),
    cards: [...document.querySelectorAll('.backup-card h2')].map((h) => h.textContent),
    dialogOpen: !!document.querySelector('.modal'),
    title: document.title,
  }));
}

/**
 * Adds a backup the way a user does: opens the dialog from the empty state or the header,
 * types the path and the name, picks the period, presses «Добавить», and waits for the
 * new card.
 */
export async function addBackupThroughDialog(page, { name, path, schedule = 'daily' }) {
  const screen = await waitFor('the list (or the empty state) to be shown', async () => {
    const s = await readScreen(page);
    return s.emptyHeading !== null || s.cards.length > 0 ? s : null;
  });
  if (screen.emptyHeading !== null) await clickButton(page, 'Добавить первый бэкап', { scope: '.empty-state' });
  else await clickButton(page, 'Добавить бэкап', { scope: '.app-header-actions' });
  await page.waitForSelector('.modal input[name="path"]', { timeout: 15000 });
  await page.type('.modal input[name="path"]', path);
  // Typed over the folder's name, which the path gave the empty field.
  await page.$eval('.modal input[name="name"]', (input) => {
    input.focus();
    input.select();
  });
  await page.keyboard.type(name);
  await page.select('.modal select[name="schedule"]', schedule);
  await clickButton(page, 'Добавить', { scope: '.modal-actions' });
  // The backup's own dialog: the first backup may be followed by another one, the question
  // about starting at sign-in.
  await waitFor('the add dialog to close', async () => !(await page.$('.modal input[name="path"]')), { timeoutMs: 15000 });
  return waitForCard(page, name, 'to appear after adding');
}

/** Presses «Проверить сейчас» and waits for the check to end (the button comes back). */
export async function checkNow(page, name, timeoutMs = 120000) {
  await clickCardButton(page, name, 'Проверить сейчас');
  return waitForCard(
    page,
    name,
    'to finish its check',
    (card) => card.buttons.some((b) => b.text === 'Проверить сейчас' && !b.disabled),
    timeoutMs,
  );
}

/** Opens the list of files of the history row at `index` (0: the newest) on the card `name`. */
export async function openRowFiles(page, name, index = 0, timeoutMs = 30000) {
  await clickWhenThere(
    page,
    `the «Файлы» toggle of history row ${index} on the card «${name}»`,
    (wanted, at) => {
      const card = [...document.querySelectorAll('.backup-card')].find(
        (element) => element.querySelector('h2')?.textContent === wanted,
      );
      const button = card?.querySelectorAll('.history-row')[at]?.querySelector('.history-files-toggle');
      return button && button.getAttribute('aria-expanded') !== 'true' ? button : null;
    },
    [name, index],
    timeoutMs,
  );
}
