#!/bin/sh
# Installs the Debian packages that building and testing need. Quiet and quick when
# everything is present; runs apt-get update once, only when something is missing.
set -e
PACKAGES="cmake make g++ libeigen3-dev libpng-dev libjpeg-dev zlib1g-dev libgtest-dev"
missing=""
for p in $PACKAGES; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing >/dev/null
