#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian 12 machine.
# Safe to run again: it only asks apt-get for packages that are missing.
set -euo pipefail

packages=(
    g++ clang cmake ninja-build pkg-config
    libgtest-dev libgmock-dev
    qt6-base-dev libgl-dev qt6-translations-l10n
    qt6-serialport-dev
    umockdev libumockdev-dev
    qt6-charts-dev libqt6opengl6-dev qt6-svg-dev
    fonts-liberation2
    python3-serial
    libclang-rt-14-dev
    valgrind
    dpkg-dev file
    help2man locales man-db bash-completion
    lintian desktop-file-utils appstream
    libqt6sql6-sqlite
    poppler-utils
    libqt6sql6-psql libpq-dev postgresql
    libssl-dev
    libtomlplusplus-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
