#!/bin/bash
# Run by ctest after every other test: fails when a process that one of this
# tree's tests started (it carries the daemon mark, VELMO_TEST_DAEMON_OF=MARK,
# in its environment) is still running. A daemon whose test has just ended
# may still be on its way out, so the check waits for that, within a bound.
#
#   leftover_daemons.sh MARK
set -u
mark=${1:?usage: $0 MARK}

leftovers() {
  local file pid state
  # One grep over every environment (entries end in NUL bytes).
  for file in $(grep -lzxF "VELMO_TEST_DAEMON_OF=$mark" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] && continue
    # Zombies have ended; only their parent's reaping is missing.
    state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$pid/status" 2>/dev/null)
    [ -z "$state" ] || [ "$state" = Z ] && continue
    echo "$pid"
  done
}

deadline=$((SECONDS + 30))
while :; do
  left=$(leftovers)
  [ -z "$left" ] && exit 0
  [ $SECONDS -ge $deadline ] && break
  sleep 0.2
done
echo "Test daemons still running after the suite:" >&2
for pid in $left; do ps -o pid=,ppid=,etime=,args= -p "$pid" >&2; done
exit 1
