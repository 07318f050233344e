#!/bin/bash
# Starts a service of its own that the table of run-time needs does not map.
set -u
tied=(setpriv --pdeathsig KILL)
"${tied[@]}" velmo-fixture-daemon --nofork >/dev/null 2>&1 &
wait
