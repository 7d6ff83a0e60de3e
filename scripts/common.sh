# Sourced by the scripts, not run: what several of them must agree on.

KAVRIX_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The labelled plate photos, one subfolder per region. $KAVRIX_PLATES when
# set, else the folder beside the checkout: the same default as the CMake
# variable KAVRIX_PLATES, so the scripts and a build's tests read one folder.
KAVRIX_PLATES=$(realpath -ms -- "${KAVRIX_PLATES:-$KAVRIX_REPO/../shared/data/plates}")

# require_plates NAME: ends the script with status 1 and says where it looked
# when the photo folder is missing. NAME prefixes the message.
require_plates() {
    [[ -d $KAVRIX_PLATES ]] && return 0
    echo "$1: no plate photos at $KAVRIX_PLATES; set KAVRIX_PLATES to the folder" \
         "that holds them (one subfolder per region)" >&2
    exit 1
}

# require_plates_unless_data NAME ARG...: require_plates NAME, unless the
# arguments (a benchmark's own) name a photo folder with --data.
require_plates_unless_data() {
    local name=$1 arg
    shift
    for arg in "$@"; do [[ $arg == --data ]] && return 0; done
    require_plates "$name"
}

# The build both benchmark scripts share: build-bench/, or $KAVRIX_BUILD_DIR.
# Each configures it with the same explicit options on every run, so neither
# leaves a cache the other has to undo. The tests are on because the server
# benchmark needs the scripted engine, which is built with them.
KAVRIX_BENCH_BUILD=$(realpath -ms -- "${KAVRIX_BUILD_DIR:-$KAVRIX_REPO/build-bench}")

# cpu_figures FILE: the CPU figures of a kavrix_accuracy report: the mean
# (the objects table's "all" row) and the median/p90 (the plates table's
# "overall" row).
cpu_figures() {
    echo "$(awk '$1 == "all" { print $NF }' "$1") $(awk '$1 == "overall" { print $NF }' "$1")"
}

# bench_build NAME WHAT TARGET...: configures the bench build and builds the
# targets, saying "[NAME] building WHAT in DIR (Release)"; on a failure prints
# the end of the log and ends the script with status 1.
bench_build() {
    local name=$1 what=$2 log
    shift 2
    echo "[$name] building $what in ${KAVRIX_BENCH_BUILD#"$KAVRIX_REPO"/}/ (Release)"
    if ! log=$(cmake -S "$KAVRIX_REPO" -B "$KAVRIX_BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release \
                   -DKAVRIX_TESTS=ON -DKAVRIX_SANITIZE= -DKAVRIX_FUZZ=OFF \
                   -DKAVRIX_PLATES="$KAVRIX_PLATES" 2>&1 &&
               cmake --build "$KAVRIX_BENCH_BUILD" -j2 --target "$@" 2>&1); then
        echo "$log" | tail -n 40 >&2
        echo "$name: build failed in $KAVRIX_BENCH_BUILD" >&2
        exit 1
    fi
}

# require_tools NAME TOOL...: ends the script with status 1, naming the first
# of the commands that is not installed (scripts/deps.sh installs them all).
require_tools() {
    local name=$1 tool
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null ||
            { echo "$name: $tool is not installed (scripts/deps.sh installs it)" >&2; exit 1; }
    done
}

# install_missing NAME PACKAGE...: installs the Debian packages that are not
# installed yet (apt-get, through sudo when not root). When all are there it
# does nothing, not even the package list update. NAME prefixes the message.
install_missing() {
    local name=$1 p sudo=""
    local missing=()
    shift
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    echo "[$name] installing: ${missing[*]}"
    [[ $(id -u) -eq 0 ]] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
