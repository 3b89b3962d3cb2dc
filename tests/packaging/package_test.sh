#!/usr/bin/env bash
# Builds the Debian package from a build tree with cpack, checks its file list and
# control data, unpacks it into a scratch folder (no system-wide install) and runs the
# unpacked programs: the client under the offscreen platform for two seconds, the
# server's --help. Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/natterly-package-XXXXXX)
client=""
cleanup() {
  if [ -n "$client" ]; then kill "$client" 2>/dev/null || true; wait "$client" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate readelf identify; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (see scripts/deps.sh)"
done

# --- Build the package into the scratch folder, not beside the build.
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
fi
debs=("$work"/out/natterly_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one natterly_*.deb, found: ${debs[*]}"
deb=${debs[0]}
echo "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"

# --- File list: path, then the mode it must have; everything owned by root.
dpkg-deb -c "$deb" >"$work/list"
expect_file() {
  local path=$1 mode=$2 line
  line=$(awk -v p="./$path" '$6 == p' "$work/list")
  [ -n "$line" ] || fail "package lacks /$path"
  [ "$(awk '{print $1}' <<<"$line")" = "$mode" ] || fail "/$path has mode $(awk '{print $1}' <<<"$line"), not $mode"
  [ "$(awk '{print $2}' <<<"$line")" = "root/root" ] || fail "/$path is not owned by root: $line"
}
expect_file usr/bin/natterly -rwxr-xr-x
expect_file usr/bin/natterly-server -rwxr-xr-x
expect_file usr/share/applications/natterly.desktop -rw-r--r--
expect_file usr/share/icons/hicolor/64x64/apps/natterly.png -rw-r--r--
expect_file usr/share/icons/hicolor/128x128/apps/natterly.png -rw-r--r--
expect_file usr/lib/systemd/system/natterly-server.service -rw-r--r--
# Nothing outside /usr: the database folder and the account come from postinst.
outside=$(awk '$6 !~ /^\.\/(usr\/.*)?$/ {print $6}' "$work/list")
[ -z "$outside" ] || fail "files outside /usr: $(tr '\n' ' ' <<<"$outside")"


# --- Control data: run-time needs and the maintainer scripts.
depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6widgets6 libqt6network6 libsodium libsqlite3 libssl3 qt6-qpa-plugins adduser libcap2-bin \
  ca-certificates; do
  grep -q "$need" <<<"$depends" || fail "Depends lacks $need: $depends"
done
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "maintainer script $script missing or not executable"
  sh -n "$work/control/$script" || fail "maintainer script $script does not parse"
done
grep -q "adduser --system" "$work/control/postinst" || fail "postinst does not create the natterly account"
grep -q "setcap cap_net_bind_service=+ep /usr/bin/natterly" "$work/control/postinst" ||
  fail "postinst does not let the client listen on port 80 for file transfer"

# --- Unpack and look at the installed files.
root="$work/root"
dpkg-deb -x "$deb" "$root"
for program in natterly natterly-server; do
  # A run path into the build tree would make the package work only on this machine.
  if readelf -d "$root/usr/bin/$program" | grep -Eq 'RPATH|RUNPATH'; then
    fail "/usr/bin/$program carries a run path: $(readelf -d "$root/usr/bin/$program" | grep -E 'RPATH|RUNPATH')"
  fi
done

desktop="$root/usr/share/applications/natterly.desktop"
validation=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $validation"
[ -z "$validation" ] || fail "desktop-file-validate has remarks: $validation"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ -x "$root/usr/bin/${exec_line%% *}" ] || fail "Exec=$exec_line names no installed program"
[ "$(sed -n 's/^Icon=//p' "$desktop")" = natterly ] || fail "Icon= is not natterly"
for size in 64 128; do
  got=$(identify -format '%m %wx%h' "$root/usr/share/icons/hicolor/${size}x${size}/apps/natterly.png")
  [ "$got" = "PNG ${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done

unit="$root/usr/lib/systemd/system/natterly-server.service"
for line in "User=natterly" "StateDirectory=natterly" "WorkingDirectory=/var/lib/natterly" \
            "ExecStart=/usr/bin/natterly-server --db /var/lib/natterly/natterly.db serve"; do
  grep -q "^$line" "$unit" || fail "the unit lacks '$line'"
done
if command -v systemd-analyze >/dev/null; then
  # The unit names /usr/bin/natterly-server, which exists only inside the scratch root.
  mkdir -p "$work/verify"
  sed "s#/usr/bin/natterly-server#$root/usr/bin/natterly-server#" "$unit" >"$work/verify/natterly-server.service"
  verify=$(systemd-analyze verify "$work/verify/natterly-server.service" 2>&1) ||
    fail "systemd-analyze verify: $verify"
  [ -z "$verify" ] || fail "systemd-analyze verify has remarks: $verify"
fi

# --- Run the unpacked programs.
help=$("$root/usr/bin/natterly-server" --help) || fail "natterly-server --help failed"
grep -q "^Usage: natterly-server" <<<"$help" || fail "natterly-server --help printed: $help"

mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=offscreen \
  "$root/usr/bin/natterly" >"$work/client.log" 2>&1 &
client=$!
sleep 2
if ! kill -0 "$client" 2>/dev/null; then
  wait "$client" && status=0 || status=$?
  client=""
  cat "$work/client.log" >&2
  fail "the installed client ended within two seconds (exit status $status)"
fi
echo "the installed client runs; natterly-server --help answers"
