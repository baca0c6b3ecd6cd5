#!/usr/bin/env bash
# Installs every system package the build and the tests need on Debian 12.
# Idempotent: does nothing when all packages are already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  juce-modules-source nlohmann-json3-dev libsamplerate0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libasound2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxtst-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libwebkit2gtk-4.0-dev
  libflac-dev libvorbis-dev libogg-dev
  libzita-convolver-dev librubberband-dev faust
  clang-14 libclang-rt-14-dev
  xvfb xauth openbox sox python3
)

missing=()
# npm fetches the C sources of two dependencies at configure time
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Package-manager output goes to a log; on failure its tail is shown.
log=${VORN_SETUP_LOG:-/tmp/vorn-setup.log}
step() { # description, command...
  local what=$1; shift
  echo "setup: $what"
  if ! "$@" >>"$log" 2>&1; then
    echo "setup: $what failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}

if [ ${#missing[@]} -gt 0 ]; then
  : >"$log"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  step "updating the package lists" "${sudo_cmd[@]}" apt-get update -qq
  step "installing ${missing[*]}" "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
