#!/bin/bash
# Starts services of its own that the table of run-time needs does not map,
# one named through a variable.
set -u
tied=(setpriv --pdeathsig KILL)
"${tied[@]}" velmo-fixture-daemon --nofork >/dev/null 2>&1 &
launcher=/usr/libexec/velmo-fixture-launcher
GSETTINGS_BACKEND=memory "$launcher" --launch-immediately >/dev/null 2>&1 &
wait
