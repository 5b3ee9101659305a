#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh (which fails on lintian errors and on
# warnings it does not explain) and checks what the package holds: every file in its place,
# root-owned with its mode; the dependencies; no test hook in the program; a valid menu entry;
# icons of their size; and the packaged atualizar-cli reading the version of a PE fixture of
# the test build. The test
# command runs it when CI=true; BUILD_DIR names that test build (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

fail() {
  echo "check-package: $*" >&2
  exit 1
}

fixture=$BUILD_DIR/tests/fixtures/v64_15_2_3_4.exe
[ -f "$fixture" ] || fail "no PE fixture at $fixture: build the tests first (scripts/build.sh)"

package_out=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$package_out" "$work"' EXIT
bash scripts/package.sh | tee "$package_out" || fail "scripts/package.sh failed"
deb=$(tail -n 1 "$package_out" | sed -n 's/^package\.sh: //p')
[ -f "$deb" ] || fail "scripts/package.sh named no package"
version=$(dpkg-deb -f "$deb" Version)

# path | mode
expected=(
  "./usr/bin/Atualizar_TESSAVIN|-rwxr-xr-x"
  "./usr/bin/atualizar-cli|-rwxr-xr-x"
  "./usr/share/applications/atualizar-tessavin.desktop|-rw-r--r--"
  "./usr/share/icons/hicolor/48x48/apps/atualizar-tessavin.png|-rw-r--r--"
  "./usr/share/icons/hicolor/256x256/apps/atualizar-tessavin.png|-rw-r--r--"
  "./usr/share/man/man1/atualizar-cli.1.gz|-rw-r--r--"
  "./usr/share/man/man1/Atualizar_TESSAVIN.1.gz|-rw-r--r--"
  "./usr/share/doc/atualizar-tessavin/README.md|-rw-r--r--"
  "./usr/share/doc/atualizar-tessavin/docs/architecture.md|-rw-r--r--"
  "./usr/share/doc/atualizar-tessavin/docs/at-a-site.md|-rw-r--r--"
  "./usr/share/doc/atualizar-tessavin/docs/deployment.md|-rw-r--r--"
  "./usr/share/doc/atualizar-tessavin/docs/publishing.md|-rw-r--r--"
  "./usr/share/doc/atualizar-tessavin/docs/tests.md|-rw-r--r--"
  "./usr/share/doc/atualizar-tessavin/docs/windows.md|-rw-r--r--"
  "./usr/share/doc/atualizar-tessavin/copyright|-rw-r--r--"
  "./usr/share/doc/atualizar-tessavin/changelog.gz|-rw-r--r--"
  "./usr/share/doc/atualizar-tessavin/examples/Atualizar_TESSAVIN.ini|-rw-r--r--"
  "./usr/lib/systemd/user/atualizar-tessavin-baixar.service|-rw-r--r--"
  "./usr/lib/systemd/user/atualizar-tessavin-baixar.timer|-rw-r--r--"
)
dpkg-deb -c "$deb" >"$work/contents"
for row in "${expected[@]}"; do
  path=${row%|*}
  mode=${row#*|}
  line=$(awk -v p="$path" '$6 == p' "$work/contents")
  [ -n "$line" ] || fail "$path is missing from $deb"
  [ "$(echo "$line" | awk '{print $1 " " $2}')" = "$mode root/root" ] || fail "$path is not $mode root/root: $line"
done
if awk '$2 != "root/root"' "$work/contents" | grep -q .; then
  fail "files not owned by root: $(awk '$2 != "root/root"' "$work/contents")"
fi

depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in *libfbclient2*) ;; *) fail "Depends lacks the Firebird client the program loads: $depends" ;; esac
case "$depends" in *wine*) fail "wine is a Depends: $depends" ;; esac
[ "$(dpkg-deb -f "$deb" Recommends)" = wine ] || fail "Recommends is not wine: $(dpkg-deb -f "$deb" Recommends)"

dpkg-deb -x "$deb" "$work/root"
bash scripts/check-no-seams.sh "$work/root/usr/bin/Atualizar_TESSAVIN" || fail "the packaged program holds test hooks"
desktop-file-validate "$work/root/usr/share/applications/atualizar-tessavin.desktop" ||
  fail "the menu entry is not valid"
for size in 48 256; do
  got=$(identify -format '%wx%h' "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/atualizar-tessavin.png")
  [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done

cli=$work/root/usr/bin/atualizar-cli
got=$("$cli" --version) || fail "the packaged atualizar-cli --version failed"
[ "$got" = "atualizar-cli $version" ] || fail "atualizar-cli --version printed '$got', the package is $version"
got=$("$cli" versao "$fixture") || fail "the packaged atualizar-cli versao failed"
[ "$got" = "$fixture	15.2.3.4" ] || fail "atualizar-cli versao printed '$got', expected the fixture's 15.2.3.4"
echo "check-package: $deb holds what it should; its atualizar-cli reads 15.2.3.4 from $(basename "$fixture")"
