#!/usr/bin/env bash
# Runs inside dbus-run-session: starts the desktop keyring on a private, unlocked login collection, then CTest.
# Arguments go to CTest; without --test-dir or --preset the tests are those of build/. E.g. --preset sanitize.
set -euo pipefail
source "$(dirname "$0")/common.sh"

keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
export XDG_RUNTIME_DIR="$keyring_home/runtime"
mkdir -p "$XDG_RUNTIME_DIR" "$keyring_home/data/keyrings"
chmod 700 "$XDG_RUNTIME_DIR"
# A login collection without a password is kept unencrypted and never locked, so no prompt appears.
printf '[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n' \
    > "$keyring_home/data/keyrings/login.keyring"
echo login > "$keyring_home/data/keyrings/default"
eval "$(HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/data" gnome-keyring-daemon --components=secrets --start 2>/dev/null)"

case " $* " in
*" --test-dir "* | *" --preset "* | *" --preset="*) ;;
*) set -- --test-dir "$VELMAR_BUILD" "$@" ;;
esac
cd "$VELMAR_ROOT"
ctest "$@" --output-on-failure -j"$(nproc)"
