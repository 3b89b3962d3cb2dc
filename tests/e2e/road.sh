#!/usr/bin/env bash
# The road of two members through the real client and a real natterly-server on a private
# Xvfb display, driven with xdotool as a person would: sign in, enter a room, talk both ways
# (one line with code), the alert tune of a hidden room window, a file sent peer to peer,
# leave and sign out, and the server killed under a member still in the room. The first
# round also sends long files: while one runs the sender opens its font dialog, during the
# next the receiver minimises its room window into the tray and shows it again, and during
# a third the sender leaves the room (after answering No once) and the receiver gives up
# 30 s later, and during a fourth the receiver leaves; each is seen by the bytes that keep
# arriving (or stop), the received files are compared byte for byte, and a file cut short
# must stay NAME.part with a line in the receiver's room log naming it. The second round
# talks over TLS.
#
#   road.sh NATTERLY NATTERLY_SERVER ARTIFACT_DIR [ROUNDS]
#
# Each round starts from nothing (display, database, client folders) and leaves a
# screenshot of every window it met in ARTIFACT_DIR/round-N; a failed step adds a
# failure/ folder with the whole screen, the window tree and the logs. Exit 0 when every
# round passed, 1 on a failure, 77 when Xvfb or xdotool is missing.
#
# NATTERLY_E2E_SLOW=N multiplies every wait of the road by N (a slow machine, Valgrind).
# NATTERLY_E2E_VALGRIND="alice bob server" (any of them) runs those under Valgrind's
# memcheck and shortens the road so that every process ends on its own and has its leaks
# counted: both members sign in, enter the room, talk both ways with code, leave, sign out
# and quit from the login window; then the server stops on SIGTERM. Leaks with our code in
# their stack fail the round (valgrind_leaks.py); the XML reports stay in ARTIFACT_DIR.
set -uo pipefail
exec 2>&1  # one stream, so that a failure reads in order

natterly=${1:?usage: road.sh NATTERLY NATTERLY_SERVER ARTIFACT_DIR [ROUNDS]}
server=${2:?usage: road.sh NATTERLY NATTERLY_SERVER ARTIFACT_DIR [ROUNDS]}
artifacts=${3:?usage: road.sh NATTERLY NATTERLY_SERVER ARTIFACT_DIR [ROUNDS]}
rounds=${4:-1}
here=$(cd "$(dirname "$0")" && pwd)
slow=${NATTERLY_E2E_SLOW:-1}
[[ "$slow" =~ ^[1-9][0-9]*$ ]] || { echo "FAIL: NATTERLY_E2E_SLOW must be a whole number from 1, not '$slow'"; exit 1; }
valgrind_who=${NATTERLY_E2E_VALGRIND:-}
for who in $valgrind_who; do
  case $who in alice | bob | server) ;; *)
    echo "FAIL: NATTERLY_E2E_VALGRIND names '$who'; it takes alice, bob and server"; exit 1 ;;
  esac
done
if [ -n "$valgrind_who" ]; then
  command -v valgrind >/dev/null || { echo "FAIL: NATTERLY_E2E_VALGRIND is set but valgrind is not installed"; exit 1; }
  command -v python3 >/dev/null || { echo "FAIL: the leak check needs python3"; exit 1; }
fi

for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed; the end-to-end road needs Xvfb and xdotool (scripts/deps.sh installs them)."
    exit 77
  fi
done
missing=""
for tool in xmodmap xwininfo xprop import iconv openbox; do
  command -v "$tool" >/dev/null || missing+=" $tool"
done
[ -z "$missing" ] || { echo "FAIL: the road also needs:$missing (scripts/deps.sh installs them)"; exit 1; }
for f in "$natterly" "$server"; do
  [ -x "$f" ] || { echo "FAIL: $f is not built"; exit 1; }
done

. "$here/road_lib.sh"
readonly kLogin='^登入Natterly  Ver1\.8$'
readonly kLobby='^Natterly大廳$'
readonly kBox='^Natterly$'  # message boxes carry the application title
readonly kRoomUtf8='閒聊室'
# The alert tune "1155665": seven notes of 100 ms, each followed by 50 ms of silence, as
# 16-bit mono samples at 48 kHz.
readonly kTuneBytes=$((1050 * 48 * 2))

round_start=0

# ---- The steps of a round, in order. ----

