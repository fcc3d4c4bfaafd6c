// The monitoring tooling on its own, without the app: a metrics file written by hand in the
// shape the app writes, read by the real node_exporter, judged by promtool and watched by a
// real Prometheus with the shipped alert rules.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { existsSync, readdirSync, rmSync } from 'node:fs';
import {
  METRICS_FILE,
  Monitoring,
  parseExposition,
  promtoolCheckMetrics,
  writeMetricsFile,
} from '../monitoring.mjs';

const PHOTO = { name: 'Фото', id: '3f2a6c1e-8b0d-4f5e-9a71-2c4d6e8f0a1b' };
// A name that needs escaping in the file.
const WORK = { name: 'Работа "2024" \\ архив', id: '9c1d7e2a-4b3f-4e6a-8d05-1f2e3a4b5c6d' };
const PHOTO_LABELS = `backup="Фото",id="${PHOTO.id}"`;
const WORK_LABELS = `backup="Работа \\"2024\\" \\\\ архив",id="${WORK.id}"`;

const CODES = { ok: 0, warning: 1, error: 2, pending: -1 };

/**
 * The app's metrics file with two backups: «Фото», daily, checked an hour ago with the given
 * verdict, and «Работа…», weekly, added an hour ago and not checked yet.
 */
function metricsText(photoVerdict, now = Math.floor(Date.now() / 1000)) {
  const day = 86400;
  const verdictLines = (labels, current) =>
    Object.keys(CODES).map((v) => `talmira_backup_verdict{${labels},verdict="${v}"} ${v === current ? 1 : 0}`).join('\n');
  return `# HELP talmira_backup_verdict_code Verdict of the backup's last check: 0 ok, 1 warning, 2 problem, -1 not checked yet.
# TYPE talmira_backup_verdict_code gauge
talmira_backup_verdict_code{${PHOTO_LABELS}} ${CODES[photoVerdict]}
talmira_backup_verdict_code{${WORK_LABELS}} -1
# HELP talmira_backup_verdict Verdict of the backup's last check, one series per verdict: 1 for the current one.
# TYPE talmira_backup_verdict gauge
${verdictLines(PHOTO_LABELS, photoVerdict)}
${verdictLines(WORK_LABELS, 'pending')}
# HELP talmira_backup_created_timestamp_seconds When the backup was added to Тальмира.
# TYPE talmira_backup_created_timestamp_seconds gauge
talmira_backup_created_timestamp_seconds{${PHOTO_LABELS}} ${now - 30 * day}
talmira_backup_created_timestamp_seconds{${WORK_LABELS}} ${now - 3600}
# HELP talmira_backup_check_period_seconds How often the backup is expected to change and is checked.
# TYPE talmira_backup_check_period_seconds gauge
talmira_backup_check_period_seconds{${PHOTO_LABELS}} 86400
talmira_backup_check_period_seconds{${WORK_LABELS}} 604800
# HELP talmira_backup_stale_after_seconds Age of the newest file after which the backup counts as no longer updated.
# TYPE talmira_backup_stale_after_seconds gauge
talmira_backup_stale_after_seconds{${PHOTO_LABELS}} 172800
talmira_backup_stale_after_seconds{${WORK_LABELS}} 1209600
# HELP talmira_backup_last_check_timestamp_seconds End of the backup's last recorded check.
# TYPE talmira_backup_last_check_timestamp_seconds gauge
talmira_backup_last_check_timestamp_seconds{${PHOTO_LABELS}} ${now - 3600}
# HELP talmira_backup_last_ok_timestamp_seconds End of the backup's last check that was ok.
# TYPE talmira_backup_last_ok_timestamp_seconds gauge
talmira_backup_last_ok_timestamp_seconds{${PHOTO_LABELS}} ${now - 3600 - day}
# HELP talmira_backup_newest_file_timestamp_seconds Last-write time of the newest file the last check found.
# TYPE talmira_backup_newest_file_timestamp_seconds gauge
talmira_backup_newest_file_timestamp_seconds{${PHOTO_LABELS}} ${now - 7200}
# HELP talmira_backup_last_check_files Files the last check found.
# TYPE talmira_backup_last_check_files gauge
talmira_backup_last_check_files{${PHOTO_LABELS}} 1234
# HELP talmira_backup_last_check_changed_files Files the last check found changed behind an unchanged date.
# TYPE talmira_backup_last_check_changed_files gauge
talmira_backup_last_check_changed_files{${PHOTO_LABELS}} ${photoVerdict === 'error' ? 1 : 0}
# HELP talmira_backup_last_check_vanished_files Files the last check found vanished.
# TYPE talmira_backup_last_check_vanished_files gauge
talmira_backup_last_check_vanished_files{${PHOTO_LABELS}} 0
# HELP talmira_backup_last_check_unreadable_files Files the last check could not read.
# TYPE talmira_backup_last_check_unreadable_files gauge
talmira_backup_last_check_unreadable_files{${PHOTO_LABELS}} 0
# HELP talmira_backup_fingerprinted_files Files of the backup with a stored fingerprint.
# TYPE talmira_backup_fingerprinted_files gauge
talmira_backup_fingerprinted_files{${PHOTO_LABELS}} 1234
talmira_backup_fingerprinted_files{${WORK_LABELS}} 0
# HELP talmira_backup_files Files in the backup.
# TYPE talmira_backup_files gauge
talmira_backup_files{${PHOTO_LABELS}} 1234
# HELP talmira_backup_reread_since_timestamp_seconds Every fingerprinted file's content was read again at or after this time.
# TYPE talmira_backup_reread_since_timestamp_seconds gauge
talmira_backup_reread_since_timestamp_seconds{${PHOTO_LABELS}} ${now - 10 * day}
`;
}

