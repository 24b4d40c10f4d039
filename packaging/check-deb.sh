#!/usr/bin/env bash
# Checks a built package: the files it must carry, the dependencies dpkg-shlibdeps computed,
# and that the program it installs starts (unpacked into a throw-away root, without a display).
set -euo pipefail

deb=${1:?usage: check-deb.sh PACKAGE.deb}
failed=0

listing=$(dpkg-deb --contents "$deb")
for path in \
  ./usr/bin/kestrune \
  ./usr/bin/kestrune-sim \
  ./usr/share/applications/kestrune.desktop \
  ./usr/share/icons/hicolor/32x32/apps/kestrune.png \
  ./usr/share/icons/hicolor/128x128/apps/kestrune.png \
  ./usr/share/icons/hicolor/256x256/apps/kestrune.png \
  ./usr/share/icons/hicolor/scalable/apps/kestrune.svg \
  ./usr/lib/udev/rules.d/70-kestrune-obd.rules; do
  if ! grep -q " $path\$" <<<"$listing"; then
    echo "check-deb: $deb lacks $path" >&2
    failed=1
  fi
done

depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libwebkit2gtk-4.1-0 libudev1; do
  if ! grep -q "\b$library\b" <<<"$depends"; then
    echo "check-deb: Depends does not name $library: $depends" >&2
    failed=1
  fi
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb --extract "$deb" "$root"
version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/kestrune" --version)
if [[ $version != "Kestrune $(dpkg-deb --field "$deb" Version)" ]]; then
  echo "check-deb: the unpacked program answered '$version'" >&2
  failed=1
fi
if ! "$root/usr/bin/kestrune-sim" --help >/dev/null; then
  echo "check-deb: the unpacked simulator does not start" >&2
  failed=1
fi

((failed == 0)) && echo "check-deb: $(basename "$deb") is complete and starts ($version)"
exit "$failed"
