#!/bin/bash
# Runs a command inside a headless X session of its own: Xvfb on a free display,
# a private session bus, openbox, and the AT-SPI bus (accessibility on). Every
# service is started here and ended by its process id when the command ends;
# the XDG folders and the home folder are temporary, so nothing leaks between
# runs or into the user's own desktop.
#
#   session.sh [--no-a11y] [--stock-openbox] COMMAND [ARGUMENTS...]
#
# --no-a11y        the AT-SPI bus starts with accessibility off
# --stock-openbox  openbox with its stock key bindings (Alt+Space opens its
#                  window menu there, so a grab of that key is refused)
set -u
a11y=--a11y=1
stock_openbox=0
while [ $# -gt 0 ]; do
  case "$1" in
    --no-a11y) a11y=--a11y=0; shift ;;
    --stock-openbox) stock_openbox=1; shift ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--no-a11y] [--stock-openbox] COMMAND..." >&2; exit 2; }

for tool in Xvfb openbox dbus-daemon xprop; do
  command -v "$tool" >/dev/null || { echo "x11 session: $tool is missing (run scripts/install-deps)" >&2; exit 90; }
done
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || { echo "x11 session: $launcher is missing (package at-spi2-core)" >&2; exit 90; }

SESSION_TMP=$(mktemp -d "${TMPDIR:-/tmp}/velmo-x11-XXXXXX")
export VELMO_X11_SESSION_DIR=$SESSION_TMP
export HOME=$SESSION_TMP/home
export XDG_RUNTIME_DIR=$SESSION_TMP/run XDG_CONFIG_HOME=$SESSION_TMP/config \
       XDG_DATA_HOME=$SESSION_TMP/data XDG_CACHE_HOME=$SESSION_TMP/cache XDG_STATE_HOME=$SESSION_TMP/state
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_CURRENT_DESKTOP=${XDG_CURRENT_DESKTOP:-GNOME} XDG_SESSION_TYPE=x11 QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER
unset OPENAI_API_KEY OPENROUTER_API_KEY GNOME_KEYRING_CONTROL

PIDS=()
cleanup() {
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[$i]}" 2>/dev/null; done
  for _ in $(seq 20); do
    alive=0
    for p in "${PIDS[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.05
  done
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$SESSION_TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# 1. The X server, on a display number it picks itself (screen size from
#    VELMO_X11_SCREEN, "WIDTHxHEIGHTxDEPTH", 1280x800x24 unless set).
Xvfb -displayfd 3 -screen 0 "${VELMO_X11_SCREEN:-1280x800x24}" -nolisten tcp -ac 3>"$SESSION_TMP/display" >"$SESSION_TMP/xvfb.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 400); do [ -s "$SESSION_TMP/display" ] && break; sleep 0.025; done
[ -s "$SESSION_TMP/display" ] || { echo "x11 session: Xvfb did not start" >&2; cat "$SESSION_TMP/xvfb.log" >&2; exit 90; }
export DISPLAY=:$(head -1 "$SESSION_TMP/display")

# 2. A session bus of our own.
read -r DBUS_SESSION_BUS_ADDRESS DBUS_PID < <(dbus-daemon --session --fork --nopidfile \
  --print-address=1 --print-pid=1 | paste -sd' ')
[ -n "${DBUS_PID:-}" ] || { echo "x11 session: dbus-daemon did not start" >&2; exit 90; }
export DBUS_SESSION_BUS_ADDRESS
PIDS+=("$DBUS_PID")

# 3. The window manager (active window, frame extents, focus). Alt+Space is
#    left free unless the stock bindings are asked for.
openbox_config=/etc/xdg/openbox/rc.xml
if [ $stock_openbox = 0 ] && [ -f /etc/xdg/openbox/rc.xml ]; then
  openbox_config=$SESSION_TMP/openbox-rc.xml
  sed '/<keybind key="A-space">/,/<\/keybind>/d' /etc/xdg/openbox/rc.xml >"$openbox_config"
fi
openbox --sm-disable --config-file "$openbox_config" >"$SESSION_TMP/openbox.log" 2>&1 &
PIDS+=($!)

# 4. The accessibility bus.
"$launcher" --launch-immediately $a11y >"$SESSION_TMP/atspi.log" 2>&1 &
PIDS+=($!)

ready=0
for _ in $(seq 400); do
  if xprop -root AT_SPI_BUS 2>/dev/null | grep -q unix: &&
     xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    ready=1
    break
  fi
  sleep 0.025
done
[ $ready = 1 ] || { echo "x11 session: openbox or the AT-SPI bus did not start" >&2;
                    cat "$SESSION_TMP/openbox.log" "$SESSION_TMP/atspi.log" >&2; exit 90; }

export VELMO_X11_SESSION=1
"$@"
status=$?
exit $status
