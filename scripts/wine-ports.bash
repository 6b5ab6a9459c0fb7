# Sourced by every script that starts wine. A fresh wine prefix maps COM names to
# the machine's own serial devices (/dev/ttyS0 ...), and taking a name away only
# moves the device to the next free one: with COM1 mapped elsewhere /dev/ttyS0
# becomes COM2, with all 255 names the registry can hold mapped it becomes COM256.
# So every COM name gets a path in the caller's own folder: the names the
# registry can hold through HKLM\Software\Wine\Ports, and every dosdevices link
# (com256 among them) set again after each start of the session, before any
# Windows program of ours runs. Nothing is ever pointed back at a device.
#
# Set WINEPREFIX and wine_ports (a folder of the caller's own, made here) first.
# COMn then opens "$wine_ports/comN": nothing there means no such port, and a link
# made there (wine_map_port) takes the port to a pseudo-terminal of the caller's.

wine_loader=${wine_loader:-/usr/lib/wine/wine64}

# Points every com* link of the prefix at the caller's folder; 1, saying which,
# when a link still names anything else afterwards.
wine_own_ports() {
  local link name target bad=0
  for link in "$WINEPREFIX"/dosdevices/com*; do
    [ -L "$link" ] || continue
    name=$(basename "$link")
    [ "$(readlink "$link")" = "$wine_ports/$name" ] || ln -sfn "$wine_ports/$name" "$link"
  done
  for link in "$WINEPREFIX"/dosdevices/com*; do
    [ -e "$link" ] || [ -L "$link" ] || continue
    target=$(readlink "$link" || true)
    case $target in
    "$wine_ports"/*) ;;
    *) echo "wine-ports: $link names $target, not a port of this run" >&2; bad=1 ;;
    esac
  done
  return $bad
}

# Ends the session and waits for its server to be gone: a session started while
# the old server still runs would be that server's.
wine_end_session() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

# Starts the session outside any pipe of ours (wine's helpers would hold it open),
# then takes every COM name.
wine_start_session() {
  wineserver -p </dev/null >/dev/null 2>&1
  "$wine_loader" cmd /c exit </dev/null >/dev/null 2>&1
  wine_own_ports
}

# Makes the prefix (when new) and gives every COM name the registry can hold a path
# in the caller's folder; the session is then started again, so that wine's mount
# manager reads them, and the rest of the links are taken.
wine_prepare_ports() {
  mkdir -p "$WINEPREFIX" "$wine_ports"
  wine_start_session || true
  local reg=$wine_ports/ports.reg n
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
    for n in $(seq 1 255); do
      printf '"COM%d"="%s"\r\n' "$n" "$wine_ports/com$n"
    done
  } >"$reg"
  "$wine_loader" regedit /S "Z:${reg//\//\\}" </dev/null >/dev/null 2>&1
  wine_end_session
  wine_start_session
}

# COMn opens path (a pseudo-terminal of the caller's) from the next open on.
wine_map_port() { # n path
  ln -sfn "$2" "$wine_ports/com$1"
}
