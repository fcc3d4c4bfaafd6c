#!/usr/bin/env node
// Stands in for the desktop's notification daemon on a private session bus: owns
// org.freedesktop.Notifications, answers like a minimal real server, and appends every
// Notify call as one JSON line to the file named by --out. Prints "ready" once it owns
// the name, so the harness starts the app only after notifications can be received.
import { appendFileSync, writeFileSync } from 'node:fs';
import dbus from 'dbus-next';

const { Interface } = dbus.interface;
const out = process.argv[process.argv.indexOf('--out') + 1];
if (!out || process.argv.indexOf('--out') < 0) {
  process.stderr.write('usage: notification-recorder.mjs --out FILE\n');
  process.exit(2);
}
writeFileSync(out, '');

const NAME = 'org.freedesktop.Notifications';
const PATH = '/org/freedesktop/Notifications';

class Notifications extends Interface {
  #nextId = 1;

  Notify(appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout) {
    const id = replacesId > 0 ? replacesId : this.#nextId++;
    const hintNames = Object.keys(hints ?? {});
    appendFileSync(
      out,
      JSON.stringify({
        id,
        app_name: appName,
        replaces_id: replacesId,
        app_icon: appIcon,
        summary,
        body,
        actions,
        hints: hintNames,
        expire_timeout: expireTimeout,
        received_at: new Date().toISOString(),
      }) + '\n',
    );
    return id;
  }

  CloseNotification(id) {
    this.NotificationClosed(id, 3);
  }

  GetCapabilities() {
    return ['body'];
  }

  GetServerInformation() {
    return ['talmira-e2e-recorder', 'talmira-e2e', '1.0', '1.2'];
  }

  NotificationClosed(id, reason) {
    return [id, reason];
  }

  ActionInvoked(id, actionKey) {
    return [id, actionKey];
  }
}

Notifications.configureMembers({
  methods: {
    Notify: { inSignature: 'susssasa{sv}i', outSignature: 'u' },
    CloseNotification: { inSignature: 'u', outSignature: '' },
    GetCapabilities: { inSignature: '', outSignature: 'as' },
    GetServerInformation: { inSignature: '', outSignature: 'ssss' },
  },
  signals: {
    NotificationClosed: { signature: 'uu' },
    ActionInvoked: { signature: 'us' },
  },
});

const bus = dbus.sessionBus();
bus.on('error', (error) => {
  process.stderr.write(`recorder: bus error: ${error?.message ?? error}\n`);
  process.exit(1);
});
bus.export(PATH, new Notifications(NAME));
const reply = await bus.requestName(NAME, dbus.NameFlag.DO_NOT_QUEUE);
if (reply !== dbus.RequestNameReply.PRIMARY_OWNER) {
  process.stderr.write(`recorder: could not own ${NAME} (reply ${reply})\n`);
  process.exit(1);
}
process.stdout.write('ready\n');
