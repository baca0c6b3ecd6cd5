#!/usr/bin/env python3
"""Generates the factory content: presets, LFO shapes, node presets and impulse responses.

Presets hold the whole state document (the manifest's defaults with the preset's settings on top),
LFO shapes their 128 points in the metadata, node presets the settings of one module without its
key prefix. All are file containers: the metadata's byte length in decimal, the metadata (compact
JSON), then the payload. The impulse responses come from generate-impulses.py.

usage: generate-factory-content.py <output folder> [--manifest path] [--no-impulses]
Writes <output>/Presets/Drisk, <output>/LFOs/Shapes, <output>/Node Presets/<category>/<category>
and <output>/Impulse Responses/<family>; prints one line per kind.
"""
import argparse
import json
import math
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
IR_FOLDER = "Impulse Responses/Corvane"  # where the factory install puts the impulse responses
VERSION = "2.0.24"


def ir(family, name):
    return f"{IR_FOLDER}/{family}/{name}.impulse"


def mod(source, target, amount):
    return {"source": source, "target": target, "amount": amount}


def only(*modules):
    """Switches on the named modules and off the others."""
    return {f"{m}Enabled": m in modules for m in ("volt", "filter", "chorus", "convA", "time", "grains")}


def sections(*specs):
    """Looper sections from (width, stretch from, stretch to, pitch from, pitch to, target, reverse)."""
    return [{"width": w, "stretch": [s0, s1], "pitch": [p0, p1], "target": t, "reverse": r}
            for (w, s0, s1, p0, p1, t, r) in specs]


