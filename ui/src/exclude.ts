// The patterns of files a backup's checks leave out, as the dialog edits them (one to a
// line of its text) and as the card counts them. Pure functions, tested without a page.
import { formatCount } from './format';

/**
 * Files that systems and office programs leave beside the real content and change or delete
 * at will: a check that watched them would raise alarms about nothing. Offered in this order.
 */
export const TYPICAL_LITTER: readonly string[] = ['Thumbs.db', 'desktop.ini', '.DS_Store', '~$*', '*.tmp'];

/** The patterns a text holds: its lines, trimmed, without the empty ones. */
export function excludeFromText(text: string): string[] {
  return text
    .split(/\r\n|\r|\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

export function excludeToText(patterns: readonly string[]): string {
  return patterns.join('\n');
}

/**
 * The text with those of the typical litter patterns appended, one to a line, that none of
 * its lines holds yet. Blank lines and spaces at its end go; the rest is kept as typed. A
 * text that already holds them all comes back unchanged.
 */
export function withTypicalLitter(text: string): string {
  const present = new Set(excludeFromText(text));
  const missing = TYPICAL_LITTER.filter((pattern) => !present.has(pattern));
  if (missing.length === 0) return text;
  const kept = text.replace(/\s+$/, '');
  return kept === '' ? excludeToText(missing) : `${kept}\n${excludeToText(missing)}`;
}

/** Whether both lists hold the same patterns in the same order. */
export function samePatterns(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((pattern, at) => pattern === b[at]);
}

/**
 * "шаблона" or "шаблонов" after "без N": genitive, so singular for a count ending in 1
 * (but not in 11), plural for every other.
 */
export function patternsWord(count: number): string {
  return count % 10 === 1 && count % 100 !== 11 ? 'шаблона' : 'шаблонов';
}

/** The card's note of how many patterns its checks leave out: "без 3 шаблонов". */
export function withoutPatternsText(count: number): string {
  return `без ${formatCount(count)} ${patternsWord(count)}`;
}
