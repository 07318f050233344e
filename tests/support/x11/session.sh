#!/bin/bash
# Runs a command inside a headless X session of its own: Xvfb on a free display,
# a private session bus, openbox, and the AT-SPI bus (accessibility on); with
# VELMO_X11_COMPOSITOR set, also a compositing manager (xcompmgr; picom with
# its xrender backend when the variable is "picom"). Every
# service is started here and ended by its process id when the command ends,
# and by the kernel when this script is killed (setpriv --pdeathsig: a test
# killed at its time limit leaves no service behind); the XDG folders and the
# home folder are temporary, so nothing leaks between runs or into the user's
# own desktop.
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

for tool in Xvfb openbox dbus-daemon xprop setpriv; do
  command -v "$tool" >/dev/null || { echo "x11 session: $tool is missing (run scripts/install-deps)" >&2; exit 90; }
done
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || { echo "x11 session: $launcher is missing (package at-spi2-core)" >&2; exit 90; }

# The session's folder and its home and XDG folders, private, in one mkdir (a
# name of its own: mkdir fails on one that exists, link or not).
while :; do
  SESSION_TMP=${TMPDIR:-/tmp}/velmo-x11-$$-$RANDOM$RANDOM
  mkdir -m 700 "$SESSION_TMP" "$SESSION_TMP"/{home,run,config,data,cache,state} 2>/dev/null && break
  [ -e "$SESSION_TMP" ] || { echo "x11 session: no folder for the session in ${TMPDIR:-/tmp}" >&2; exit 90; }
done
# Every service (and the command) ends with this script, however it ends. (An
# array, not a function: a function run in the background would be a subshell,
# and the services would be tied to it rather than to this script.)
tied=(setpriv --pdeathsig KILL)
export VELMO_X11_SESSION_DIR=$SESSION_TMP
export HOME=$SESSION_TMP/home
export XDG_RUNTIME_DIR=$SESSION_TMP/run XDG_CONFIG_HOME=$SESSION_TMP/config \
       XDG_DATA_HOME=$SESSION_TMP/data XDG_CACHE_HOME=$SESSION_TMP/cache XDG_STATE_HOME=$SESSION_TMP/state
export XDG_CURRENT_DESKTOP=${XDG_CURRENT_DESKTOP:-GNOME} XDG_SESSION_TYPE=x11 QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER
unset OPENAI_API_KEY OPENROUTER_API_KEY GNOME_KEYRING_CONTROL

# Every fork counts: a parallel test run starts hundreds of sessions, and on a
# virtual machine a process start costs tens of milliseconds of CPU. So the
# waits below are bash's own timed reads, not `sleep`, and a service tells it
# is ready through a pipe the script reads, not a file it polls.
mkfifo "$SESSION_TMP/tick" "$SESSION_TMP/ready" "$SESSION_TMP/wm" || exit 90
exec {tick}<>"$SESSION_TMP/tick"
nap() { read -r -t "$1" -u "$tick" _ || true; }

