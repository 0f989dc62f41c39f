# Shared by scripts/run and scripts/test. Sourced, not run.
VELMAR_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
VELMAR_BUILD="$VELMAR_ROOT/build"

# Installs the Debian packages of packages.txt that are missing (quietly; nothing when all are there).
velmar_ensure_packages() {
    local wanted missing=()
    wanted=$(grep -v '^\s*#' "$VELMAR_ROOT/scripts/lib/packages.txt" | grep -v '^\s*$')
    for pkg in $wanted; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures (once) and builds everything into build/.
velmar_build() {
    local type="${VELMAR_BUILD_TYPE:-RelWithDebInfo}"
    if [ ! -f "$VELMAR_BUILD/build.ninja" ]; then
        cmake -S "$VELMAR_ROOT" -B "$VELMAR_BUILD" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
    fi
    cmake --build "$VELMAR_BUILD" -- -j"$(nproc)"
}
