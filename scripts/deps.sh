# Sourced by the run and test commands: installs the Debian packages the build needs.
# Idempotent: does nothing when everything is already there.

NATTERLY_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-declarative-dev libjs-highlight.js dbus-daemon
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libboost1.81-dev libsqlite3-dev sqlite3 libsodium-dev libasound2-dev libssl-dev openssl
  postgresql libpq-dev
  libnats-dev nats-server haproxy chromium chromium-driver python3-selenium
  xvfb xauth x11-utils x11-xserver-utils xdotool imagemagick fonts-arphic-uming openbox
  libcap2-bin minisign trayer valgrind
  libssl3 ca-certificates
  tftpd-hpa atftp
  dpkg-dev desktop-file-utils
  clang libclang-rt-14-dev clang-format clang-tidy
)

natterly_install_deps() {
  local missing=()
  local p
  for p in "${NATTERLY_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing Debian packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

natterly_build() {
  local root="$1"
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build"
}

# The core and the server with their tests, under AddressSanitizer and UndefinedBehaviorSanitizer.
natterly_build_asan() {
  local root="$1"
  local flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
  cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNATTERLY_CORE_ONLY=ON -DNATTERLY_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build "$root/build-asan"
}

# The room and lobby window tests with the Qt client, under AddressSanitizer and
# UndefinedBehaviorSanitizer: a window's end (a view that outlives the rows it shows) goes
# wrong only with the real windows. Only those two test programs are built.
natterly_build_asan_windows() {
  local root="$1"
  local flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
  cmake -S "$root" -B "$root/build-asan-windows" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNATTERLY_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build "$root/build-asan-windows" --target room_client_tests lobby_client_tests
}

# The libFuzzer targets in fuzz/, with clang (libclang-rt-14-dev holds libFuzzer).
natterly_build_fuzz() {
  local root="$1"
  cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DNATTERLY_CORE_ONLY=ON -DNATTERLY_BENCH=OFF -DNATTERLY_FUZZ=ON >/dev/null
  cmake --build "$root/build-fuzz" --target natterly_fuzzers
}

# The static checks: every C++ file as .clang-format lays it out, and clang-tidy (.clang-tidy)
# over every source of the client (the core and the Qt files) and of the server, with the
# compile commands of the full build.
natterly_static_checks() {
  local root="$1"
  echo "-- clang-format"
  (cd "$root" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror) || return 1
  echo "-- clang-tidy (client and server)"
  python3 - "$root" "$root/build/compile_commands.json" >"$root/build/tidy-sources.txt" <<'PY'
import json, sys
root, commands = sys.argv[1].rstrip("/") + "/", sys.argv[2]
skip = ("tests/", "bench/", "fuzz/", "build")
seen = set()
for entry in json.load(open(commands)):
    path = entry["file"]
    if (path.startswith(root) and not path[len(root):].startswith(skip)
            and "_autogen/" not in path and path not in seen):
        seen.add(path)
        print(path)
PY
  # clang counts the warnings it left out (in headers not ours) on stderr: no news.
  xargs -P2 -n4 clang-tidy -p "$root/build" --quiet <"$root/build/tidy-sources.txt" \
    2> >(grep -v 'warnings\? generated\.$' >&2)
}
