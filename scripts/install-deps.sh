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
  # the page's end-to-end test types and clicks into the real window
  xdotool imagemagick
)

# Node.js builds the page and runs its unit tests; a machine that has a newer one keeps it.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -ne 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page's packages, exactly as the lock file lists them. npm records what it installed in
# node_modules/.package-lock.json; a lock file newer than that record means a fresh install.
frontend="$(cd "$(dirname "$0")/.." && pwd)/frontend"
if [ ! -f "$frontend/node_modules/.package-lock.json" ] ||
   [ "$frontend/package-lock.json" -nt "$frontend/node_modules/.package-lock.json" ]; then
  echo "install-deps: installing the page's packages"
  (cd "$frontend" && npm ci --no-audit --no-fund --loglevel=error)
fi