# Each service is remembered by its process id and start time: ids are
# reused quickly when many sessions run at once (pid_max may be 32768), and a
# signal must never reach another session's process that got a reused id.
PIDS=()
STARTS=()
start_time() {
  local stat
  start=
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  set -- ${stat##*) }
  start=${20}
}
track() { start_time "$1"; PIDS+=("$1"); STARTS+=("$start"); }
ours() { start_time "${PIDS[$1]}"; [ -n "$start" ] && [ "$start" = "${STARTS[$1]}" ]; }
cleanup() {
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do ours "$i" && kill "${PIDS[$i]}" 2>/dev/null; done
  for _ in {1..20}; do
    alive=0
    for i in "${!PIDS[@]}"; do ours "$i" && alive=1; done
    [ $alive = 0 ] && break
    nap 0.05
  done
  for i in "${!PIDS[@]}"; do ours "$i" && kill -9 "${PIDS[$i]}" 2>/dev/null; done
  rm -rf "$SESSION_TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# What a service writes on its descriptor 3 when it is ready (its display, its
# address), read from a pipe: the first line, or nothing after 60 s.
exec {ready}<>"$SESSION_TMP/ready"
first_line() { line=; read -r -t 60 -u "$ready" line || true; }

# 1. The X server, on a display number it picks itself (screen size from
#    VELMO_X11_SCREEN, "WIDTHxHEIGHTxDEPTH", 1280x800x24 unless set). No GLX:
#    nothing here draws with OpenGL, and loading the software renderer was the
#    better part of the server's start. Only the server's built-in fonts: every
#    client here draws its own text, and reading the font folders is slow.
"${tied[@]}" Xvfb -displayfd 3 -screen 0 "${VELMO_X11_SCREEN:-1280x800x24}" -nolisten tcp -ac -extension GLX \
  -fp built-ins \
  3>&"$ready" >"$SESSION_TMP/xvfb.log" 2>&1 &
track $!
first_line
[ -n "$line" ] || { echo "x11 session: Xvfb did not start" >&2; cat "$SESSION_TMP/xvfb.log" >&2; exit 90; }
export DISPLAY=:$line

# 2. A session bus of our own, in the foreground: a forked daemon would leave
#    the kernel's tie to this script behind.
"${tied[@]}" dbus-daemon --session --nofork --nopidfile --print-address=3 3>&"$ready" \
  >"$SESSION_TMP/dbus.log" 2>&1 &
track $!
first_line
DBUS_SESSION_BUS_ADDRESS=$line
[ -n "$DBUS_SESSION_BUS_ADDRESS" ] || { echo "x11 session: dbus-daemon did not start" >&2; cat "$SESSION_TMP/dbus.log" >&2; exit 90; }
export DBUS_SESSION_BUS_ADDRESS

# 3. The window manager (active window, frame extents, focus). Alt+Space is
#    left free unless the stock bindings are asked for.
openbox_config=/etc/xdg/openbox/rc.xml
if [ $stock_openbox = 0 ] && [ -f /etc/xdg/openbox/rc.xml ]; then
  openbox_config=$SESSION_TMP/openbox-rc.xml
  skipping=0
  while IFS= read -r rc_line || [ -n "$rc_line" ]; do
    [[ $rc_line == *'<keybind key="A-space">'* ]] && skipping=1
    [ $skipping = 0 ] && printf '%s\n' "$rc_line"
    [ $skipping = 1 ] && [[ $rc_line == *'</keybind>'* ]] && skipping=0
  done </etc/xdg/openbox/rc.xml >"$openbox_config"
fi
start_openbox() {
  "${tied[@]}" openbox --sm-disable --config-file "$openbox_config" >>"$SESSION_TMP/openbox.log" 2>&1 &
  openbox_pid=$!
  track $openbox_pid
}
# Watches for the window manager's mark on the root window: one xprop that
# prints the root's properties now and at every change, instead of one per
# look (the whole list: spying on the mark alone ends at once when its name
# is not known to the server yet).
exec {wm}<>"$SESSION_TMP/wm"
"${tied[@]}" xprop -root -spy >&"$wm" 2>/dev/null &
wm_watch=$!
track $wm_watch
start_openbox
openbox_starts=1

# 3b. A compositing manager, when the test asks for one (VELMO_X11_COMPOSITOR
#     set): windows are then drawn off screen and put together by it, with
#     their opacity.
if [ "${VELMO_X11_COMPOSITOR:-}" = "picom" ]; then
  command -v picom >/dev/null || { echo "x11 session: picom is missing (run scripts/install-deps)" >&2; exit 90; }
  "${tied[@]}" picom --backend xrender --no-fading-openclose >"$SESSION_TMP/picom.log" 2>&1 &
  track $!
elif [ -n "${VELMO_X11_COMPOSITOR:-}" ]; then
  command -v xcompmgr >/dev/null || { echo "x11 session: xcompmgr is missing (run scripts/install-deps)" >&2; exit 90; }
  "${tied[@]}" xcompmgr >"$SESSION_TMP/xcompmgr.log" 2>&1 &
  track $!
fi

# 4. The accessibility bus. Not tied: the launcher ends with the session bus
#    and ends its own bus then (killed outright, it would leave that behind).
# It keeps its switch in memory: with dconf it would also read the switch back
# from the settings store, which raced with --a11y when sessions started in
# parallel and now and then turned accessibility off again.
GSETTINGS_BACKEND=memory "$launcher" --launch-immediately $a11y >"$SESSION_TMP/atspi.log" 2>&1 &
track $!
# Clients find the accessibility bus through the launcher on the session bus
# when the root window's AT_SPI_BUS property is missing, which happens now and
# then when many sessions start at once: the launcher's name must be there.
"${tied[@]}" gdbus wait --session --timeout 60 org.a11y.Bus >/dev/null 2>&1 &
atspi_wait=$!
track $atspi_wait

# A loaded machine (many sessions started by a parallel test run) can take
# seconds here, so the wait is bounded by time, not by a number of tries.
have_wm=0
have_atspi=0
deadline=$((SECONDS + 60))
looked=$SECONDS
while [ $SECONDS -lt $deadline ]; do
  if [ $have_wm = 0 ]; then
    if read -r -t 0.05 -u "$wm" mark; then
      [[ $mark == "_NET_SUPPORTING_WM_CHECK(WINDOW): window id"* ]] && have_wm=1
    # openbox sometimes fails to open a display that has only just come up.
    elif ! kill -0 "$openbox_pid" 2>/dev/null && [ $openbox_starts -lt 5 ]; then
      start_openbox
      openbox_starts=$((openbox_starts + 1))
    # A read that timed out within a line loses that line's start, and with
    # it maybe the mark: after a second without it, the root is asked once a
    # second.
    elif [ $SECONDS -gt $((looked + 1)) ]; then
      looked=$SECONDS
      [[ $(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) == *"window id"* ]] && have_wm=1
    fi
  else
    nap 0.05
  fi
  if [ $have_atspi = 0 ] && ! kill -0 "$atspi_wait" 2>/dev/null; then
    if wait "$atspi_wait"; then
      have_atspi=1
    else
      break
    fi
  fi
  [ $have_wm = 1 ] && [ $have_atspi = 1 ] && break
done
kill "$wm_watch" 2>/dev/null
exec {wm}>&- {ready}>&-
if [ $have_wm = 0 ] || [ $have_atspi = 0 ]; then
  [ $have_wm = 1 ] || { echo "x11 session: openbox did not start" >&2; cat "$SESSION_TMP/openbox.log" >&2; }
  [ $have_atspi = 1 ] || { echo "x11 session: the AT-SPI bus did not start" >&2; cat "$SESSION_TMP/atspi.log" >&2; }
  exit 90
fi

a11y_bus() {
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus "$@" 2>/dev/null
}
a11y_state() { a11y_bus --method org.freedesktop.DBus.Properties.Get org.a11y.Status IsEnabled; }
for _ in {1..100}; do
  [[ $(a11y_bus --method org.a11y.Bus.GetAddress) == *unix:* ]] && break
  nap 0.05
done
want=true
[ "$a11y" = --a11y=0 ] && want=false
if [[ $(a11y_state) != *"<$want>"* ]]; then
  a11y_bus --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled "<$want>" >/dev/null
  [[ $(a11y_state) == *"<$want>"* ]] || { echo "x11 session: accessibility could not be switched $want" >&2; exit 90; }
fi

export VELMO_X11_SESSION=1
"${tied[@]}" "$@" {tick}>&-
status=$?
exit $status
