#!/usr/bin/env bash
# Installs the Debian packages the agent needs to build, run and test.
# Idempotent: packages already installed are skipped; nothing but Debian packages is installed.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config g++ git
  # test and bench frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libicu-dev libsodium-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev
  # packaging: icon rendering, shlibdeps for CPack's .deb, and the package checks
  libpng-dev dpkg-dev gzip lintian desktop-file-utils appstream
  # JavaScriptCore runs the page scripts in the bridge tests (a dependency of WebKitGTK as well)
  libjavascriptcoregtk-4.1-dev
  # the desktop's default handler for shell open
  xdg-utils
  # test tools: headless display, session bus, loopback servers, file-system fixtures
  xvfb xauth dbus dbus-x11 python3 minisign e2fsprogs util-linux curl findutils
  openssl
  # end-to-end tests: namespaces' network, X clients that drive windows, dialogs and the tray
  iproute2 xdotool python3-xlib python3-gi gir1.2-glib-2.0 gir1.2-gtk-3.0 binutils
  # an X11 system tray (XEmbed) with no StatusNotifierWatcher
  trayer
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
