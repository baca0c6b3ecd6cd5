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

# Factory content: generated here, then installed into the data folder's factory folders through
# the processor's folder imports, as an installer does.
data="${VORN_DATA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/Corvane Audio/VORN}"
rm -rf build/factory-content
python3 scripts/generate-factory-content.py build/factory-content
VORN_RESOURCES_DIR="$HOME/.vst3/VORN Drisk.vst3/Contents/Resources/dist" build/tools/vorn-install-content build/factory-content
echo "== installed the factory content into $data"

# Every factory preset renders the demo input: audio and a spectrogram per preset, one line each.
mkdir -p build/presets
sox -n -r 48000 -b 24 -c 2 build/demo-input.wav synth 2.5 pluck 110 pluck 165 pluck 220 fade 0 2.5 1.5 gain -9 pad 0 1.5
for preset in "$data/Presets/Corvane/Drisk/"*.preset; do
  name=$(basename "$preset" .preset)
  stats=$(build/tools/vorn-render-host --plugin "$HOME/.vst3/VORN Drisk.vst3" --input build/demo-input.wav \
            --preset "$preset" --output "build/presets/$name.wav" --stats | tail -n 1)
  sox "build/presets/$name.wav" -n spectrogram -t "$name" -o "build/presets/$name.png"
  printf '%-24s %s\n' "$name" "$stats"
done

cmake --build build -j "$jobs" --target bench
for b in build/bench/*/*_bench; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" --benchmark_min_time=0.05
done
