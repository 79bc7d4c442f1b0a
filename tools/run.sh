#!/usr/bin/env bash
# One entry for a fresh Debian 12 machine (as root):
#   tools/run.sh demo   install what is missing, build, run the main job on the bundled sample
#   tools/run.sh test   install what is missing, build, run every test (plain, then ASan+UBSan,
#                       then each fuzz target briefly)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-demo}
jobs=$(nproc)

packages=(cmake ninja-build g++ clang libclang-rt-14-dev ccache googletest libgtest-dev libbenchmark-dev
          qt6-base-dev qt6-svg-dev qt6-image-formats-plugins xvfb xauth fonts-liberation fonts-wine
          libpugixml-dev libemf2svg-dev imagemagick netpbm x11-utils
          libassimp-dev libqt6opengl6-dev libgl1-mesa-dri poppler-utils
          libqt6sql6-sqlite libqt6sql6-psql postgresql python3-ezdxf python3-matplotlib
          chromium chromium-driver python3-selenium libxml2-utils qt6-translations-l10n)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

configure() {  # configure DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

case "$mode" in
demo)
  configure build -DWB_TESTS=OFF
  ninja -C build workbench
  tools/demo.sh build/bin/workbench
  ;;
test)
  export QT_QPA_PLATFORM=offscreen
  echo "== build and test"
  configure build -DWB_TESTS=ON -DWB_BENCH=ON
  ninja -C build
  (cd build && ctest -j"$jobs" --output-on-failure)
  echo "== build and test under AddressSanitizer and UBSan"
  configure build-asan -DWB_TESTS=ON -DWB_SANITIZE=ON
  ninja -C build-asan
  (cd build-asan && ctest -j"$jobs" --output-on-failure)
  echo "== fuzz targets"
  configure build-fuzz -DWB_TESTS=OFF -DWB_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
  ninja -C build-fuzz fuzzers
  tools/fuzz.sh build-fuzz/bin "${FUZZ_SECONDS:-20}"
  ;;
*)
  echo "usage: tools/run.sh demo|test" >&2
  exit 2
  ;;
esac
