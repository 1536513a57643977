#!/usr/bin/env bash
# Starts Morvex. PostgreSQL refuses to run as root, so as root the program runs
# its database server as the `postgres` account, which cannot enter root's home
# folder: the data root then defaults to a folder that account can reach.
set -euo pipefail
executable=$1
if [ "$(id -u)" -eq 0 ] && [ -z "${ORVEL_HOME:-}" ]; then
  export ORVEL_HOME=/var/lib/morvex
  mkdir -p "$ORVEL_HOME"
  chmod 755 "$ORVEL_HOME"
fi
exec "$executable"
