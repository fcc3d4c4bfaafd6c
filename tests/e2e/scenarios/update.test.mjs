// The self-update round trip as a user meets it, against the test build that
// update-roundtrip.sh makes: its manifest endpoint is the https server below, on
// TALMIRA_UPDATE_E2E_PORT, with a certificate from the build's test authority. The app is
// offered a newer signed .deb three times in a form it must refuse (a changed byte, another
// key's signature, a manifest announcing a version the signature does not name) and keeps
// running each time; then it is offered the real one, hands it to the desktop's package
// handler (a stand-in `xdg-open` first on PATH that records what it got) and exits 0.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { basename, join } from 'node:path';
import { App, Desktop, defineScenario, trace, waitFor } from '../harness.mjs';

const WORK = process.env.TALMIRA_UPDATE_E2E_DIR;
const PORT = Number(process.env.TALMIRA_UPDATE_E2E_PORT);

let desktop;
let app;
let server;
let opened; // where the stand-in xdg-open records what it was given
let tmp; // the app's temporary folder, where it writes a verified installer
const requests = [];

// What the server answers: the manifest and the package bytes behind its URL.
const served = { manifest: null, packageBytes: null };
let release; // { manifest, bytes, version, otherKeyManifest }

before(async () => {
  if (!WORK || !PORT) throw new Error('run these scenarios through tests/e2e/update-roundtrip.sh');
  const manifest = JSON.parse(readFileSync(join(WORK, 'served/latest.json'), 'utf8'));
  const url = manifest.platforms['linux-x86_64-deb'].url;
  release = {
    manifest,
    otherKeyManifest: JSON.parse(readFileSync(join(WORK, 'served/other-key.json'), 'utf8')),
    bytes: readFileSync(join(WORK, 'served', basename(new URL(url).pathname))),
    path: new URL(url).pathname,
    version: manifest.version,
  };

  server = createServer(
    { key: readFileSync(join(WORK, 'tls/server.key')), cert: readFileSync(join(WORK, 'tls/server.pem')) },
    (request, response) => {
      requests.push(request.url);
      trace(`update server: ${request.method} ${request.url}`);
      if (request.url === '/updates/latest.json' && served.manifest) {
        response.writeHead(200, { 'content-type': 'application/json' });
        response.end(JSON.stringify(served.manifest));
      } else if (request.url === release.path && served.packageBytes) {
        response.writeHead(200, { 'content-type': 'application/vnd.debian.binary-package', 'content-length': served.packageBytes.length });
        response.end(served.packageBytes);
      } else {
        response.writeHead(404).end();
      }
    },
  );
  await new Promise((listening, failed) => server.once('error', failed).listen(PORT, '127.0.0.1', listening));

  desktop = await Desktop.start('update');
  const profile = desktop.makeProfile('user');
  const standIns = desktop.scratch('bin');
  opened = desktop.scratch('opened');
  tmp = desktop.scratch('tmp');
  for (const dir of [standIns, opened, tmp]) mkdirSync(dir, { recursive: true });
  // Copies the file first and writes the argument list after, so a list means a whole copy.
  writeFileSync(
    join(standIns, 'xdg-open'),
    '#!/bin/sh\nset -e\nn=$(ls "$TALMIRA_E2E_OPENED" | wc -l)\ncp -- "$1" "$TALMIRA_E2E_OPENED/package-$n"\n' +
      'printf "%s\\n" "$@" > "$TALMIRA_E2E_OPENED/args-$n.tmp"\nmv "$TALMIRA_E2E_OPENED/args-$n.tmp" "$TALMIRA_E2E_OPENED/args-$n"\n',
  );
  chmodSync(join(standIns, 'xdg-open'), 0o755);

  served.manifest = release.manifest;
  served.packageBytes = release.bytes;
  app = await App.launch(desktop, profile, {
    overrides: { PATH: `${standIns}:${process.env.PATH}`, TMPDIR: tmp, TALMIRA_E2E_OPENED: opened },
  });
  await app.connect();
});

after(async () => {
  await app?.stop();
  await desktop?.stop();
  await new Promise((closed) => (server ? server.close(closed) : closed()));
});

const scenario = defineScenario({ photograph, artifacts: () => desktop?.artifacts });

async function photograph(label) {
  await desktop.screenshot(label);
  if (app.running) await app.pageScreenshot(label);
}

/** The header's update button as the page draws it. */
function readUpdateButton() {
  return app.page.evaluate(() => {
    const button = document.querySelector('.app-header-actions button');
    const reason = document.querySelector('.update-control > .update-reason');
    return button ? { text: button.textContent.trim(), disabled: button.disabled, reason: reason?.textContent ?? null } : null;
  });
}

