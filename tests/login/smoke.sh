#!/usr/bin/env bash
# Smoke run of the login window on a real X display with a tray host: shows the window
# and its icon, toggles it from the icon, opens the tray menu and the leave question,
# taking a screenshot of each step into the folder given (default /tmp/natterly-smoke).
# Run under Xvfb: xvfb-run -a -s "-screen 0 800x600x24" tests/login/smoke.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-/tmp/natterly-smoke}
mkdir -p "$out"
export XDG_CONFIG_HOME="$out/config"
shot() { sleep 1; import -window root "$out/$1.png"; echo "$out/$1.png"; }
visible() { xdotool search --onlyvisible --name "登入Natterly" >/dev/null 2>&1 && echo shown || echo hidden; }

trayer --edge top --align right --widthtype pixel --width 120 --height 36 --heighttype pixel \
  --tint 0xc0c0c0 --transparent false --SetDockType true --expand false &
tray=$!
sleep 1
"$root/build/natterly" &
app=$!
trap 'kill $app $tray 2>/dev/null || true' EXIT
sleep 2
shot 1-login
echo "window: $(visible)"
xdotool mousemove 788 17 click 1   # left click on the icon: hides
sleep 1
echo "after a click on the icon: $(visible)"
shot 2-hidden
xdotool mousemove 788 17 click 1   # and shows again
sleep 1
echo "after a second click: $(visible)"
xdotool mousemove 788 17 click 3   # the tray menu
shot 3-menu
xdotool key Escape
sleep 0.5
win=$(xdotool search --onlyvisible --name "登入Natterly" | head -1)
xdotool windowactivate --sync "$win" 2>/dev/null || true
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key --window "$win" Return       # "確定" with empty fields
shot 4-missing
xdotool key Return
sleep 0.5
xdotool key --window "$win" Escape       # leave: the question
shot 5-question
