#!/usr/bin/env bash
# Fan-out at saturation beside an IRC server: bench/server_load's room load (many members in
# one room, each line relayed to all of them) against natterly-server and against ngircd,
# interleaved round by round, so that what the machine's other work takes falls on both.
# Reports per round and as medians the delivered lines per second, the p50 and p99 latency
# from send to receipt, the CPU time each server spent per delivered line, and the ratios
# natterly/ngircd. On a machine that other work shares, the CPU per line is the steadier
# figure: the rate follows what share of the cores the server got.
#
#   bench/fanout_vs_ircd.sh [--rounds 5] [--clients 500] [--rate 10000] [--lines 10]
#                           [--line-bytes 100] [--build build] [--server PATH]
#                           [--baseline PATH]
#
# --server runs another natterly-server binary in place of the build's; --baseline runs one
# more (an older build, say) in each round as well, so that a change shows beside ngircd and
# beside what it changed in the same conditions.
# --rate is the lines per second offered by all members together, --lines how many each
# sends. ngircd (Debian's `ngircd` package) runs as our own process with a private
# configuration in a temp folder, on a free loopback port; its flood penalties are off, as
# natterly-server has none for chat lines, so that both relay as fast as they can. Each run
# gets a fresh server.
set -euo pipefail

rounds=5 clients=500 rate=10000 lines=10 lineBytes=100
build=build
serverArgs=()
baseline=
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --clients) clients=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --lines) lines=$2; shift 2 ;;
    --line-bytes) lineBytes=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --server) serverArgs=(--server "$2"); shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

load="$build/bench/server_load"
[ -x "$load" ] || { echo "no $load: build the server_load target first" >&2; exit 1; }
ngircd=$(command -v ngircd || echo /usr/sbin/ngircd)
[ -x "$ngircd" ] || { echo "no ngircd: apt-get install ngircd" >&2; exit 1; }

work=$(mktemp -d /tmp/fanout-vs-ircd-XXXXXX)
ircPid=
stopIrc() {
  if [ -n "$ircPid" ]; then
    kill "$ircPid" 2>/dev/null || true
    wait "$ircPid" 2>/dev/null || true
    ircPid=
  fi
}
trap 'stopIrc; rm -rf "$work"' EXIT

freePort() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A fresh ngircd on a free loopback port; sets ircPort and ircPid.
startIrc() {
  ircPort=$(freePort)
  cat >"$work/ngircd.conf" <<EOF
[Global]
Name = load.natterly.test
Info = fan-out load
Listen = 127.0.0.1
Ports = $ircPort
MotdPhrase = load
PidFile = $work/ngircd.pid
ServerUID = $(id -u)
ServerGID = $(id -g)
[Limits]
MaxConnections = 0
MaxConnectionsIP = 0
MaxJoins = 0
MaxPenaltyTime = 0
PingTimeout = 600
PongTimeout = 600
[Options]
DNS = no
Ident = no
PAM = no
EOF
  "$ngircd" -n -f "$work/ngircd.conf" >"$work/ngircd.log" 2>&1 &
  ircPid=$!
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$ircPort") 2>/dev/null; then return 0; fi
    kill -0 "$ircPid" 2>/dev/null || break
    sleep 0.1
  done
  echo "ngircd did not start:" >&2
  cat "$work/ngircd.log" >&2
  exit 1
}

# The relay row of a server_load run: delivered expected seconds lines/s p50 p99 disconnects
# cpu-us-per-line.
runLoad() {
  "$load" --clients "$clients" --lines "$lines" --rate "$rate" --line-bytes "$lineBytes" \
    --only relay "$@" >"$work/out" 2>"$work/err" || true
  local row
  row=$(awk -v n="$clients" '$1 == n && NF == 11 { print $3, $4, $5, $6, $7, $8, $10, $11 }' "$work/out")
  if [ -z "$row" ]; then
    echo "server_load gave no result:" >&2
    cat "$work/out" "$work/err" >&2
    exit 1
  fi
  echo "$row"
}

