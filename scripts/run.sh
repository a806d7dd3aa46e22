#!/usr/bin/env bash
# Installs what building and running vantrel need, builds it, installs it for the
# current user (see scripts/install.sh) and starts the installed application away from
# this terminal; without a graphical session it says so and starts nothing.
set -euo pipefail
# Named in messages that ask to run it again.
export VLX_SETUP_COMMAND="bash $(printf '%q' "$0")"
exec bash "$(dirname "$0")/install.sh" --start