const key = ({ name, labels }) => `${name}${JSON.stringify(Object.entries(labels).sort())}`;

describe('node_exporter, promtool and Prometheus with the shipped rules, on a hand-written metrics file', { timeout: 180000 }, () => {
  let monitoring;

  // Kept as written: made again later, its times could fall in the next second.
  let writtenText;
  before(async () => {
    monitoring = await Monitoring.start({ label: 'selftest-monitoring' });
    writtenText = metricsText('ok');
    writeMetricsFile(monitoring.textfileDir, writtenText);
  });
  after(async () => {
    await monitoring?.stop();
  });

  it('node_exporter publishes every series of the file, as gauges, and the file\'s mtime by its full path', async () => {
    const written = parseExposition(writtenText);
    const text = await monitoring.waitForValue(`talmira_backup_verdict_code{id="${PHOTO.id}"}`, 0)
      .then(() => monitoring.exporterMetrics());
    const published = new Map(parseExposition(text).map((sample) => [key(sample), sample.value]));
    for (const sample of written) {
      assert.equal(published.get(key(sample)), sample.value, `${key(sample)} as written`);
    }
    for (const family of new Set(written.map((sample) => sample.name))) {
      assert.match(text, new RegExp(`^# TYPE ${family} gauge$`, 'm'));
    }
    assert.ok(written.some((s) => s.labels.backup === WORK.name), 'escaped label values are read back unescaped');
    assert.ok(published.has(key({ name: 'node_textfile_mtime_seconds', labels: { file: monitoring.metricsFile } })),
      `node_exporter names the file by its full path: ${text.match(/^node_textfile_mtime_seconds.*$/m)}`);
    assert.equal(published.get(key({ name: 'node_textfile_scrape_error', labels: {} })), 0);
    assert.deepEqual(readdirSync(monitoring.textfileDir), [METRICS_FILE], 'no temporary file is left beside it');
  });

  it('promtool check metrics accepts the file, and says why it refuses a broken one', async () => {
    for (const verdict of Object.keys(CODES)) {
      const result = await promtoolCheckMetrics(metricsText(verdict));
      assert.deepEqual({ ok: result.ok, problems: result.problems }, { ok: true, problems: [] }, `verdict ${verdict}`);
    }
    const broken = [
      ['a counter without _total', '# HELP x_files Files.\n# TYPE x_files counter\nx_files 1\n', /_total/],
      ['no HELP', '# TYPE x_files gauge\nx_files 1\n', /help/i],
      ['a line that is not a sample', '# HELP x_files Files.\n# TYPE x_files gauge\nx_files{backup="a} 1\n', /parsing error/],
    ];
    for (const [what, text, reason] of broken) {
      const result = await promtoolCheckMetrics(text);
      assert.equal(result.ok, false, what);
      assert.notEqual(result.code, 0, what);
      assert.match(result.output, reason, what);
    }
  });

  it('nothing alerts on a healthy file; the problem alert fires on verdict code 2 and is gone after 0', async () => {
    await monitoring.waitForValue(`talmira_backup_verdict_code{id="${PHOTO.id}"}`, 0);
    await monitoring.waitForEvaluation();
    assert.deepEqual(await monitoring.alerts(), [], 'no alert, firing or pending, on a healthy file');

    writeMetricsFile(monitoring.textfileDir, metricsText('error'));
    const alert = await monitoring.waitForAlert('TalmiraBackupProblem', { labels: { id: PHOTO.id } });
    assert.equal(alert.labels.backup, 'Фото');
    assert.equal(alert.labels.severity, 'critical');
    assert.equal(alert.annotations.summary, 'Проблема с бэкапом «Фото»');
    assert.equal(Number(alert.value), 2);
    assert.deepEqual((await monitoring.alerts()).map((a) => a.labels.alertname), ['TalmiraBackupProblem'],
      'the problem alone alerts');

    writeMetricsFile(monitoring.textfileDir, metricsText('ok'));
    await monitoring.waitForAlertGone('TalmiraBackupProblem');
  });

  it('a metrics file that disappears makes the missing-file alert pending for the exporter, and a new one clears it', async () => {
    rmSync(monitoring.metricsFile);
    const alert = await monitoring.waitForAlert('TalmiraMetricsFileMissing', { state: 'pending' });
    assert.match(alert.labels.instance, /^127\.0\.0\.1:\d+$/, 'named by the exporter that lost it');
    assert.equal(alert.labels.job, 'node');

    writeMetricsFile(monitoring.textfileDir, metricsText('ok'));
    await monitoring.waitForAlertGone('TalmiraMetricsFileMissing');
    assert.ok(existsSync(monitoring.metricsFile));
  });
});
