import { afterEach, describe, expect, it, vi } from 'vitest';
import { shouldOfferAutostart } from '../../src/autostart';

const settings = (offered: boolean) => ({ metrics_dir: '', metrics_error: null, autostart_offered: offered });

/** A shell answering each command from its own list of outcomes, in order. */
function installShell(answers: Record<string, Array<{ result: unknown } | { error: string }>>) {
  const invoke = vi.fn(async (cmd: string, _args?: Record<string, unknown>) => {
    const outcome = answers[cmd]?.shift();
    if (!outcome) throw `unexpected ${cmd}`;
    if ('error' in outcome) throw outcome.error;
    return outcome.result;
  });
  vi.stubGlobal('window', { __TALMIRA__: { invoke } });
  return invoke;
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('shouldOfferAutostart', () => {
  it.each<[string, Record<string, Array<{ result: unknown }>>, boolean, unknown[][]]>([
    [
      'asks when never offered and off',
      { get_settings: [{ result: settings(false) }], 'plugin:autostart|is_enabled': [{ result: false }] },
      true,
      [
        ['get_settings', {}],
        ['plugin:autostart|is_enabled', {}],
      ],
    ],
    [
      'marks the offer made, without asking, when it is on already',
      {
        get_settings: [{ result: settings(false) }],
        'plugin:autostart|is_enabled': [{ result: true }],
        update_settings: [{ result: settings(true) }],
      },
      false,
      [
        ['get_settings', {}],
        ['plugin:autostart|is_enabled', {}],
        ['update_settings', { changes: { autostart_offered: true } }],
      ],
    ],
    ['never asks again once offered', { get_settings: [{ result: settings(true) }] }, false, [['get_settings', {}]]],
  ])('%s', async (_case, answers, offer, calls) => {
    const invoke = installShell(answers);
    await expect(shouldOfferAutostart()).resolves.toBe(offer);
    expect(invoke.mock.calls).toEqual(calls);
  });

  it.each<[string, Record<string, Array<{ result: unknown } | { error: string }>>]>([
    ['the settings', { get_settings: [{ error: 'database is locked' }] }],
    ['the autostart state', { get_settings: [{ result: settings(false) }], 'plugin:autostart|is_enabled': [{ error: 'database is locked' }] }],
    [
      'the marking',
      {
        get_settings: [{ result: settings(false) }],
        'plugin:autostart|is_enabled': [{ result: true }],
        update_settings: [{ error: 'database is locked' }],
      },
    ],
  ])('fails with the text of a failed read of %s', async (_case, answers) => {
    installShell(answers);
    await expect(shouldOfferAutostart()).rejects.toBe('database is locked');
  });
});
