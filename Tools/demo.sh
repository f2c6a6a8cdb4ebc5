#!/usr/bin/env bash
# The demo behind scripts/demo: runs the extensions from BUILD_DIR on the files in Examples/.
set -euo pipefail
build=${1:-build/default}
echo "Nothing to show yet: the extensions are still being built."
