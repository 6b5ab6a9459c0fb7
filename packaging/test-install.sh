#!/usr/bin/env bash
# Installs the build into a temporary root, builds the .deb and unpacks it into
# another, and runs the installed brisel-cli from both.
#   test-install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

check_root() {  # ROOT: the programs run from there and the files are in place
  local r=$1
  "$r/usr/bin/brisel-cli" --version | grep -q '[0-9]\.[0-9]'
  "$r/usr/bin/brisel-cli" models | grep -q 'RVK40'
  "$r/usr/bin/brisel-drive-sim" --help | grep -q 'pseudo-terminal'
  for f in share/man/man1/brisel-cli.1.gz share/man/man1/brisel-drive-sim.1.gz share/brisel/60-brisel-usb.rules; do
    [ -f "$r/usr/$f" ] || { echo "missing: /usr/$f" >&2; exit 1; }
  done
  if grep -q '^BRISEL_GUI:BOOL=ON' "$build/CMakeCache.txt"; then
    for f in bin/brisel share/applications/brisel.desktop share/icons/hicolor/48x48/apps/brisel.png; do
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
for lib in libusb-1.0 libminizip; do
  grep -q "$lib" <<<"$depends" || { echo "the package does not depend on $lib" >&2; exit 1; }
done
echo "debian package: ok"