# name, tags, description, settings over the defaults
PRESETS = [
    ("Default", ["Init"], "The chain as it starts: light drive, open filter, chorus.", {}),
    ("Warm Tubes", ["Drive"], "Gentle valve warmth.",
     {**only("volt"), "voltDrive": 55, "voltCharacter": 40, "voltGrit": 10, "voltTone": 45}),
    ("Hot Preamp", ["Drive"], "A pushed preamp with bite.",
     {**only("volt", "filter"), "voltDrive": 90, "voltCharacter": 80, "voltGrit": 60, "voltMid": 70,
      "filterMode": 1, "filterCutoff": 80, "outputGain": -6}),
    ("Singing Feedback", ["Drive", "Feedback"], "Pitched feedback between two valve chains.",
     {**only("volt", "chorus"), "voltFeedbackMode": 1, "voltFeedback": 50, "voltFrequency": 220,
      "voltRotation": 40, "voltDetune": 20, "outputGain": -6}),
    ("Low Pass Sweep", ["Filter", "LFO"], "A resonant low-pass swept by a slow LFO.",
     {**only("filter"), "filterCutoff": 3000, "filterQ": 4, "filterSteepness": 1,
      "modulations": [mod("lfo1", "filterCutoff", -14)], "lfo1": {"rate": 25}}),
    ("Formant Talk", ["Filter", "LFO"], "Vowels moving with a triangle LFO.",
     {**only("filter", "volt"), "filterMode": 11, "filterCutoff": 900, "filterQ": 6, "voltDrive": 30,
      "modulations": [mod("lfo2", "filterCutoff", 8)], "lfo2": {"rate": 35}}),
    ("Comb Metal", ["Filter"], "Metallic comb resonance.",
     {**only("filter", "chorus"), "filterMode": 9, "filterCutoff": 440, "filterQ": 6, "chorusMix": 20}),
    ("Envelope Wah", ["Filter", "Envelope"], "The input's envelope opens a band-pass.",
     {**only("filter", "volt"), "filterMode": 2, "filterCutoff": 400, "filterQ": 5, "voltDrive": 35,
      "envAttack": 5, "envRelease": 120, "envGain": 12, "modulations": [mod("env", "filterCutoff", 20)]}),
    ("Wide Chorus", ["Chorus"], "A wide, moving chorus.",
     {**only("chorus"), "chorusMix": 60, "chorusDepth": 70, "chorusModulation": 60, "chorusSpread": 90, "width": 40}),
    ("Dispersed Space", ["Chorus", "Reverb"], "Diffuse network with dispersion.",
     {**only("chorus", "filter"), "chorusAmount": 90, "chorusFeedback": 75, "chorusLength": 80, "chorusMix": 55,
      "chorusDispersion": 1, "chorusDispersionHz": 1200, "filterCutoff": 9000}),
    ("Studio Room", ["Space"], "A small studio room.",
     {**only("convA"), "convAIr": ir("Rooms", "Studio A"), "convAMix": 35}),
    ("Concert Hall", ["Space"], "A long hall with pre-delay.",
     {**only("convA", "filter"), "convAIr": ir("Halls", "Concert Hall"), "convAMix": 40, "convAPreDelay": 3,
      "filterMode": 1, "filterCutoff": 120}),
    ("Reverse Cathedral", ["Space"], "The cathedral backwards.",
     {**only("convA"), "convAIr": ir("Halls", "Cathedral"), "convAMix": 45, "convAReverse": True}),
    ("Steel Plate", ["Space"], "A bright plate on a driven signal.",
     {**only("volt", "convA"), "convAIr": ir("Plates", "Steel Plate"), "convAMix": 40, "voltDrive": 45}),
    ("Surf Spring", ["Space", "Drive"], "Spring reverb after a valve.",
     {**only("volt", "convA"), "convAIr": ir("Springs", "Twin Spring"), "convAMix": 50, "voltDrive": 60,
      "voltTone": 65}),
    ("Half Speed Loop", ["Time"], "The loop played at half speed.",
     {**only("time"), "timeLength": 45, "timeStretch": 50, "timeMix": 60}),
    ("Ping Pong Tape", ["Time"], "Ping-pong playback with a pitch ramp.",
     {**only("time", "filter"), "timeLength": 40, "timePlayback": 2, "timeMix": 50, "filterCutoff": 6000,
      "timeSections": sections((0.5, 0.5, 0.5, 0.5, 0.5, 0, False), (0.5, 0.5, 0.5, 0.75, 0.75, 1, True))}),
    ("Frozen Grains Loop", ["Time"], "The looper's grain voices.",
     {**only("time", "chorus"), "timeLength": 50, "timeVoice": 1, "timeGrain": 40, "timeMix": 70}),
    ("Grain Cloud", ["Grains"], "A dense, soft cloud.",
     {**only("grains", "chorus"), "grainsDensity": 80, "grainsSize": 30, "grainsSpray": 300, "grainsMix": 70,
      "grainsPan": 150}),
    ("Octave Shimmer", ["Grains"], "Grains an octave up with the grain delay.",
     {**only("grains", "convA"), "grainsPitch": 12, "grainsDelayEnabled": 1, "grainsFeedback": 40,
      "grainsMix": 50, "convAIr": ir("Plates", "Vocal Plate"), "convAMix": 30}),
    ("Arp Scatter", ["Grains", "Macro"], "Arpeggiated, reversed grains; macro 1 adds spray.",
     {**only("grains"), "grainsPattern": 5, "grainsReverse": 40, "grainsWindow": 1, "grainsMix": 60,
      "modulations": [mod("macro1", "grainsSpray", 60)]}),
    ("Tremolo Width", ["LFO", "Utility"], "Width breathing with a square LFO.",
     {**only("chorus"), "width": 0, "chorusMix": 20,
      "modulations": [mod("lfo1", "width", 60), mod("lfo1", "outputGain", -10)],
      "lfo1": {"shape": "square", "points": None, "rate": 45, "smoothing": 4}}),
    ("Everything Everywhere", ["Drive", "Time", "Grains", "Space"], "Every module at once.",
     {**only("volt", "filter", "chorus", "convA", "time", "grains"), "convAIr": ir("Rooms", "Wood Room"),
      "convAMix": 30, "timeLength": 40, "timeMix": 30, "grainsMix": 30, "voltDrive": 50, "filterCutoff": 9000,
      "modulations": [mod("lfo1", "filterCutoff", -10), mod("env", "grainsMix", 20), mod("macro2", "timeMix", 40)]}),
    ("Brickwall Master", ["Utility", "Limiter"], "Loud and limited.",
     {**only("volt"), "voltDrive": 20, "inputGain": 9, "limiterRatio": 12, "limiterAttack": 0.5,
      "limiterRelease": 60}),
]


def lfo_points(fn):
    return [{"x": i / 128, "y": round(min(1.0, max(0.0, fn(i / 128))), 6)} for i in range(128)]


LFOS = [
    ("Sine", lambda x: 0.5 - 0.5 * math.cos(2 * math.pi * x)),
    ("Triangle", lambda x: 1 - abs(2 * x - 1)),
    ("Saw Up", lambda x: x),
    ("Saw Down", lambda x: 1 - x),
    ("Square", lambda x: 1.0 if x < 0.5 else 0.0),
    ("Pulse", lambda x: 1.0 if x < 0.15 else 0.0),
    ("Steps", lambda x: math.floor(x * 4) / 3),
    ("Bounce", lambda x: abs(math.sin(2 * math.pi * x))),
    ("Exponential", lambda x: math.exp(-5 * x)),
]

