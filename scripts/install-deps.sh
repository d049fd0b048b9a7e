#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the desktop program need.
# Idempotent: when all packages are present it installs nothing and returns quickly.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config
  # clang 19 builds the libFuzzer targets (its C++23 library support covers std::expected)
  clang-19 libclang-rt-19-dev llvm-19
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # core libraries
  nlohmann-json3-dev libfmt-dev libspdlog-dev
  libssl-dev libargon2-dev
  libcurl4-openssl-dev libboost-dev
  libsqlite3-dev libbrotli-dev libzstd-dev libarchive-dev libzip-dev libre2-dev
  # desktop
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  # headless desktop and keyring for tests
  xvfb xauth dbus dbus-x11 gnome-keyring
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
