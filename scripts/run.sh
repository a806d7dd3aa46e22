#!/usr/bin/env bash
# Installs what building and running vantrel need, builds it, installs it for the
# current user (see scripts/install.sh) and starts the installed application away from
# this terminal.
set -euo pipefail
exec bash "$(dirname "$0")/install.sh" --start
