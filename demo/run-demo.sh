#!/usr/bin/env bash
# Generates the demo show into BUILD/demo-media and plays it with kivd in the foreground
# until Ctrl-C: three sequences in a loop, sent as E1.31 unicast to 127.0.0.1.
set -euo pipefail
build=${1:-build}
media="$build/demo-media"
if [ ! -x "$build/src/kivd" ]; then
  echo "The daemon is not built in $build; run 'make' first." >&2
  exit 1
fi
"$build/demo/kivdemo" "$media"
# The operator page is served on the API's port; another machine uses this one's address.
lan=$(hostname -I 2>/dev/null | awk '{print $1}')
cat <<MSG

Playing the demo show from $media (Ctrl-C stops it).
Open the operator page in a browser:
  http://localhost:32322/${lan:+
  http://$lan:32322/   (from a phone or laptop on this network)}
Watch it from another terminal:
  $build/src/kiv -s                              # status line
  $build/src/kiv -d                              # stop now; the schedule does not undo it
  $build/src/kiv -p Demo                         # play it again
  curl -s localhost:32322/kivd/status            # status as JSON
  tshark -i lo -f "udp port 5568" -c 5 --enable-heuristic acn -o acn.dmx_enable:TRUE
                                                 # the E1.31 packets, decoded
  tail -f $media/logs/kivd.log                   # the log (also echoed here)

The all-day schedule starts the demo at midnight; a stop asked for by a user
stays until then, until "Start Next Scheduled Item" or until started by hand.

MSG
export KIV_MEDIA_DIR
KIV_MEDIA_DIR=$(cd "$media" && pwd)
exec "$build/src/kivd" -f -p Demo
