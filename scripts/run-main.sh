#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=${VORN_JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > build.configure.log 2>&1 || { cat build.configure.log; exit 1; }
cmake --build build -j "$jobs"

# Install the VST3 bundle where Linux hosts look for it, then render a demo through it with our host.
bundle="build/plugin/VornDrisk_artefacts/RelWithDebInfo/VST3/VORN Drisk.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/VORN Drisk.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "== installed $HOME/.vst3/VORN Drisk.vst3"
build/tools/vorn-render-host --plugin "$HOME/.vst3/VORN Drisk.vst3" --list \
  --param "Volt Drive=60" --output build/demo.wav --state-out build/demo.vstate

cmake --build build -j "$jobs" --target bench
for b in build/bench/*/*_bench; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" --benchmark_min_time=0.05
done