# The display, the window manager, the tray, the server with its members and its room.
step_display_and_server() {
  step="step 1: display and server"
  say "$step"
  mkdir -p "$w/out" "$w/runtime"
  chmod 700 "$w/runtime"
  # Xvfb can be handed a display number whose socket another server still holds (one
  # killed without its clean-up leaves that behind); then the display is not ours, and
  # a fresh Xvfb picks another number.
  ours() { [ "$(xdotool getdisplaygeometry 2>/dev/null)" = "1600 1000" ]; }
  local xvfb attempt
  for attempt in 1 2 3 4 5; do
    : >"$w/display"
    # -noreset: a server that resets when its last client leaves refuses the next one
    # for a moment, and the road's clients come and go.
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$w/display" 2>"$w/xvfb.log" &
    xvfb=$!
    pids+=($xvfb)
    wait_for 10 "display number from Xvfb" grep -q '[0-9]' "$w/display"
    export DISPLAY=":$(tr -dc 0-9 <"$w/display")"
    for _ in $(seq 20); do ours && break; sleep 0.1; done
    ours && break
    say "display $DISPLAY is not the one Xvfb made (attempt $attempt): $(tr '\n' ' ' <"$w/xvfb.log")"
    kill "$xvfb" 2>/dev/null
    { wait "$xvfb"; } 2>/dev/null
  done
  ours || fail "no display of our own from Xvfb after 5 attempts"
  # A window manager, as a member's desktop has one: minimising goes through it.
  openbox --sm-disable >"$w/openbox.log" 2>&1 &
  pids+=($!)
  wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
  wait_for 10 "window manager openbox" wm_up
  have_tray=0
  if command -v trayer >/dev/null; then
    # At the bottom, clear of every window of the road.
    trayer --edge bottom --align right --widthtype pixel --width 120 --height 36 \
      --heighttype pixel --tint 0xc0c0c0 --transparent false --SetDockType true \
      --expand false >"$w/trayer.log" 2>&1 &
    pids+=($!)
    tray_up() { xdotool search --onlyvisible --classname '^panel$' >/dev/null 2>&1; }
    wait_for 10 "tray panel of trayer" tray_up
    have_tray=1
  fi

  local db="$w/natterly.db"
  pw_alice=$(secret)
  pw_bob=$(secret)
  printf '%s\n' "$pw_alice" | "$server" --db "$db" member add alice "$(big5 愛麗絲)" --score 10 --rank 1 \
    >>"$w/admin.log" 2>&1 || fail "member add alice: $(cat "$w/admin.log")"
  printf '%s\n' "$pw_bob" | "$server" --db "$db" member add bob "$(big5 鮑伯)" --score 20 --rank 1 \
    >>"$w/admin.log" 2>&1 || fail "member add bob: $(cat "$w/admin.log")"
  "$server" --db "$db" room add "$(big5 "$kRoomUtf8")" >>"$w/admin.log" 2>&1 ||
    fail "room add: $(cat "$w/admin.log")"
  # Message times are the server's local time; UTC here so that they can be checked.
  local -a vg
  mapfile -t vg < <(memcheck server)
  local -a tls_options=()
  if [ "$tls" = 1 ]; then
    # A self-signed certificate made for this round; the clients pin it.
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
      -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$w/tls-key.pem" \
      -out "$w/tls-cert.pem" >>"$w/admin.log" 2>&1 || fail "openssl could not make a certificate"
    tls_pin=$(openssl x509 -in "$w/tls-cert.pem" -noout -fingerprint -sha256 | sed 's/^.*=//')
    tls_options=(--tls-port 0 --tls-cert "$w/tls-cert.pem" --tls-key "$w/tls-key.pem")
  fi
  TZ=UTC "${vg[@]}" "$server" --db "$db" serve --bind 127.0.0.1 --port 0 "${tls_options[@]}" \
    --log-level debug 2>"$w/server.log" &
  server_pid=$!
  pids+=($server_pid)
  server_listens() {
    grep -q 'listening on 127.0.0.1 port' "$w/server.log" &&
      { [ "$tls" != 1 ] || grep -q 'listening for TLS on 127.0.0.1 port' "$w/server.log"; }
  }
  wait_for 10 "natterly-server listening" server_listens
  port=$(sed -n 's/.*listening on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$w/server.log")
  tls_port=$(sed -n 's/.*listening for TLS on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$w/server.log")

  # One UDP port for both clients' peer transfer, on two loopback addresses.
  udp_free() {
    local hex
    hex=$(printf ':%04X ' "$1")
    ! grep -qi -- "$hex" /proc/net/udp /proc/net/udp6 2>/dev/null
  }
  for _ in $(seq 50); do
    peer_port=$((20000 + RANDOM % 40000))
    udp_free "$peer_port" && break
  done

  # What the members say, all typed through the keyboard.
  line1="Hello bob, alice here." line2="Here is the fix:" code2=$'int Answer() {\n  return 42;\n}'
  line3="Big5 測試:你好,世界 ok" line4="Are you there, alice?"
  # Every character that the keyboard lacks gets a key of its own before the clients
  # start. Left to itself, xdotool rebinds one spare key for each such character while
  # typing, and a busy client that reads the key after the next rebinding gets another
  # character or none.
  local chars c free=() n=0
  chars=$(printf '%s' "$line1$line2$code2$line3$line4" | LC_ALL=C.UTF-8 grep -o '[^ -~]' | sort -u)
  mapfile -t free < <(xmodmap -pke | awk 'NF == 3 && $3 == "=" && $2 > 8 { print $2 }')
  for c in $chars; do
    [ $n -lt ${#free[@]} ] || fail "no spare key left for the character $c"
    xmodmap -e "keycode ${free[n]} = U$(printf '%s' "$c" | iconv -f UTF-8 -t UTF-32BE | od -An -tx1 |
      tr -d ' \n' | sed 's/^0*//' | tr a-f A-F)" || fail "xmodmap could not bind the character $c"
    n=$((n + 1))
  done

}

start_client() {
  local who=$1 bind=$2 left=$3 d="$w/$1" vg
  mapfile -t vg < <(memcheck "$who")
  mkdir -p "$d/home" "$d/config" "$d/runtime"
  chmod 700 "$d/runtime"
  cp "$natterly" "$d/natterly"
  local tls_settings=""
  [ "$tls" != 1 ] || tls_settings=$(printf 'TLS=1\nTLSPORT=%s\nTLSPIN=%s' "$tls_port" "$tls_pin")
  cat >"$d/Natterly.INI" <<EOF
[NATTERLY]
HOST=127.0.0.1
PORT=$port
PEERPORT=$peer_port
PEERBIND=$bind
$tls_settings
[LOGIN]
SAVEIT=N
[ROOM]
WINDOWLEFT=$left
WINDOWTOP=0
EOF
  # The tune goes to a file: ALSA's default device, per client, as raw samples.
  cat >"$d/home/.asoundrc" <<EOF
pcm.!default {
type file
slave.pcm "null"
file "$d/tone.raw"
format "raw"
}
EOF
  (cd "$d" && exec env -u QT_QPA_PLATFORMTHEME -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION \
    -u SESSION_MANAGER -u DBUS_SESSION_BUS_ADDRESS -u ALSA_CONFIG_PATH \
    HOME="$d/home" XDG_CONFIG_HOME="$d/config" XDG_DATA_HOME="$d/data" XDG_RUNTIME_DIR="$d/runtime" \
    QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1 LC_ALL=C.UTF-8 "${vg[@]}" ./natterly >"$d/client.log" 2>&1) &
  pid[$who]=$!
  pids+=($!)
}

enter_room() {
  local who=$1 password=$2 win
  step="step 3: $who signs in"
  say "$step"
  await "${pid[$who]}" "$kLogin" "login window"
  win=$WIN
  shot "$who-login" "$win"
  local attempt shown
  for attempt in 1 2; do
    retype_into "$win" 192 122 "$who"
    retype_into "$win" 192 162 "$password"
    click "$win" 122 268  # 確定
    for _ in $(seq $((150 * slow))); do has_window "${pid[$who]}" "$kLobby" && break 2; sleep 0.1; done
    # Still the login window alone, no box, no lobby: the keys went astray (a window just
    # shown on a busy display can miss them). Anything else is the client's answer.
    shown=$(xdotool search --all --onlyvisible --pid "${pid[$who]}" --name '.' 2>/dev/null | sort -u)
    [ "$shown" = "$win" ] || break
    say "no lobby and nothing else shown after signing in (attempt $attempt); typing again"
  done
  await "${pid[$who]}" "$kLobby" "lobby after signing in"
  win=$WIN
  step="step 3: $who enters the room"
  say "$step"
  # The room list comes in a moment after the lobby shows; a double click that came
  # before it found no row, and the lobby is then still alone on the screen.
  sleep 1
  shot "$who-lobby" "$win"
  enter_from_lobby "$who" "$win"
}
# enter_from_lobby WHO LOBBY: double-clicks the first room until its window shows.
enter_from_lobby() {
  local who=$1 win=$2 attempt shown
  for attempt in 1 2 3; do
    focus "$win"
    xdotool mousemove --window "$win" 60 56 click --repeat 2 --delay 80 1  # first general room
    # Entering waits 3 s at most for the server's answer.
    for _ in $(seq $((50 * slow))); do has_window "${pid[$who]}" "^$kRoomUtf8\$" && break 2; sleep 0.1; done
    shown=$(xdotool search --all --onlyvisible --pid "${pid[$who]}" --name '.' 2>/dev/null | sort -u)
    [ "$shown" = "$win" ] || fail "entering the room showed something else than the room window"
    say "no room window after double-click $attempt on the first room; the list was not there yet"
  done
  await "${pid[$who]}" "^$kRoomUtf8\$" "room window"
  room[$who]=$WIN
}

# Two clients, each a copy of the program in its own folder, sign in and enter the room.
step_two_members() {
  step="step 2: two clients"
  say "$step"
  start_client alice 127.0.0.1 0
  enter_room alice "$pw_alice"
  start_client bob 127.0.0.2 800
  enter_room bob "$pw_bob"
  sleep 0.5
  shot alice-room "${room[alice]}"
  shot bob-room "${room[bob]}"
}

# both_changed SUM_A SUM_B: both message lists show something other than before.
both_changed() {
  [ "$(region_sum "${room[alice]}" "$list_region")" != "$1" ] &&
    [ "$(region_sum "${room[bob]}" "$list_region")" != "$2" ]
}
# say_line WHO TEXT [CODE]: types the line (and the code on "附加程式碼"), sends it and
# waits until both windows show it.
say_line() {
  local who=$1 text=$2 code=${3:-} win=${room[$1]} before_a before_b
  before_a=$(region_sum "${room[alice]}" "$list_region")
  before_b=$(region_sum "${room[bob]}" "$list_region")
  type_into "$win" 430 457 "$text"
  if [ -n "$code" ]; then
    click "$win" 267 428  # the page "附加程式碼"
    sleep 0.2
    click "$win" 400 470  # into the code
    local first=1 line
    while IFS= read -r line; do
      [ $first -eq 1 ] || xdotool key Return
      first=0
      xdotool type --delay 15 -- "$line"
    done <<<"$code"
  fi
  sent_at+=("$(date -u +%s)")
  speakers+=("$who")
  texts+=("$text")
  codes+=("$code")
  if [ -n "$code" ]; then
    click "$win" 714 458  # 送出
  else
    xdotool key Return
  fi
  wait_for 10 "line of $who shown in both room windows" both_changed "$before_a" "$before_b"
}
# Lines both ways, one with code.
step_lines_both_ways() {
  step="step 4: lines both ways"
  say "$step"
  say_line alice "$line1"
  say_line bob "$line2" "$code2"
  say_line alice "$line3"
  shot alice-lines "${room[alice]}"
  shot bob-lines "${room[bob]}"

}

# The shortened road's end under Valgrind: every process ends on its own, so that
# memcheck counts what it still holds.
# ends_with_zero PID WHAT: waits for the process to end and wants exit status 0.
ends_with_zero() {
  local p=$1 what=$2 rc
  ended() { ! alive "$p"; }
  # Valgrind's leak search at the end takes a while of its own.
  wait_for 60 "$what ending" ended
  wait "$p"
  rc=$?
  [ "$rc" -eq 0 ] || fail "$what ended with status $rc"
}
leave_and_quit() {
  local who=$1 box lobby login p
  step="step 7: $who leaves the room"
  say "$step"
  focus "${room[$who]}"
  click "${room[$who]}" 714 485  # 離開
  await "${pid[$who]}" "$kBox" "question before leaving the room"
  box=$WIN
  focus "$box"
  xdotool key alt+y
  await "${pid[$who]}" "$kLobby" "lobby after leaving the room"
  lobby=$WIN
  step="step 7: $who signs out"
  say "$step"
  focus "$lobby"
  click "$lobby" 480 400  # 離開
  await "${pid[$who]}" "$kLogin" "login window after leaving the lobby"
  login=$WIN
  step="step 7: $who quits from the login window"
  say "$step"
  focus "$login"
  click "$login" 245 268  # 離開
  await "${pid[$who]}" "$kBox" "question before quitting"
  box=$WIN
  shot "$who-quit-question" "$box"
  focus "$box"
  p=${pid[$who]}
  unset "pid[$who]"  # its end is now what is awaited
  xdotool key alt+y
  ends_with_zero "$p" "$who's client"
}
leak_road_end() {
  leave_and_quit alice
  leave_and_quit bob
  step="step 8: server stopped"
  say "$step"
  kill -TERM "$server_pid"
  ends_with_zero "$server_pid" "natterly-server after SIGTERM"
  step="step 9: leak check"
  say "$step"
  python3 "$here/valgrind_leaks.py" --source-root "$(cd "$here/../.." && pwd)" "$art"/valgrind/*.xml ||
    fail "Valgrind found leaks of ours (above); its reports: $art/valgrind"
}

# save_transcript WHO: "儲存所有訊息", the path typed into the save dialog.
save_transcript() {
  local who=$1 win=${room[$1]} dialog file="$w/out/$1-transcript.txt"
  step="step 4: $who saves the transcript"
  focus "$win"
  click "$win" 405 506  # 儲存所有訊息
  await "${pid[$who]}" '^Save As$' "save dialog"
  dialog=$WIN
  focus "$dialog"
  shot "$who-save-dialog" "$dialog"
  xdotool type --delay 10 -- "$file"
  xdotool key Return
  wait_for 10 "transcript file $file" test -f "$file"
  wait_for 10 "save dialog closing" hidden "$dialog"
}
# check_transcript WHO: byte for byte against the lines sent, newest first, Big5 and
# CR LF; the times are the server's and must lie between sending and saving.
check_transcript() {
  local who=$1 file="$w/out/$1-transcript.txt" expected="$w/out/$1-expected.txt"
  local saved_at i line_no=1 stamp t ok
  saved_at=$(date -u +%s)
  : >"$expected"
  for ((i = ${#texts[@]} - 1; i >= 0; i--)); do
    stamp=$(sed -n "${line_no}p" "$file" | cut -c1-8)
    ok=0
    for ((t = sent_at[i]; t <= saved_at; t++)); do
      [ "$(date -u -d "@$t" +%H:%M:%S)" = "$stamp" ] && ok=1 && break
    done
    [ $ok -eq 1 ] || stamp="(a time between $(date -u -d "@${sent_at[i]}" +%T) and $(date -u -d "@$saved_at" +%T))"
    big5 "$stamp ${speakers[i]} ${texts[i]}" >>"$expected"
    printf '\r\n' >>"$expected"
    line_no=$((line_no + 1))
    if [ -n "${codes[i]}" ]; then
      big5 "${codes[i]//$'\n'/$'\r\n'}" >>"$expected"
      printf '\r\n' >>"$expected"
      line_no=$((line_no + $(printf '%s\n' "${codes[i]}" | wc -l)))
    fi
  done
  if ! cmp -s "$expected" "$file"; then
    {
      echo "--- expected (line ends shown as <CR>):"
      iconv -f CP950 -t UTF-8 -c <"$expected" | sed 's/\r$/<CR>/'
      echo "--- saved by $who:"
      iconv -f CP950 -t UTF-8 -c <"$file" | sed 's/\r$/<CR>/'
      cmp "$expected" "$file"
    }
    fail "$who's transcript differs from the lines sent"
  fi
}
# Each window's transcript saved and compared byte for byte.
step_transcripts() {
  step="step 4: saving transcripts"
  save_transcript alice
  save_transcript bob
  step="step 4: transcripts"
  check_transcript alice
  check_transcript bob
  say "both transcripts match byte for byte"

}

# The alert tune while alice's room window is hidden in the tray.
step_alert_tune() {
  step="step 5: alert for a hidden window"
  say "$step"
  if [ $have_tray -eq 0 ]; then
    say "SKIPPED step 5: no tray host (trayer is not installed), so a room window cannot be hidden"
  elif [ ! -r /usr/share/alsa/alsa.conf ]; then
    say "SKIPPED step 5: ALSA's configuration is missing here, so the tune cannot be recorded"
  else
    local icon="" cand
    for cand in $(xdotool search --all --pid "${pid[alice]}" --class '^natterly$' 2>/dev/null); do
      xprop -id "$cand" _XEMBED_INFO 2>/dev/null | grep -q '=' && icon=$cand
    done
    [ -n "$icon" ] || fail "alice's tray icon is not in the tray"
    tone="$w/alice/tone.raw"
    tone_size() { stat -c %s "$tone" 2>/dev/null || echo 0; }
    local before
    before=$(tone_size)
    click "$icon" 11 17
    wait_for 5 "alice's room window hiding after a click on its tray icon" hidden "${room[alice]}"
    shot alice-hidden root
    type_into "${room[bob]}" 430 457 "$line4"
    xdotool key Return
    tune_played() { [ $(($(tone_size) - before)) -ge "$kTuneBytes" ]; }
    wait_for 10 "alert tune of $kTuneBytes bytes recorded from alice's client" tune_played
    sleep 0.5
    local grown=$(($(tone_size) - before))
    # One tune, not two: the size may round up to a period of the device, never more.
    [ "$grown" -le $((kTuneBytes + kTuneBytes / 10)) ] ||
      fail "alice's client played $grown bytes of tune for one line, expected $kTuneBytes"
    # Sound, then silence, seven times: 700 ms of a square wave (no sample is 0) and 350 ms
    # of zeros.
    local sounding
    sounding=$(tail -c "$grown" "$tone" | tr -d '\0' | wc -c)
    [ "$sounding" -ge $((kTuneBytes * 2 / 3 * 95 / 100)) ] && [ "$sounding" -le $((kTuneBytes * 2 / 3 * 105 / 100)) ] ||
      fail "of the tune's $grown bytes, $sounding sound; expected two thirds (notes of 100 ms, rests of 50 ms)"
    say "tune recorded: $grown bytes (expected $kTuneBytes), $sounding of them sounding"
    # The line addresses alice: without a notification service, the tray's balloon tells her.
    shot alice-mention-balloon root
    click "$icon" 11 17
    wait_for 5 "alice's room window showing after a second click on its tray icon" visible "${room[alice]}"
  fi

}

# A file from bob to alice, peer to peer.
step_file_transfer() {
  step="step 6: file transfer"
  say "$step"
  local sent="$w/out/payload.bin" received="$w/out/received.bin"
  head -c 5000 /dev/urandom >"$sent"
  printf 'end of the payload\r\n' >>"$sent"
  send_file bob 0 "$sent" "$received" with-shots
  wait_for 20 "title 傳送完成! on bob's room window" title_is "${room[bob]}" '傳送完成!'
  wait_for 10 "title 接收完成! on alice's room window" title_is "${room[alice]}" '接收完成!'
  shot bob-sent "${room[bob]}"
  shot alice-received "${room[alice]}"
  cmp "$sent" "$received" || fail "the received file differs from the file sent"
  [ ! -e "$received.part" ] || fail "the received file is whole, yet $received.part is still there"
  say "file of $(stat -c %s "$sent") bytes arrived intact"

}

# Long transfers, and what a member does meanwhile: the sender's font dialog, the
# receiver minimised into the tray, the sender leaving.
step_long_transfers() {
  # Large enough to run for several seconds: the actions below happen while it runs.
  local big="$w/out/big.bin"
  head -c $((1024 * 1024)) /dev/urandom >"$w/out/chunk.bin"
  for _ in $(seq 192); do cat "$w/out/chunk.bin"; done >"$big"
  local big_size
  big_size=$(size_of "$big")
  # running FILE: the transfer into FILE has begun and not yet ended. A file being received
  # is written as FILE.part and takes its name once whole.
  running() { local n; n=$(size_of "$1"); [ "$n" -gt 0 ] && [ "$n" -lt "$big_size" ]; }
  # still_running FILE WHAT: fails when the transfer ended before WHAT could be seen.
  still_running() {
    running "$1" || fail "the transfer ended (or never began) before $2 could be seen; the file is $(size_of "$1") of $big_size bytes"
  }

  step="step 6b: the font dialog on the sender during a transfer"
  say "$step"
  local got1="$w/out/big-1.bin" part1="$w/out/big-1.bin.part" font before began
  began=$(date +%s%N)
  send_file bob 0 "$big" "$got1"
  wait_for 20 "the transfer into $part1 under way" running "$part1"
  [ ! -e "$got1" ] || fail "$got1 exists before the file is whole"
  focus "${room[bob]}"
  click "${room[bob]}" 229 506  # 訊息字體大小
  await "${pid[bob]}" '^Select Font$' "font dialog of the sender"
  font=$WIN
  shot bob-font-dialog-during-transfer "$font"
  still_running "$part1" "the font dialog"
  before=$(size_of "$part1")
  wait_for 10 "blocks arriving while bob's font dialog is open" grows "$part1" "$before"
  visible "$font" || fail "bob's font dialog closed by itself"
  say "$(( $(size_of "$part1") - before )) bytes arrived while the sender's font dialog was open"
  focus "$font"
  xdotool key Escape
  wait_for 10 "bob's font dialog closing" hidden "$font"
  wait_for 60 "title 傳送完成! on bob's room window" title_is "${room[bob]}" '傳送完成!'
  wait_for 10 "title 接收完成! on alice's room window" title_is "${room[alice]}" '接收完成!'
  cmp "$big" "$got1" || fail "the file received during the font dialog differs from the file sent"
  [ ! -e "$part1" ] || fail "the file is whole under its name, yet $part1 is still there"
  rm -f "$got1"
  local took_ms=$(( ($(date +%s%N) - began) / 1000000 ))
  say "$big_size bytes arrived intact in $took_ms ms"
  # The next transfers run for about 40 s at that rate, whatever this machine's speed:
  # the member's actions must fall inside them, even when the machine speeds up.
  local chunks=$(( 192 * 40000 / (took_ms > 0 ? took_ms : 1) ))
  [ "$chunks" -ge 192 ] || chunks=192
  [ "$chunks" -le 2000 ] || chunks=2000
  for _ in $(seq "$chunks"); do cat "$w/out/chunk.bin"; done >"$big"
  big_size=$(size_of "$big")

  step="step 6c: the receiver minimises into the tray during a transfer"
  say "$step"
  local got2="$w/out/big-2.bin" part2="$w/out/big-2.bin.part" icon="" cand
  if [ $have_tray -eq 0 ]; then
    say "SKIPPED step 6c: no tray host (trayer is not installed)"
  else
    for cand in $(xdotool search --all --pid "${pid[alice]}" --class '^natterly$' 2>/dev/null); do
      xprop -id "$cand" _XEMBED_INFO 2>/dev/null | grep -q '=' && icon=$cand
    done
    [ -n "$icon" ] || fail "alice's tray icon is not in the tray"
    send_file bob 0 "$big" "$got2"
    wait_for 20 "the transfer into $part2 under way" running "$part2"
    xdotool windowminimize "${room[alice]}"
    wait_for 10 "alice's room window hiding in the tray after minimising" hidden "${room[alice]}"
    shot alice-minimised-during-transfer root
    still_running "$part2" "the window hidden"
    before=$(size_of "$part2")
    wait_for 10 "blocks arriving while alice's window is hidden" grows "$part2" "$before"
    click "$icon" 11 17
    wait_for 10 "alice's room window showing again from the tray" visible "${room[alice]}"
    still_running "$part2" "the window shown again"
    before=$(size_of "$part2")
    wait_for 10 "blocks arriving after alice's window showed again" grows "$part2" "$before"
    wait_for 60 "title 傳送完成! on bob's room window" title_is "${room[bob]}" '傳送完成!'
    wait_for 10 "title 接收完成! on alice's room window" title_is "${room[alice]}" '接收完成!'
    shot alice-received-after-minimising "${room[alice]}"
    cmp "$big" "$got2" || fail "the file received while minimised differs from the file sent"
    rm -f "$got2"
    say "$big_size bytes arrived intact across minimising and showing again"
  fi

  # Both clients reach the server from 127.0.0.1, so the member list gives that address
  # for both; only alice listens there, and files go to her.
  step="step 6d: the sender leaves the room during a transfer"
  say "$step"
  local got3="$w/out/big-3.bin" part3="$w/out/big-3.bin.part" box
  send_file bob 0 "$big" "$got3"
  wait_for 20 "the transfer into $part3 under way" running "$part3"
  focus "${room[bob]}"
  click "${room[bob]}" 714 485  # 離開
  await "${pid[bob]}" "$kBox" "question about the file being sent"
  box=$WIN
  shot bob-leave-during-send "$box"
  still_running "$part3" "the question"
  before=$(size_of "$part3")
  wait_for 10 "blocks arriving while the question is open" grows "$part3" "$before"
  focus "$box"
  xdotool key alt+n  # stays: the send goes on
  wait_for 10 "the question closing" hidden "$box"
  before=$(size_of "$part3")
  wait_for 10 "blocks arriving after answering No" grows "$part3" "$before"
  still_running "$part3" "leaving for good"
  click "${room[bob]}" 714 485  # 離開, for good this time
  await "${pid[bob]}" "$kBox" "question about the file being sent"
  box=$WIN
  focus "$box"
  xdotool key alt+y
  wait_for 10 "the question about the file closing" hidden "$box"
  await "${pid[bob]}" "$kBox" "question before leaving the room"
  box=$WIN
  focus "$box"
  xdotool key alt+y
  await "${pid[bob]}" "$kLobby" "lobby after leaving during a send"
  local bob_lobby=$WIN
  before=$(size_of "$part3")
  sleep 1
  [ "$(size_of "$part3")" -eq "$before" ] || fail "blocks still arrive after bob left the room"
  # alice hears nothing more; after the time limit she gives up and takes offers again.
  wait_for 40 "title 接收失敗! on alice's room window" title_is "${room[alice]}" '接收失敗!'
  shot alice-receive-failed "${room[alice]}"
  # Closed now: what was still buffered when bob left is on disk too.
  before=$(size_of "$part3")
  cmp -n "$before" "$big" "$part3" || fail "the part received before bob left differs from the file sent"
  [ ! -e "$got3" ] || fail "a file cut short appears under its full name $got3"
  grep -qF "檔案傳送: 接收失敗!" "$(log_of alice)" && grep -qF "$part3" "$(log_of alice)" ||
    fail "alice's room has no line naming $part3: $(tail -n2 "$(log_of alice)")"
  rm -f "$part3"
  say "bob left during a send: it stopped at once; alice kept the $before bytes received as $part3 and gave up after 30 s"
  # bob goes back into the room for the end of the road.
  enter_from_lobby bob "$bob_lobby"

  step="step 6e: the receiver leaves the room during a transfer"
  say "$step"
  local got4="$w/out/big-4.bin" part4="$w/out/big-4.bin.part" alice_lobby
  send_file bob 0 "$big" "$got4"
  wait_for 20 "the transfer into $part4 under way" running "$part4"
  focus "${room[alice]}"
  click "${room[alice]}" 714 485  # 離開
  await "${pid[alice]}" "$kBox" "question about the file being received"
  box=$WIN
  shot alice-leave-during-receive "$box"
  still_running "$part4" "the question"
  before=$(size_of "$part4")
  wait_for 10 "blocks arriving while alice's question is open" grows "$part4" "$before"
  focus "$box"
  xdotool key alt+y
  wait_for 10 "the question about the file closing" hidden "$box"
  await "${pid[alice]}" "$kBox" "question before leaving the room"
  box=$WIN
  focus "$box"
  xdotool key alt+y
  await "${pid[alice]}" "$kLobby" "lobby after leaving during a receive"
  alice_lobby=$WIN
  before=$(size_of "$part4")
  sleep 1
  [ "$(size_of "$part4")" -eq "$before" ] || fail "$part4 still grows after alice left the room"
  [ "$before" -gt 0 ] && [ "$before" -lt "$big_size" ] || fail "$part4 holds $before of $big_size bytes"
  cmp -n "$before" "$big" "$part4" || fail "the part received before alice left differs from the file sent"
  [ ! -e "$got4" ] || fail "a file cut short by leaving appears under its full name $got4"
  grep -F "$part4" "$(log_of alice)" | grep -qF "檔案傳送: 接收失敗!" ||
    fail "alice's room log has no line naming $part4: $(tail -n2 "$(log_of alice)")"
  # Without its receiver, bob's send fails at the end of its wait for the block's answer.
  wait_for 20 "title 傳送失敗! on bob's room window" title_is "${room[bob]}" '傳送失敗!'
  rm -f "$part4" "$big" "$w/out/chunk.bin"
  say "alice left during a receive: asked first, she kept the $before bytes received as $part4, and her room's log names it"
  # alice goes back into the room for the end of the road.
  enter_from_lobby alice "$alice_lobby"
}

# log_of WHO: the file of today's lines in WHO's log of the room.
log_of() { echo "$w/$1/data/natterly/logs/$1/$kRoomUtf8/$(date -u +%Y-%m-%d).log"; }
# log_holds WHO SPEAKER TEXT: the log's last line is SPEAKER's and ends in TEXT (the input
# line may have held a member's code before it).
log_holds() {
  local last
  last=$(tail -n1 "$(log_of "$1")" 2>/dev/null)
  [[ "$last" == *" $2: "* && "$last" == *"$3" ]]
}
# alice's log holds every line she saw; bob's code in her viewer in colour; a client killed
# right after a line showed has that line in its log.
step_kept_logs() {
  step="step 6: kept logs"
  say "$step"
  local log i n=0
  log=$(log_of alice)
  [ -f "$log" ] || fail "no log of the room for alice at $log"
  for i in "${!texts[@]}"; do
    grep -qF " ${speakers[i]}: ${texts[i]}" "$log" || fail "alice's log lacks the line \"${texts[i]}\" of ${speakers[i]}"
    n=$((n + 1))
  done
  grep -qF "    int Answer() {" "$log" || fail "alice's log lacks bob's code, indented"
  say "alice's log holds all $n lines sent, with the code indented"

  # The newest lines are line4, line3, then bob's line with code: the third row.
  focus "${room[alice]}"
  click "${room[alice]}" 400 57
  sleep 1.5
  shot alice-code-viewer "${room[alice]}"

  local before line5="Written before the crash, alice"
  type_into "${room[bob]}" 430 457 "$line5"
  # Focus moving to bob's window repaints alice's selected row in its inactive colours: take
  # the picture to compare against only once her list has settled.
  local settled
  before=$(region_sum "${room[alice]}" "$list_region")
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    sleep 0.3
    settled=$(region_sum "${room[alice]}" "$list_region")
    [ "$settled" = "$before" ] && break
    before=$settled
  done
  xdotool key Return
  alice_shows() { [ "$(region_sum "${room[alice]}" "$list_region")" != "$before" ]; }
  wait_for 10 "bob's line shown in alice's room window" alice_shows
  kill -KILL "${pid[alice]}"
  { wait "${pid[alice]}"; } 2>/dev/null
  log_holds alice bob "$line5" || fail "alice's client was killed right after showing a line, and her log lacks it: $(tail -n2 "$log")"
  say "the line shown just before alice's client was killed is in her log"
  start_client alice 127.0.0.1 0
  enter_room alice "$pw_alice"
}

# alice leaves the room, then the lobby.
step_leaving() {
  step="step 7: leaving"
  say "$step"
  local box lobby
  focus "${room[alice]}"
  click "${room[alice]}" 714 485  # 離開
  await "${pid[alice]}" "$kBox" "question before leaving the room"
  box=$WIN
  shot alice-leave-question "$box"
  focus "$box"
  xdotool key alt+y
  await "${pid[alice]}" "$kLobby" "lobby after leaving the room"
  lobby=$WIN
  sleep 0.5
  shot alice-lobby-again "$lobby"
  focus "$lobby"
  click "$lobby" 480 400  # 離開
  local login
  await "${pid[alice]}" "$kLogin" "login window after leaving the lobby"
  login=$WIN
  shot alice-signed-out "$login"

}

# The server dies while bob is in the room.
step_server_killed() {
  step="step 8: server killed"
  say "$step"
  kill -KILL "$server_pid"
  { wait "$server_pid"; } 2>/dev/null
  await "${pid[bob]}" "$kLogin" "login window of bob after the server was killed"
  login=$WIN
  wait_for 5 "bob's room window closing" no_window "${pid[bob]}" "^$kRoomUtf8\$"
  sleep 1
  clients_alive
  local shown
  shown=$(xdotool search --all --onlyvisible --pid "${pid[bob]}" --name '.' 2>/dev/null | sort -u)
  [ "$shown" = "$login" ] ||
    fail "bob's client shows more than the login window: $(for x in $shown; do xdotool getwindowname "$x"; done | tr '\n' '|')"
  shot bob-back-at-login "$login"
  shot screen-at-end root

}

# Both members' links go to the TLS port, none to the plain one.
step_links_encrypted() {
  step="step 3b: links encrypted"
  say "$step"
  local tls_links plain_links
  tls_links=$(ss -tnH state established "( dport = :$tls_port )" | wc -l)
  plain_links=$(ss -tnH state established "( dport = :$port )" | wc -l)
  [ "$tls_links" -eq 2 ] || fail "$tls_links links to the TLS port $tls_port, expected alice's and bob's"
  [ "$plain_links" -eq 0 ] || fail "$plain_links links to the plain port $port in the TLS round"
  say "both members are linked through TLS (port $tls_port, certificate pinned)"
}

# ---- One round, in its own subshell: its EXIT trap stops what it started. ----
run_round() {
  local round=$1
  # What the steps share, for this round only.
  local pw_alice pw_bob server_pid port peer_port line1 line2 code2 line3 line4
  # The second round talks over TLS (the server's second port, a pinned certificate).
  local tls=0 tls_port="" tls_pin=""
  [ "$round" -ne 2 ] || tls=1
  local list_region="580x380+175+20"
  local -a sent_at=() speakers=() texts=() codes=()
  round_start=$(date +%s.%N)
  # Globals of this round's subshell: the EXIT trap still needs them after the return.
  w=$(mktemp -d /tmp/natterly-e2e-XXXXXX)
  art="$artifacts/round-$round"
  rm -rf "$art"
  mkdir -p "$art"
  pids=()
  shots=0
  step="setup"
  declare -A pid room  # client process and room window of each member

  cleanup() {
    local p
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do
      for _ in $(seq 20); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$p" 2>/dev/null
      { wait "$p"; } 2>/dev/null
    done
    rm -rf "$w"
  }
  trap cleanup EXIT

  WIN=""
  step_display_and_server
  step_two_members
  [ "$tls" != 1 ] || step_links_encrypted
  step_lines_both_ways
  if [ -n "$valgrind_who" ]; then
    leak_road_end
    say "round $round passed"
    return
  fi
  step_transcripts
  step_alert_tune
  step_file_transfer
  step_kept_logs
  # They take a while: once a test run is enough.
  [ "$round" -ne 1 ] || step_long_transfers
  step_leaving
  step_server_killed
  say "round $round passed"
}

status=0
for r in $(seq "$rounds"); do
  t0=$(date +%s.%N)
  (run_round "$r")
  rc=$?
  printf 'round %d: %s in %s s\n' "$r" "$([ $rc -eq 0 ] && echo passed || echo FAILED)" "$(since "$t0")"
  [ $rc -eq 0 ] || { status=1; break; }
done
exit $status
