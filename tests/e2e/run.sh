#!/usr/bin/env bash
# Runs the end-to-end scenarios against the built app.
#   TALMIRA_BIN             the binary (default: build/release/src/app/talmira)
#   TALMIRA_E2E_ARTIFACTS   where screenshots, logs and notifications go (default: tests/e2e/artifacts)
#   TALMIRA_E2E_KEEP_TMP=1  keep the temporary desktop folders (backups, database) for a look
#   TALMIRA_E2E_SCENARIOS   the scenario file (default: scenarios/talmira.test.mjs)
# Extra arguments go to node's test runner (e.g. --test-name-pattern=tray).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
exec node --test --test-concurrency=1 --test-reporter=spec "$@" "${TALMIRA_E2E_SCENARIOS:-scenarios/talmira.test.mjs}"
