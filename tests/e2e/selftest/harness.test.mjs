// The harness on its own, without the app: the desktop comes up, can be photographed,
// takes notifications, and leaves nothing behind when it is torn down.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { existsSync, statSync } from 'node:fs';
import dbus from 'dbus-next';
import { Desktop, run } from '../harness.mjs';

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

test('the desktop starts, records notifications and is torn down completely', { timeout: 120000 }, async () => {
  const desktop = await Desktop.start('selftest');
  let stopped = false;
  try {
    assert.match(desktop.display, /^:\d+$/);
    assert.match((await desktop.xOk('wmctrl', ['-m'])).toString(), /Openbox/i);
    assert.ok(desktop.trayerWindow, 'trayer shows its panel');
    assert.deepEqual(await desktop.trayIcons(), [], 'the tray starts empty');

    const shot = await desktop.screenshot('empty desktop');
    assert.ok(statSync(shot).size > 0);

    const profile = desktop.makeProfile();
    assert.equal(statSync(profile.runtimeDir).mode & 0o777, 0o700, 'XDG_RUNTIME_DIR is private');

    // The recorder answers a plain D-Bus client…
    const info = await run('dbus-send', [
      '--session', '--print-reply', '--dest=org.freedesktop.Notifications',
      '/org/freedesktop/Notifications', 'org.freedesktop.Notifications.GetServerInformation',
    ], { env: desktop.env });
    assert.equal(info.code, 0, info.stderr);
    assert.match(info.stdout, /talmira-e2e-recorder/);

    // …and keeps a Notify call as a desktop app sends it.
    process.env.DBUS_SESSION_BUS_ADDRESS = desktop.busAddress;
    const bus = dbus.sessionBus();
    try {
      const proxy = await bus.getProxyObject('org.freedesktop.Notifications', '/org/freedesktop/Notifications');
      const notifications = proxy.getInterface('org.freedesktop.Notifications');
      const caps = await notifications.GetCapabilities();
      assert.ok(caps.includes('body'));
      const id = await notifications.Notify(
        'Тальмира', 0, '', 'Проблема с бэкапом «Проба»', 'тело', [],
        { 'desktop-entry': new dbus.Variant('s', 'ru.talmira.desktop') }, -1,
      );
      assert.ok(id > 0);
    } finally {
      bus.disconnect();
      delete process.env.DBUS_SESSION_BUS_ADDRESS;
    }
    const note = await desktop.waitForNotification('the probe', (n) => n.summary === 'Проблема с бэкапом «Проба»');
    assert.equal(note.app_name, 'Тальмира');
    assert.equal(note.body, 'тело');
    assert.deepEqual(note.hints, ['desktop-entry']);

    const pids = desktop.processes.map((p) => p.pid);
    const root = desktop.root;
    await desktop.stop();
    stopped = true;
    for (const pid of pids) assert.ok(!alive(pid), `process ${pid} is gone after teardown`);
    assert.ok(!existsSync(root), 'the temporary folders are removed');
  } finally {
    if (!stopped) await desktop.stop();
  }
});
