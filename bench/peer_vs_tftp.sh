#!/usr/bin/env bash
# Moves one file over loopback with the peer transfer (two client processes, bench/peer_bench)
# and with TFTP (Debian's tftpd-hpa as server, atftp as client with 1024-byte blocks),
# interleaved A B A B because this machine is noisy. Prints each run and the medians.
#
# Environment: ROUNDS (3), SIZE_MB (64), TITLE (every|throttled|none; default throttled, what
# the client does), BUILD (build folder, default <root>/build), TFTP_PORT (16969).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
rounds=${ROUNDS:-3}
size_mb=${SIZE_MB:-64}
titles=${TITLE:-throttled}
tftp_port=${TFTP_PORT:-16969}
bench="$build/bench/peer_bench"

for tool in in.tftpd atftp python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh installs it)" >&2; exit 2; }
done
[ -x "$bench" ] || { echo "missing $bench: build first" >&2; exit 2; }

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

head -c $((size_mb * 1048576)) /dev/urandom >"$work/f.bin"
chmod 644 "$work/f.bin"

# The windows are real: under Xvfb when there is no display, else offscreen.
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  display=":$((90 + RANDOM % 9))"
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
  export DISPLAY=$display QT_QPA_PLATFORM=xcb
elif [ -z "${DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi

# The TFTP server as a plain foreground process; as root it serves from a chroot as nobody.
if [ "$(id -u)" -eq 0 ]; then
  in.tftpd -L -a "127.0.0.1:$tftp_port" -s "$work" -u nobody &
  remote=f.bin
else
  in.tftpd -L -a "127.0.0.1:$tftp_port" &
  remote="$work/f.bin"
fi
tftpd=$!
pids+=($tftpd)
sleep 0.3

# One TFTP download. tftpd-hpa serves each request from a child that the kernel reaps
# unaccounted, so its CPU time is sampled from /proc every 5 ms while it lives (the loss
# is at most one sample, 10 ms at 100 ticks a second).
run_tftp() {
  python3 - "$tftpd" "$tftp_port" "$remote" "$work/tftp.out" "$work/f.bin" <<'EOF'
import os, subprocess, sys, time, filecmp
server, port, remote, out, original = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
tick = os.sysconf("SC_CLK_TCK")
def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []
def cpu(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / tick
    except OSError:
        return None
if os.path.exists(out):
    os.remove(out)
last = {}
start = time.perf_counter()
client = subprocess.Popen(["atftp", "--option", "blksize 1024", "-g", "-r", remote, "-l", out,
                           "127.0.0.1", port], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
while True:
    for c in children(server):
        v = cpu(c)
        if v is not None:
            last[c] = v
    done = client.poll()
    if done is not None:
        break
    time.sleep(0.005)
seconds = time.perf_counter() - start
for c in children(server):
    v = cpu(c)
    if v is not None:
        last[c] = v
# The client's own CPU, from the kernel's accounting of this process's children.
import resource
ru = resource.getrusage(resource.RUSAGE_CHILDREN)
client_cpu = ru.ru_utime + ru.ru_stime
server_cpu = sum(last.values())
if done != 0 or not filecmp.cmp(out, original, shallow=False):
    print("tftp failed", file=sys.stderr)
    sys.exit(1)
mb = os.path.getsize(original) / 1048576
print(f"tftp bytes={os.path.getsize(original)} seconds={seconds:.3f} MBps={mb / seconds:.2f} "
      f"cpu_ms_per_MB={(client_cpu + server_cpu) * 1000 / mb:.2f} "
      f"cpu_ms_client={client_cpu * 1000:.0f} cpu_ms_server={server_cpu * 1000:.0f}")
EOF
}

run_peer() {
  "$bench" "$work/f.bin" "$work/peer.out" --titles "$titles" 2>/dev/null
}

echo "# $size_mb MiB over loopback, $rounds rounds, peer titles: $titles, Qt platform: ${QT_QPA_PLATFORM:-default}"
results="$work/results"
: >"$results"
for ((r = 1; r <= rounds; r++)); do
  run_peer | tee -a "$results"
  run_tftp | tee -a "$results"
done

median() {  # kind field
  grep "^$1 " "$results" | sed -n "s/.* $2=\([0-9.]*\).*/\1/p" | sort -n |
    awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'
}
echo "# medians: peer $(median peer MBps) MB/s, $(median peer cpu_ms_per_MB) CPU ms/MB;" \
  "tftp $(median tftp MBps) MB/s, $(median tftp cpu_ms_per_MB) CPU ms/MB"