echo "# $clients members in one room, $rate lines/s offered, $lines lines each," \
  "$lineBytes-byte lines, $rounds rounds; $(nproc) cores; load at start:$(cut -d' ' -f1-3 /proc/loadavg)"
row='%-6s %-9s %10s %10s %8s %10s %9s %9s %5s %8s\n'
printf "$row" round server delivered expected seconds "lines/s" "p50 ms" "p99 ms" disc "us/line"
results="$work/results"
: >"$results"
for round in $(seq "$rounds"); do
  if [ -n "$baseline" ]; then
    read -r d e s r p50 p99 disc cpu < <(runLoad --server "$baseline")
    printf "$row" "$round" baseline "$d" "$e" "$s" "$r" "$p50" "$p99" "$disc" "$cpu"
    echo "baseline $round $r $p50 $p99 $cpu" >>"$results"
  fi
  read -r d e s r p50 p99 disc cpu < <(runLoad "${serverArgs[@]}")
  printf "$row" "$round" natterly "$d" "$e" "$s" "$r" "$p50" "$p99" "$disc" "$cpu"
  echo "natterly $round $r $p50 $p99 $cpu" >>"$results"

  startIrc
  read -r d e s r p50 p99 disc cpu < <(runLoad --irc "127.0.0.1:$ircPort" --irc-pid "$ircPid")
  stopIrc
  printf "$row" "$round" ngircd "$d" "$e" "$s" "$r" "$p50" "$p99" "$disc" "$cpu"
  echo "ngircd $round $r $p50 $p99 $cpu" >>"$results"
done

# Medians of each server, the ratio of the medians, and the spread of the per-round ratios.
python3 - "$results" <<'EOF'
import statistics, sys
by = {}
for line in open(sys.argv[1]):
    name, _, *values = line.split()
    for key, value in zip(("rate", "p50", "p99", "cpu"), values):
        by.setdefault(name, {}).setdefault(key, []).append(float(value))
med = {n: {k: statistics.median(v) for k, v in d.items()} for n, d in by.items()}
print()
print("%-9s %10s %9s %9s %8s   (medians; lines/s min-max)" % ("server", "lines/s", "p50 ms",
                                                              "p99 ms", "us/line"))
for n in ("baseline", "natterly", "ngircd"):
    if n not in med:
        continue
    m = med[n]
    print("%-9s %10.0f %9.2f %9.2f %8.3f   (%.0f-%.0f)" % (n, m["rate"], m["p50"], m["p99"],
                                                           m["cpu"], min(by[n]["rate"]),
                                                           max(by[n]["rate"])))
ratios = [a / b for a, b in zip(by["natterly"]["rate"], by["ngircd"]["rate"]) if b > 0]
a, b = med["natterly"], med["ngircd"]
print()
print("natterly/ngircd delivered lines/s: %.2fx (per round %.2f-%.2f)" % (
    a["rate"] / b["rate"], min(ratios), max(ratios)))
print("natterly/ngircd latency: p50 %.2fx, p99 %.2fx" % (a["p50"] / b["p50"], a["p99"] / b["p99"]))
if a["cpu"] > 0 and b["cpu"] > 0:
    print("natterly/ngircd CPU per delivered line: %.2fx" % (a["cpu"] / b["cpu"]))
if "baseline" in med:
    c = med["baseline"]
    ratios = [x / y for x, y in zip(by["baseline"]["rate"], by["ngircd"]["rate"]) if y > 0]
    print("baseline/ngircd delivered lines/s: %.2fx (per round %.2f-%.2f)" % (
        c["rate"] / b["rate"], min(ratios), max(ratios)))
    print("baseline/ngircd latency: p50 %.2fx, p99 %.2fx" % (c["p50"] / b["p50"],
                                                             c["p99"] / b["p99"]))
    if c["cpu"] > 0 and b["cpu"] > 0:
        print("baseline/ngircd CPU per delivered line: %.2fx" % (c["cpu"] / b["cpu"]))
EOF
echo "# load at end:$(cut -d' ' -f1-3 /proc/loadavg)"
