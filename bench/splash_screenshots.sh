#!/usr/bin/env bash
# Two screenshots of the splash window, taken on a private X server, for a person to look at:
# splash-half.png (the bar filled to 50 percent) and splash-stripes.png (the indefinite stripes).
# They come from the splash window tests, which save what they check when TESSARIN_SPLASH_SHOTS
# names a folder. Usage: bench/splash_screenshots.sh [output folder]  (default: splash-screenshots)
# The build folder is build-bench, or BUILD_DIR when set.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-splash-screenshots}
build=${BUILD_DIR:-build-bench}
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/splash-half.png" "$out/splash-stripes.png"
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target unit_tests >/dev/null
tests='Depths/SplashWindowTest.GeometryFrameImageAndPercentBar/Depth24'
tests+=':Depths/SplashWindowTest.StripesMoveOnePixelPerFrameAndRepeatEvery11Frames/Depth24'
TESSARIN_SPLASH_SHOTS="$out" "$build/unit_tests" --gtest_filter="$tests" --gtest_brief=1
for shot in splash-half.png splash-stripes.png; do
  test -s "$out/$shot" || { echo "missing $out/$shot" >&2; exit 1; }
  echo "$out/$shot"
done
