#!/usr/bin/env bash
# Generates the demo show into BUILD/demo-media and plays it with kivd in the foreground
# until Ctrl-C: three sequences in a loop (the first with a song when ffmpeg is there), sent
# as E1.31 unicast to 127.0.0.1, and to the browser preview (port 32328).
set -euo pipefail
build=${1:-build}
media="$build/demo-media"
if [ ! -x "$build/src/kivd" ]; then
  echo "The daemon is not built in $build; run 'make' first." >&2
  exit 1
fi
"$build/demo/kivdemo" "$media" --preview
# The first sequence plays with a song, made here by ffmpeg (no media in the repository).
# Without sound hardware SDL's dummy driver stands in, so the song still drives the timing.
if command -v ffmpeg >/dev/null; then
  mkdir -p "$media/music"
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "aevalsrc=0.3*sin(2*PI*t*220*pow(2\,floor(mod(t*4\,8))*2/12)):s=44100:d=12" \
    -metadata title="Demo Song" -metadata artist="kiv" -c:a libmp3lame "$media/music/DemoSong.mp3"
  # Same name as the generated playlist, which the demo's schedule starts.
  cat > "$media/playlists/Demo.json" <<'JSON'
{"name": "Demo", "repeat": 1, "leadIn": [], "mainPlaylist": [
  {"type": "both", "sequenceName": "Rainbow.tavo", "mediaName": "DemoSong.mp3"},
  {"type": "sequence", "sequenceName": "Chase.tavo"},
  {"type": "sequence", "sequenceName": "Fade.tavo"}
], "leadOut": []}
JSON
  if [ -z "${SDL_AUDIODRIVER:-}" ] && [ ! -d /dev/snd ]; then
    export SDL_AUDIODRIVER=dummy
  fi
fi
# The operator page is served on the API's port; another machine uses this one's address.
lan=$(hostname -I 2>/dev/null | awk '{print $1}')
cat <<MSG

Playing the demo show from $media (Ctrl-C stops it).
Open the operator page in a browser:
  http://localhost:32322/${lan:+
  http://$lan:32322/   (from a phone or laptop on this network)}
Watch the show itself in the live preview:
  http://localhost:32322/preview.html${lan:+
  http://$lan:32322/preview.html}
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
