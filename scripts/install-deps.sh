#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Morvex needs.
# Idempotent: when everything is present it does nothing, and it refreshes the
# package lists at most once per run.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config make
  libboost1.81-dev libboost-url1.81-dev libssl-dev libpq-dev libfmt-dev nlohmann-json3-dev libtomlplusplus-dev libre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libbrotli-dev libcurl4-openssl-dev zlib1g-dev libicu-dev libtree-sitter-dev
  postgresql-15 postgresql-15-postgis-3 util-linux wrk
  libwebkit2gtk-4.1-dev xvfb xauth imagemagick
  chromium
)

# The interface's build tools need Node 20 or later; the machine image brings
# it. Debian's own nodejs is asked for only when no node is there at all, or
# an older one.
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
  packages+=(nodejs npm)
  echo "Node.js 20 or later is needed to build the interface (found: ${node_major:-none})" >&2
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
# Debian's server package would create and start a default cluster on 5432; the
# program runs its own cluster, so none is wanted.
if [ ! -e /etc/postgresql-common/createcluster.conf ]; then
  "${sudo_cmd[@]}" mkdir -p /etc/postgresql-common
  echo "create_main_cluster = false" | "${sudo_cmd[@]}" tee /etc/postgresql-common/createcluster.conf >/dev/null
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