async function clickUpdateButton(text) {
  await waitFor(`the update button to read «${text}» and be enabled`, async () => {
    const button = await readUpdateButton();
    return button?.text === text && !button.disabled;
  });
  await app.page.click('.app-header-actions button');
}

/** Asks for the offer of `version` (unless it is shown already) and accepts it. */
async function acceptOffer(version) {
  const offer = `Обновить до ${version}`;
  const shown = await waitFor('the update button to offer an update or a check', async () => {
    const button = await readUpdateButton();
    return button && !button.disabled && button.text;
  });
  if (shown !== offer) await app.page.click('.app-header-actions button');
  await clickUpdateButton(offer);
}

function recorded() {
  return readdirSync(opened).filter((name) => name.startsWith('args-'));
}

async function expectRefusal(what, version, reason) {
  const before = requests.filter((url) => url === release.path).length;
  await acceptOffer(version);
  const button = await waitFor(`the update button to show the refusal of ${what}`, async () => {
    const shown = await readUpdateButton();
    return shown?.text === 'Не удалось проверить' ? shown : null;
  }, { timeoutMs: 60000 });
  assert.match(button.reason ?? '', /^Обновление не установлено: /, `the line under the button says in Russian what happened (${button.reason})`);
  assert.match(button.reason ?? '', reason, `the line under the button gives the reason (${button.reason})`);
  assert.ok(requests.filter((url) => url === release.path).length > before, 'the package was downloaded');
  assert.ok(app.running, 'the app keeps running');
  assert.deepEqual(recorded(), [], 'nothing was handed to the package handler');
  assert.deepEqual(readdirSync(tmp).filter((name) => name.startsWith('talmira')), [], 'no installer was left behind');
}

scenario('a newer release found in the background is offered', async () => {
  // The page looks by itself shortly after it is shown.
  await waitFor('the page to ask for the manifest by itself', () => requests.includes('/updates/latest.json'), { timeoutMs: 60000 });
  await waitFor(`the offer of ${release.version}`, async () => (await readUpdateButton())?.text === `Обновить до ${release.version}`);
});

scenario('a package with a changed byte is refused', async () => {
  const tampered = Buffer.from(release.bytes);
  tampered[tampered.length - 100] ^= 0x01;
  served.packageBytes = tampered;
  await expectRefusal('a tampered package', release.version, /signature verification failed/);
});

scenario('a package signed by another key is refused', async () => {
  served.packageBytes = release.bytes;
  served.manifest = release.otherKeyManifest;
  await expectRefusal('a signature by another key', release.version, /different key/);
});

scenario('a manifest announcing another version than the signature names is refused', async () => {
  const [major, minor, patch] = release.version.split('.').map(Number);
  const announced = `${major}.${minor}.${patch + 1}`;
  served.manifest = { ...release.manifest, version: announced };
  await expectRefusal('a version the signature does not name', announced, new RegExp(`signed for version ${release.version.replaceAll('.', '\\.')} but the update endpoint announced version ${announced.replaceAll('.', '\\.')}`));
});

scenario('the signed release is downloaded, verified and handed to the package handler, and the app exits', async () => {
  served.manifest = release.manifest;
  served.packageBytes = release.bytes;
  app.mayExit();
  // The click's mouse-up may install and end the app before the browser has answered the
  // mouse-down: a closed target then only means the app went; the checks below judge it.
  await acceptOffer(release.version).catch((error) => {
    if (!/Target closed|Session closed/i.test(String(error?.message))) throw error;
  });
  const { code, signal } = await app.proc.waitExit('after handing over the update', 120000);
  assert.equal(signal, null);
  assert.equal(code, 0, `the app exits 0 (stderr: ${app.proc.stderr.trim().slice(-1000)})`);
  await waitFor('the package handler to have recorded its file', () => existsSync(join(opened, 'args-0')));
  const args = readFileSync(join(opened, 'args-0'), 'utf8').split('\n').filter(Boolean);
  assert.equal(args.length, 1, `xdg-open gets one argument (${args})`);
  assert.match(args[0], /\.deb$/, 'the handler is given a .deb file, so the desktop opens it as a package');
  assert.ok(args[0].startsWith(tmp), `the package is written in the temporary folder (${args[0]})`);
  assert.ok(readFileSync(join(opened, 'package-0')).equals(release.bytes), 'the handed-over file is the served package, byte for byte');
  assert.deepEqual(recorded(), ['args-0'], 'the handler was called once');
});
