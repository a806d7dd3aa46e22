#!/usr/bin/env bash
# Installs every Debian package vantrel needs to build, run, test and benchmark.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libasio-dev libcurl4-openssl-dev nlohmann-json3-dev libssl-dev
  libglib2.0-dev libglib2.0-bin gsettings-desktop-schemas dconf-gsettings-backend dconf-service
  qt6-base-dev qt6-svg-dev qt6-base-dev-tools libqt6svg6 qt6-qpa-plugins libx11-dev
  fonts-inter fonts-dejavu-core
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  tinyproxy libpacparser-dev openssl ca-certificates curl
  unzip zip dbus dbus-x11 xvfb x11-utils xdotool imagemagick trayer iproute2 iputils-ping
  desktop-file-utils librsvg2-bin gtk-update-icon-cache procps psmisc libkf5config-bin
  clang libclang-rt-14-dev
  wrk squid nginx-light haproxy
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # Packaged daemons (tinyproxy, squid, nginx, haproxy) must not start system-wide: tests start their own.
  if [ ! -e /usr/sbin/policy-rc.d ] && [ -z "${VLX_ALLOW_SERVICE_START:-}" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod +x /usr/sbin/policy-rc.d
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
