# Sourced by the run and test commands: installs the Debian packages the build needs.
# Idempotent: does nothing when everything is already there.

NATTERLY_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libasio-dev libsqlite3-dev sqlite3 libsodium-dev libasound2-dev
  xvfb xauth x11-utils x11-xserver-utils xdotool imagemagick fonts-arphic-uming
  libcap2-bin minisign trayer
  tftpd-hpa atftp
  dpkg-dev desktop-file-utils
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
