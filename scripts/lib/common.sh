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

# The configuration that scripts/run, scripts/test and scripts/measure-build build: debug information is
# line tables only, enough for backtraces and sanitizer reports at a fraction of the compile time (the
# `default` preset, for debugging, keeps all of it).
VELMAR_CONFIGURE_ARGS=(-G Ninja -DCMAKE_BUILD_TYPE="${VELMAR_BUILD_TYPE:-RelWithDebInfo}" -DVELMAR_DEBUG_INFO=lines)

# Configures (once) and builds everything into build/.
velmar_build() {
    if [ ! -f "$VELMAR_BUILD/build.ninja" ]; then
        cmake -S "$VELMAR_ROOT" -B "$VELMAR_BUILD" "${VELMAR_CONFIGURE_ARGS[@]}" >/dev/null
    fi
    cmake --build "$VELMAR_BUILD" -- -j"$(nproc)"
}

# Configures (once) and builds the `sanitize` preset (AddressSanitizer and UndefinedBehaviorSanitizer) into
# build-sanitize/.
velmar_build_sanitize() {
    if [ ! -f "$VELMAR_ROOT/build-sanitize/build.ninja" ]; then
        (cd "$VELMAR_ROOT" && cmake --preset sanitize >/dev/null)
    fi
    (cd "$VELMAR_ROOT" && cmake --build --preset sanitize -- -j"$(nproc)")
}
