// Starting at sign-in is offered once, after the first backup is added: the checks run only
// while the application does, and until then there was nothing for them to watch.
import { autostartEnabled, getSettings, updateSettings } from './bridge';

/**
 * Whether to ask the user now. Never once the offer was made; not when the system starts the
 * application already, which then counts as offered. Rejects with the text of a failed call.
 */
export async function shouldOfferAutostart(): Promise<boolean> {
  const settings = await getSettings();
  if (settings.autostart_offered) return false;
  if (await autostartEnabled()) {
    await updateSettings({ autostart_offered: true });
    return false;
  }
  return true;
}
