import { describe, expect, it } from 'vitest';
import {
  TYPICAL_LITTER,
  excludeFromText,
  excludeToText,
  patternsWord,
  samePatterns,
  withTypicalLitter,
  withoutPatternsText,
} from '../../src/exclude';

const LITTER_LINES = 'Thumbs.db\ndesktop.ini\n.DS_Store\n~$*\n*.tmp';

describe('withoutPatternsText', () => {
  it.each([
    [1, 'без 1 шаблона'],
    [2, 'без 2 шаблонов'],
    [3, 'без 3 шаблонов'],
    [4, 'без 4 шаблонов'],
    [5, 'без 5 шаблонов'],
    [10, 'без 10 шаблонов'],
    [11, 'без 11 шаблонов'],
    [12, 'без 12 шаблонов'],
    [21, 'без 21 шаблона'],
    [22, 'без 22 шаблонов'],
    [101, 'без 101 шаблона'],
    [111, 'без 111 шаблонов'],
    [112, 'без 112 шаблонов'],
    [1001, 'без 1\u00a0001 шаблона'],
    [1011, 'без 1\u00a0011 шаблонов'],
  ])('%i', (count, expected) => {
    expect(withoutPatternsText(count)).toBe(expected);
  });

  it('says the word alone as the card needs it', () => {
    expect([1, 11, 21, 25].map(patternsWord)).toEqual(['шаблона', 'шаблонов', 'шаблона', 'шаблонов']);
  });
});

describe('excludeFromText', () => {
  it.each<[string, string, string[]]>([
    ['nothing', '', []],
    ['only blank lines and spaces', '\n  \n\t\n', []],
    ['one pattern', '*.tmp', ['*.tmp']],
    ['surrounding spaces and tabs trimmed', '  *.tmp \t', ['*.tmp']],
    ['spaces inside a pattern kept', '  Новая папка/  ', ['Новая папка/']],
    ['blank lines between and around dropped', '\n\nThumbs.db\n\n  \n**/cache/\n\n', ['Thumbs.db', '**/cache/']],
    ['Windows line ends', 'a.txt\r\nb.txt\r\n', ['a.txt', 'b.txt']],
    ['old Mac line ends', 'a.txt\rb.txt', ['a.txt', 'b.txt']],
    ['order and repeats kept as typed', 'b\na\nb', ['b', 'a', 'b']],
  ])('%s', (_case, text, expected) => {
    expect(excludeFromText(text)).toEqual(expected);
  });

  it.each<[string, string[]]>([
    ['none', []],
    ['several', ['Thumbs.db', '~$*', 'Временные/']],
  ])('reads back %s as written by excludeToText', (_case, patterns) => {
    expect(excludeFromText(excludeToText(patterns))).toEqual(patterns);
  });
});

describe('withTypicalLitter', () => {
  it('offers the five patterns in this order', () => {
    expect(TYPICAL_LITTER).toEqual(['Thumbs.db', 'desktop.ini', '.DS_Store', '~$*', '*.tmp']);
  });

  it.each<[string, string, string]>([
    ['an empty list', '', LITTER_LINES],
    ['a list of blank lines', '\n  \n', LITTER_LINES],
    ['a list of other patterns', '**/cache/', `**/cache/\n${LITTER_LINES}`],
    ['a list ending in a line break', '**/cache/\n', `**/cache/\n${LITTER_LINES}`],
    ['a list ending in blank lines and spaces', '**/cache/\n\n  \n', `**/cache/\n${LITTER_LINES}`],
    ['a list with some of them, typed with spaces', 'a.txt\n  Thumbs.db \n*.tmp', 'a.txt\n  Thumbs.db \n*.tmp\ndesktop.ini\n.DS_Store\n~$*'],
    // Patterns are matched as written: another case is another pattern.
    ['a list with one in another case', 'thumbs.db', `thumbs.db\n${LITTER_LINES}`],
    ['a list that holds them all, kept as typed', `*.tmp\n\n${LITTER_LINES}\n`, `*.tmp\n\n${LITTER_LINES}\n`],
  ])('merges into %s', (_case, text, expected) => {
    expect(withTypicalLitter(text)).toBe(expected);
  });

  it.each(['', 'a.txt\n', 'Thumbs.db\n~$*'])('adds nothing the second time to %j', (text) => {
    const once = withTypicalLitter(text);
    expect(withTypicalLitter(once)).toBe(once);
    expect(excludeFromText(once).filter((pattern) => TYPICAL_LITTER.includes(pattern)).sort()).toEqual(
      [...TYPICAL_LITTER].sort(),
    );
  });
});

describe('samePatterns', () => {
  it.each<[string, string[], string[], boolean]>([
    ['both empty', [], [], true],
    ['equal lists', ['a', 'b'], ['a', 'b'], true],
    ['another order', ['a', 'b'], ['b', 'a'], false],
    ['one more', ['a'], ['a', 'b'], false],
    ['another case', ['A'], ['a'], false],
  ])('%s', (_case, a, b, expected) => {
    expect(samePatterns(a, b)).toBe(expected);
  });
});