# category, node type (prefix), name, settings without the prefix
NODE_PRESETS = [
    ("Volt", "volt", "Clean Boost", {"Drive": 20, "Character": 30, "Grit": 0, "Tone": 55}),
    ("Volt", "volt", "Fuzz", {"Drive": 95, "Character": 90, "Grit": 80, "Mid": 30}),
    ("Volt", "volt", "Feedback Drone", {"FeedbackMode": 1, "Feedback": 60, "Frequency": 110, "Rotation": 50}),
    ("Filter", "filter", "Telephone", {"Mode": 2, "Cutoff": 1500, "Q": 2, "Steepness": 2}),
    ("Filter", "filter", "Air Shelf", {"Mode": 8, "Cutoff": 8000, "Gain": 6}),
    ("Filter", "filter", "Vowel", {"Mode": 11, "Cutoff": 700, "Q": 5}),
    ("Time", "time", "Half Speed", {"Stretch": 50, "Mix": 60, "Length": 45}),
    ("Time", "time", "Reverse Half", {"Length": 40, "Mix": 50, "Sections": sections(
        (0.5, 0.5, 0.5, 0.5, 0.5, 0, False), (0.5, 0.5, 0.5, 0.5, 0.5, 0, True))}),
    ("Grains", "grains", "Cloud", {"Density": 80, "Size": 30, "Spray": 300, "Mix": 70}),
    ("Grains", "grains", "Shimmer", {"Pitch": 12, "DelayEnabled": 1, "Feedback": 40, "Mix": 50}),
    ("Drisk", "chorus", "Ensemble", {"Mix": 50, "Depth": 60, "Modulation": 50, "Spread": 80}),
    ("Drisk", "chorus", "Diffuser", {"Amount": 95, "Feedback": 70, "Length": 70, "Mix": 45}),
]


def container(metadata, payload):
    text = json.dumps(metadata, separators=(",", ":"))
    return f"{len(text.encode('utf-8'))}{text}{payload}"


def write(path, metadata, payload):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(container(metadata, payload))


def default_state(manifest):
    state = {"nodes": manifest["nodes"], "modulations": manifest["modulations"], "macros": manifest["macros"]}
    state.update(json.loads(json.dumps(manifest["lfos"])))
    state.update(manifest["additionalState"])
    state["pluginName"] = "Drisk"
    for p in manifest["parameters"] + manifest["stateVariables"]:
        state[p["paramId"]] = p["defaultValue"]
    return state


def merge(target, patch):
    """JSON merge patch: None removes, objects merge, anything else replaces."""
    if not isinstance(patch, dict):
        return patch
    result = dict(target) if isinstance(target, dict) else {}
    for k, v in patch.items():
        if v is None:
            result.pop(k, None)
        else:
            result[k] = merge(result.get(k), v)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--manifest", default=os.path.join(HERE, "..", "dist", "manifests", "Drisk", "manifest.json"))
    parser.add_argument("--no-impulses", action="store_true")
    args = parser.parse_args()

    with open(args.manifest, encoding="utf-8") as f:
        manifest = json.load(f)
    known = {p["paramId"] for p in manifest["parameters"] + manifest["stateVariables"]}
    known |= set(manifest["lfos"]) | {"modulations"}

    folder = os.path.join(args.output, "Presets", "Drisk")
    for name, tags, description, settings in PRESETS:
        unknown = set(settings) - known
        if unknown:
            sys.exit(f"preset {name}: unknown settings {sorted(unknown)}")
        state = merge(default_state(manifest), settings)
        state["activePresetPath"] = f"Presets/Corvane/Drisk/{name}.preset"
        state["parameterVersion"] = manifest["parameterVersion"]
        state["appVersion"] = VERSION
        meta = {"name": name, "author": "Corvane", "description": description, "tags": tags + ["Corvane Picks"],
                "factory": True}
        write(os.path.join(folder, name + ".preset"), meta, json.dumps(state, separators=(",", ":")))
    print(f"presets: {len(PRESETS)} in {folder}")

    folder = os.path.join(args.output, "LFOs", "Shapes")
    for name, fn in LFOS:
        write(os.path.join(folder, name + ".lfo"), {"name": name, "factory": True, "points": lfo_points(fn)}, "{}")
    print(f"lfo shapes: {len(LFOS)} in {folder}")

    for category, prefix, name, settings in NODE_PRESETS:
        unknown = {prefix + k for k in settings} - known
        if unknown:
            sys.exit(f"node preset {name}: unknown settings {sorted(unknown)}")
        meta = {"name": name, "nodeType": prefix, "category": category, "author": "Corvane", "factory": True}
        write(os.path.join(args.output, "Node Presets", category, category, name + ".nodepreset"), meta,
              json.dumps(settings, separators=(",", ":")))
    print(f"node presets: {len(NODE_PRESETS)} in {os.path.join(args.output, 'Node Presets')}")

    if not args.no_impulses:
        subprocess.run([sys.executable, os.path.join(HERE, "generate-impulses.py"),
                        os.path.join(args.output, "Impulse Responses")], check=True)


if __name__ == "__main__":
    main()
