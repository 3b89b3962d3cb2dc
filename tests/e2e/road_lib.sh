# Helpers of the end-to-end road, sourced by road.sh. They run inside a round's subshell
# and use its variables: w (the round's folder), art (its artifacts), step, round, slow,
# pid (each member's client process) and pids (everything to stop at the end).

since() { awk -v now="$(date +%s.%N)" -v t0="$1" 'BEGIN { printf "%.1f", now - t0 }'; }
say() { printf '[%6ss] %s\n' "$(since "$round_start")" "$*"; }

fail() {
  echo "FAIL (round $round, $step): $*"
  local dump="$art/failure"
  mkdir -p "$dump"
  timeout $((10 * slow)) import -window root "$dump/screen.png" 2>/dev/null
  xwininfo -root -tree >"$dump/windows.txt" 2>&1
  local f
  for f in "$w"/*.log "$w"/alice/client.log "$w"/bob/client.log "$w"/out/*; do
    [ -f "$f" ] && cp "$f" "$dump/$(echo "${f#"$w"/}" | tr / -)"
  done
  for f in "$dump"/*.log; do
    [ -s "$f" ] && { echo "--- $(basename "$f"):"; tail -n 30 "$f"; }
  done
  echo "Screenshots and logs: $art"
  exit 1
}

# A screenshot of one window (or the whole screen) as a test artifact.
# Without a window manager there are no title bars: the window's title goes above it.
caption_font=/usr/share/fonts/truetype/arphic/uming.ttc
shot() {
  local name=$1 win=${2:-root} file title
  shots=$((shots + 1))
  file="$art/$(printf %02d "$shots")-$name.png"
  timeout $((10 * slow)) import -window "$win" "$file" 2>/dev/null || { say "could not take the screenshot $name"; return; }
  [ "$win" != root ] && [ -r "$caption_font" ] || return
  title=$(xdotool getwindowname "$win" 2>/dev/null)
  convert "$file" \( -background '#c8d0e0' -font "$caption_font" -pointsize 14 \
    label:"${title//%/%%}" -bordercolor '#c8d0e0' -border 6x4 \) +swap -gravity west \
    -background '#c8d0e0' -append "$file" 2>/dev/null
}

# memcheck WHO: the command words that put WHO under Valgrind, when it is to be.
memcheck() {
  [[ " $valgrind_who " == *" $1 "* ]] || return 0
  mkdir -p "$art/valgrind"
  printf '%s\n' valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect --num-callers=40 --child-silent-after-fork=yes \
    --xml=yes "--xml-file=$art/valgrind/$1-%p.xml" "--log-file=$art/valgrind/$1-%p.log"
}

# A process of ours that has ended stays a zombie until waited for: kill -0 cannot tell.
alive() {
  local state
  state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) && [ "$state" != Z ]
}
clients_alive() {
  local who
  for who in "${!pid[@]}"; do
    alive "${pid[$who]}" || fail "$who's client has ended; its last words: $(tail -n 5 "$w/$who/client.log")"
  done
}

# wait_for SECONDS WHAT COMMAND...: polls until COMMAND succeeds, or fails the step.
wait_for() {
  local seconds=$(($1 * slow)) what=$2
  shift 2
  local deadline=$(($(date +%s%N) + seconds * 1000000000))
  for (( ; ; )); do
    clients_alive
    "$@" && return 0
    [ "$(date +%s%N)" -lt "$deadline" ] || fail "no $what within ${seconds}s"
    sleep 0.1
  done
}

# The first visible window of process PID whose title matches REGEX.
window_of() { xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -n1; }
has_window() { [ -n "$(window_of "$1" "$2")" ]; }
no_window() { [ -z "$(window_of "$1" "$2")" ]; }
visible() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
hidden() { ! visible "$1"; }
title_is() { [ "$(xdotool getwindowname "$1" 2>/dev/null)" = "$2" ]; }

# await PID REGEX WHAT: waits for the window; its id is then in WIN.
WIN=""
await() {
  wait_for 15 "$3 (window \"$2\" of process $1)" has_window "$1" "$2"
  WIN=$(window_of "$1" "$2")
}

focus() {
  clients_alive
  timeout $((5 * slow)) xdotool windowfocus --sync "$1" 2>/dev/null || fail "window $1 did not take the keyboard focus"
}
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
# Click into a field of window WIN at X,Y and type TEXT there.
type_into() {
  focus "$1"
  click "$1" "$2" "$3"
  sleep 0.15
  xdotool type --delay 15 -- "$4"
}

# As type_into, but what the field held before is replaced.
retype_into() {
  focus "$1"
  click "$1" "$2" "$3"
  sleep 0.15
  xdotool key ctrl+a BackSpace
  xdotool type --delay 15 -- "$4"
}

# A checksum of what a region of a window shows; MD5 of its pixels.
region_sum() { timeout $((10 * slow)) import -window "$1" -crop "$2" rgb:- 2>/dev/null | md5sum | cut -c1-32; }


# send_file FROM ROW SENT RECEIVED [with-shots]: FROM picks the member in row ROW of its room's
# member list (0 first), sends SENT, and the other member saves it as RECEIVED. Returns
# once both dialogs are answered; the transfer then runs on its own.
send_file() {
  local from=$1 row=$2 sent=$3 received=$4 with_shots=${5:-} to dialog
  [ "$from" = bob ] && to=alice || to=bob
  focus "${room[$from]}"
  click "${room[$from]}" 20 $((25 + 14 * row))  # the member's row; rows are 14 pixels high
  click "${room[$from]}" 84 504  # 傳送檔案
  await "${pid[$from]}" '^請選擇傳送的檔案$' "open dialog of the sender"
  dialog=$WIN
  focus "$dialog"
  [ -z "$with_shots" ] || shot "$from-open-dialog" "$dialog"
  xdotool type --delay 10 -- "$sent"
  xdotool key Return
  await "${pid[$to]}" '^請選擇接收檔案存檔位置,若不想接收此檔案請按取消$' "save dialog of the receiver"
  dialog=$WIN
  focus "$dialog"
  [ -z "$with_shots" ] || shot "$to-receive-dialog" "$dialog"
  xdotool key ctrl+a
  xdotool type --delay 10 -- "$received"
  xdotool key Return
}
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
# grows FILE SIZE: the file is larger than SIZE bytes now.
grows() { [ "$(size_of "$1")" -gt "$2" ]; }

big5() { printf '%s' "$1" | iconv -f UTF-8 -t CP950; }
secret() { head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 12; }
