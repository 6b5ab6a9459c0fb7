#!/usr/bin/env bash
# Installs the build into a temporary root, builds the .deb and unpacks it into
# another, and runs the installed brisel-cli from both. The .deb must pass lintian
# without errors or warnings, and its programs must be hardened.
#   test-install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
for tool in lintian hardening-check desktop-file-validate dpkg-parsechangelog; do
  command -v "$tool" >/dev/null || { echo "$tool is needed: bash scripts/install-deps" >&2; exit 1; }
done
[ -f /usr/share/bash-completion/bash_completion ] || { echo "bash-completion is needed: bash scripts/install-deps" >&2; exit 1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

check_root() {  # ROOT: the programs run from there and the files are in place
  local r=$1
  "$r/usr/bin/brisel-cli" --version | grep -q '[0-9]\.[0-9]'
  "$r/usr/bin/brisel-cli" models | grep -q 'RVK40'
  "$r/usr/bin/brisel-drive-sim" --help | grep -q 'pseudo-terminal'
  for f in share/man/man1/brisel-cli.1.gz share/man/man1/brisel-drive-sim.1.gz share/brisel/60-brisel-usb.rules \
           share/doc/brisel/copyright share/doc/brisel/changelog.Debian.gz \
           share/bash-completion/completions/brisel-cli share/bash-completion/completions/brisel-drive-sim; do
    [ -f "$r/usr/$f" ] || { echo "missing: /usr/$f" >&2; exit 1; }
  done
  if grep -q '^BRISEL_GUI:BOOL=ON' "$build/CMakeCache.txt"; then
    for f in bin/brisel share/applications/brisel.desktop share/icons/hicolor/48x48/apps/brisel.png \
             share/man/man1/brisel.1.gz; do
      [ -e "$r/usr/$f" ] || { echo "missing: /usr/$f" >&2; exit 1; }
    done
  fi
}

DESTDIR="$root/install" cmake --install "$build" --prefix /usr >/dev/null
check_root "$root/install"
echo "installed root: ok"

# The package itself: built with fast compression, unpacked, its dependencies read.
(cd "$root" && cpack --config "$build/CPackConfig.cmake" -B "$root/deb" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >/dev/null)
deb=$(ls "$root"/deb/brisel_*.deb)
dpkg-deb -x "$deb" "$root/deb-root"
check_root "$root/deb-root"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libusb-1.0 libminizip libsystemd0; do
  grep -q "$lib" <<<"$depends" || { echo "the package does not depend on $lib" >&2; exit 1; }
done
echo "debian package: ok"

# The changelog's first entry is this package's version.
version=$(dpkg-deb -f "$deb" Version)
gzip -dc "$root/deb-root/usr/share/doc/brisel/changelog.Debian.gz" > "$root/changelog"
logged=$(dpkg-parsechangelog -l "$root/changelog" -S Version)
[ "$version" = "$logged" ] || { echo "changelog.Debian.gz is for $logged, the package is $version" >&2; exit 1; }

# Every program as shipped: PIE, stack protector, fortified calls, full RELRO. Control-flow
# protection needs every object linked to carry it, which Debian 12's start files do not.
programs=("$root/deb-root/usr/bin/brisel-cli" "$root/deb-root/usr/bin/brisel-drive-sim")
[ -e "$root/deb-root/usr/bin/brisel" ] && programs+=("$root/deb-root/usr/bin/brisel")
hardening-check --nocfprotection "${programs[@]}"

if [ -e "$root/deb-root/usr/share/applications/brisel.desktop" ]; then
  desktop-file-validate "$root/deb-root/usr/share/applications/brisel.desktop"
fi

# bash's completion loader finds both completions by the command's name where they are installed.
for program in brisel-cli brisel-drive-sim; do
  XDG_DATA_DIRS="$root/deb-root/usr/share" bash -c '
    . /usr/share/bash-completion/bash_completion
    __load_completion "$1" && complete -p "$1"' _ "$program" | grep -q -- "-F _brisel" ||
    { echo "bash completion does not load for $program" >&2; exit 1; }
done
echo "bash completion: ok"

# lintian as a Debian user would run it (it only warns that root runs it), with the
# pedantic and informational tags too: only the package's own overrides are let pass.
set +e
report=$(lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb" 2>&1)
status=$?
set -e
grep -v 'running with root privileges' <<<"$report" || true
[ "$status" -eq 0 ] || { echo "lintian found tags that are not overridden" >&2; exit 1; }
echo "lintian: ok"

# Stripped as Debian strips: no section that only names the toolchain.
for program in "${programs[@]}"; do
  if readelf -S --wide "$program" | grep -qE '[[:space:]]\.comment[[:space:]]'; then
    echo "$program keeps its .comment section" >&2; exit 1
  fi
done
echo "stripped: ok"

# The software centre's entry, where the desktop program is shipped.
metainfo="$root/deb-root/usr/share/metainfo/invalid.brisel.brisel.metainfo.xml"
if [ -e "$root/deb-root/usr/bin/brisel" ]; then
  command -v appstreamcli >/dev/null || { echo "appstreamcli is needed: bash scripts/install-deps" >&2; exit 1; }
  [ -f "$metainfo" ] || { echo "missing: ${metainfo#"$root/deb-root"}" >&2; exit 1; }
  appstreamcli validate --no-net --pedantic "$metainfo"
  grep -q '<launchable type="desktop-id">brisel.desktop</launchable>' "$metainfo"
  [ -f "$root/deb-root/usr/share/applications/brisel.desktop" ]
  echo "appstream: ok"
fi

# Reproducible: the same build packed again with the same SOURCE_DATE_EPOCH gives the
# same bytes, whatever the clock says.
again() {
  (cd "$root" && SOURCE_DATE_EPOCH=$1 cpack --config "$build/CPackConfig.cmake" -B "$root/$2" \
      -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >/dev/null)
  ls "$root/$2"/brisel_*.deb
}
first=$(again 1766577600 repro-1)
sleep 1.1
second=$(again 1766577600 repro-2)
cmp "$first" "$second" || { echo "two packages of the same build differ" >&2; exit 1; }
echo "reproducible: ok"
