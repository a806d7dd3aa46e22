#!/usr/bin/env bash
# Installs what vantrel needs, builds it, installs it for the current user (see
# scripts/install.sh) and starts the installed application.
set -euo pipefail
exec bash "$(dirname "$0")/install.sh" --start
