#!/usr/bin/env bash
# The demo behind scripts/demo: runs the extensions from BUILD_DIR on the files in Examples/, in a
# fresh device root, and shows what each leaves behind.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
bin=$build/bin
device=$(mktemp -d "${TMPDIR:-/tmp}/vossel-demo-XXXXXX")
# KEEP_DEVICE_ROOT=1 keeps it for a look afterwards.
[[ ${KEEP_DEVICE_ROOT:-0} == 1 ]] || trap 'rm -rf "$device"' EXIT
echo "Device root: $device"

# --- Share extension --------------------------------------------------------------------------
group=group.com.example.vossel
echo
echo "== Share extension: sharing the images in Examples/share"
ls -l Examples/share
set +e
"$bin/VosselShareExtension" --device-root "$device" --bundle-id com.example.vossel.VosselShareExtension \
  --report "$device/share-report.json" Examples/share/IMG_0001.JPG Examples/share/photo Examples/share/dot.gif 2>&1
status=$?
set -e
echo "exit status $status (0 handed off, 1 failed, 3 left open)"
echo "report: $(cat "$device/share-report.json")"
echo
echo "Copies in the group container of $group:"
ls -l "$device/Containers/Shared/AppGroup/$group" | grep -v Library || true
echo
echo "The hand-off store, as the host app reads it:"
"$bin/vossel-hostapp-reader" --device-root "$device" --group "$group"

echo
echo "== Share extension: a file that cannot be loaded"
set +e
"$bin/VosselShareExtension" --device-root "$device" Examples/share/IMG_0001.JPG Examples/share/no-such-image.jpg 2>&1
status=$?
set -e
echo "exit status $status"

# --- Notification service extension -----------------------------------------------------------
# (added with the notification extension)
