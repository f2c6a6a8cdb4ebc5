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
echo
echo "== Notification extension: the payloads in Examples/notifications, media from a local server"
# The payloads name http://127.0.0.1:8000; the media server takes a free port, so the demo points
# the payloads at it. The server stops by itself after its lifetime.
coproc media { exec Tools/media-server Examples --lifetime 60 --until-stdin-closes; }
read -r media_url <&"${media[0]}"
payloads="$device/payloads"
mkdir -p "$payloads"
for payload in Examples/notifications/*.apns; do
  sed "s#http://127.0.0.1:8000#$media_url#g" "$payload" > "$payloads/$(basename "$payload")"
  echo "$(basename "$payload"): $(tr -d '\n' < "$payload" | sed 's/  */ /g')"
done
echo
set +e
"$bin/VosselNotificationExtension" --device-root "$device" --report "$device/notification-report.jsonl" \
  "$payloads"/*.apns
status=$?
set -e
exec {media[1]}>&-
echo "exit status $status (0 every notification delivered, 1 some payload refused)"
echo
echo "The report, one JSON object per notification:"
cat "$device/notification-report.jsonl"
echo
echo "Delivered attachments:"
(cd "$device" && find Notifications -type f | sort)
