#!/usr/bin/env bash
# The self-update round trip against a test build of the Debian-packaged program: its
# endpoint is a local https server on a port chosen here, its release key a throw-away one,
# and it trusts a throw-away certificate authority (a build option no package sets). The
# scenarios (scenarios/update.test.mjs) serve it a newer signed .deb and three bad ones.
#
# The test build has a tree of its own, build/update-test (the package's tree never sees the
# test authority); what the run made is kept in build/update-e2e. Extra arguments go to node's
# test runner.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
work="$PWD/build/update-e2e"
rm -rf "$work" && mkdir -p "$work/tls" "$work/keys" "$work/served"

# The server's certificate, for 127.0.0.1, signed by an authority made for this run.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=Talmira round-trip test CA" -keyout "$work/tls/ca.key" -out "$work/tls/ca.pem" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$work/tls/server.key" -out "$work/tls/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$work/tls/server.ext"
openssl x509 -req -in "$work/tls/server.csr" -CA "$work/tls/ca.pem" -CAkey "$work/tls/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/tls/server.ext" -out "$work/tls/server.pem" 2>/dev/null

# The release key the test build trusts, and another one.
minisign -G -W -f -p "$work/keys/release.pub" -s "$work/keys/release.sec" >/dev/null
minisign -G -W -f -p "$work/keys/other.pub" -s "$work/keys/other.sec" >/dev/null

port="$(node -e '
  const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); });')"
cmake --preset update-test -DTALMIRA_UPDATE_ENDPOINT="https://127.0.0.1:$port/updates/latest.json" \
  -DTALMIRA_UPDATE_PUBKEY="$(base64 -w0 "$work/keys/release.pub")" \
  -DTALMIRA_UPDATE_TEST_CA="$work/tls/ca.pem" >/dev/null
cmake --build --preset update-test >&2
# The program and its window process, which it looks for beside itself.
cp build/update-test/src/app/talmira build/update-test/src/app/talmira-window "$work/"

# The next release: a real (small) Debian package of the next patch version, signed the way
# scripts/release signs one, and the same package signed by the other key.
version="$(sed -n 's/^project(talmira VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
next="${version%.*}.$((${version##*.} + 1))"
tree="$work/package-tree"
mkdir -p "$tree/DEBIAN" "$tree/usr/share/doc/talmira"
cat >"$tree/DEBIAN/control" <<EOF
Package: talmira
Version: $next
Architecture: amd64
Maintainer: Talmira developers <dev@talmira.example>
Description: backup integrity watcher (round-trip test release)
 A stand-in release for the self-update round trip.
EOF
echo "Тальмира $next" >"$tree/usr/share/doc/talmira/README"
deb="$work/served/talmira_${next}_amd64.deb"
dpkg-deb --root-owner-group --build "$tree" "$deb" >/dev/null
url="https://127.0.0.1:$port/releases/$(basename "$deb")"
scripts/sign-release --key "$work/keys/release.sec" --version "$next" --platform linux-x86_64-deb \
  --url "$url" --notes "Исправления" --out "$work/served/latest.json" "$deb"
scripts/sign-release --key "$work/keys/other.sec" --version "$next" --platform linux-x86_64-deb \
  --url "$url" --out "$work/served/other-key.json" "$deb"

TALMIRA_BIN="$work/talmira" TALMIRA_E2E_ARTIFACTS="$PWD/build/update-test/artifacts/e2e-update" \
  TALMIRA_UPDATE_E2E_DIR="$work" TALMIRA_UPDATE_E2E_PORT="$port" \
  TALMIRA_E2E_SCENARIOS=scenarios/update.test.mjs tests/e2e/run.sh "$@"
