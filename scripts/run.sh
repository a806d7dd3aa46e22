#!/usr/bin/env bash
# Installs what vantrel needs, builds it and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
app=build/vantrel.app/Contents/bin/vantrel
if [ -x "$app" ]; then
  exec "$app" "$@"
fi
echo "Built the back end and its tests in build/; the desktop application is not part of this build yet."
