#!/usr/bin/env python3
"""Generates the factory impulse responses as stereo 24-bit WAV files.

Four families, each from its own model:
  Rooms   early reflections of a shoebox (image sources) and a short diffuse tail,
  Halls   a pre-delay, sparse early reflections and a slowly building long tail,
  Plates  an instantly dense, bright tail with a fast-decaying top end,
  Springs a train of dispersive chirps (an all-pass cascade) bouncing in a spring.

The tails are band-split noise with one decay time per band, so the highs die first
as in real spaces. Everything is seeded, so the output is the same on every machine.

usage: generate-impulses.py <output folder> [--sample-rate 48000]
Writes <output>/<Family>/<Name>.wav and prints one line per family.
"""
import argparse
import math
import os
import random
import struct
import sys
import wave

# name, length s, RT60 s (mid band), low and high RT60 multipliers, room size m, pre-delay ms
ROOMS = [
    ("Small Booth", 0.5, 0.25, 1.1, 0.5, (2.2, 1.8, 2.4), 0.0),
    ("Wood Room", 0.9, 0.45, 1.3, 0.6, (4.5, 3.5, 2.8), 0.0),
    ("Studio A", 1.2, 0.6, 1.2, 0.55, (7.0, 5.5, 3.2), 0.0),
    ("Stone Cellar", 1.6, 0.95, 1.0, 0.7, (6.0, 8.0, 2.6), 0.0),
    ("Drum Room", 1.0, 0.5, 1.4, 0.8, (5.5, 4.0, 3.5), 0.0),
]
HALLS = [
    ("Chamber Hall", 2.4, 1.6, 1.3, 0.5, (18.0, 12.0, 8.0), 18.0),
    ("Concert Hall", 3.6, 2.4, 1.35, 0.45, (32.0, 22.0, 14.0), 28.0),
    ("Cathedral", 6.0, 4.2, 1.2, 0.4, (60.0, 30.0, 25.0), 40.0),
    ("Bright Hall", 3.0, 2.0, 1.0, 0.8, (26.0, 18.0, 11.0), 22.0),
]
# name, length s, RT60 s, high multiplier, brightness (0..1)
PLATES = [
    ("Steel Plate", 2.6, 1.9, 0.7, 0.9),
    ("Dark Plate", 2.2, 1.5, 0.4, 0.4),
    ("Short Plate", 1.0, 0.7, 0.6, 0.8),
    ("Vocal Plate", 2.0, 1.4, 0.65, 0.7),
]
# name, length s, round trip ms, decay per trip, all-pass stages, all-pass coefficient
SPRINGS = [
    ("Twin Spring", 2.4, 34.0, 0.82, 160, 0.7),
    ("Long Spring", 3.2, 47.0, 0.86, 220, 0.72),
    ("Tight Spring", 1.4, 22.0, 0.74, 110, 0.65),
]

SPEED_OF_SOUND = 343.0


def one_pole_lowpass(x, cutoff_hz, sr):
    a = math.exp(-2.0 * math.pi * cutoff_hz / sr)
    y, out = 0.0, [0.0] * len(x)
    for i, v in enumerate(x):
        y = (1.0 - a) * v + a * y
        out[i] = y
    return out


def band_split(noise, sr, low_hz=400.0, high_hz=3500.0):
    """Low, mid and high bands that sum back to the input."""
    low = one_pole_lowpass(noise, low_hz, sr)
    below_high = one_pole_lowpass(noise, high_hz, sr)
    high = [n - b for n, b in zip(noise, below_high)]
    mid = [b - l for b, l in zip(below_high, low)]
    return low, mid, high


def decay_gain(rt60_s, sr):
    """Per-sample gain that falls by 60 dB in rt60_s."""
    return 10.0 ** (-3.0 / (max(rt60_s, 1e-3) * sr))


def diffuse_tail(rng, n, sr, rt60, low_mul, high_mul, attack_s=0.0, brightness=0.6):
    noise = [rng.gauss(0.0, 1.0) for _ in range(n)]
    low, mid, high = band_split(noise, sr)
    gains = [decay_gain(rt60 * low_mul, sr), decay_gain(rt60, sr), decay_gain(rt60 * high_mul, sr)]
    weights = [1.0, 0.9, 0.35 + 0.65 * brightness]
    out = [0.0] * n
    env = [w for w in weights]
    attack = max(1, int(attack_s * sr))
    for i in range(n):
        build = min(1.0, (i + 1) / attack) if attack_s > 0 else 1.0
        out[i] = build * (env[0] * low[i] + env[1] * mid[i] + env[2] * high[i])
        env[0] *= gains[0]
        env[1] *= gains[1]
        env[2] *= gains[2]
    return out


def add_image_sources(out, rng, sr, size, listener, rt60, max_order):
    """Adds the reflections of a shoebox room up to max_order at their arrival times."""
    lx, ly, lz = size
    px, py, pz = listener
    sx, sy, sz = lx * 0.3, ly * 0.4, lz * 0.5
    absorption = decay_gain(rt60, sr)
    for i in range(-max_order, max_order + 1):
        for j in range(-max_order, max_order + 1):
            for k in range(-max_order, max_order + 1):
                order = abs(i) + abs(j) + abs(k)
                if order == 0 or order > max_order:
                    continue
                x = (i * lx + (sx if i % 2 == 0 else lx - sx)) - px
                y = (j * ly + (sy if j % 2 == 0 else ly - sy)) - py
                z = (k * lz + (sz if k % 2 == 0 else lz - sz)) - pz
                distance = math.sqrt(x * x + y * y + z * z)
                delay = int(distance / SPEED_OF_SOUND * sr)
                if delay >= len(out):
                    continue
                gain = (0.8 ** order) / max(distance, 0.5) * (absorption ** delay)
                out[delay] += gain * (1.0 if rng.random() < 0.5 else -1.0) * 0.6


def room(rng, sr, spec, side):
    name, length, rt60, low_mul, high_mul, size, predelay_ms = spec
    n = int(length * sr)
    out = [0.0] * n
    ear = 0.09 if side == 0 else -0.09
    listener = (size[0] * 0.6 + ear, size[1] * 0.55, size[2] * 0.45)
    add_image_sources(out, rng, sr, size, listener, rt60, 3 if size[0] < 10 else 2)
    predelay = int(predelay_ms * 0.001 * sr)
    first_echo = int(min(size) / SPEED_OF_SOUND * sr)
    tail = diffuse_tail(rng, n, sr, rt60, low_mul, high_mul, attack_s=0.004 * (1 + size[0] / 10.0))
    scale = 0.25 if size[0] < 10 else 0.18
    for i in range(n):
        t = i - predelay - first_echo
        if t >= 0:
            out[i] += scale * tail[t]
    shifted = [0.0] * n
    for i in range(n - predelay):
        shifted[i + predelay] = out[i]
    shifted[predelay] += 0.6 if side == 0 else 0.5
    return shifted


def plate(rng, sr, spec, side):
    name, length, rt60, high_mul, brightness = spec
    n = int(length * sr)
    tail = diffuse_tail(rng, n, sr, rt60, 0.9, high_mul, attack_s=0.0015, brightness=brightness)
    # a plate's low end is thin: take the lowest octaves out
    low = one_pole_lowpass(tail, 120.0, sr)
    return [t - l for t, l in zip(tail, low)]


def spring(rng, sr, spec, side):
    name, length, trip_ms, decay, stages, coefficient = spec
    n = int(length * sr)
    trip = int(trip_ms * 0.001 * sr * (1.0 if side == 0 else 1.07))
    # one dispersed chirp: an impulse through a cascade of first-order all-passes
    chirp_len = min(n, trip * 2)
    chirp = [0.0] * chirp_len
    chirp[0] = 1.0
    a = -coefficient
    for _ in range(stages):
        x1 = y1 = 0.0
        for i in range(chirp_len):
            x = chirp[i]
            y = a * x + x1 - a * y1
            x1, y1 = x, y
            chirp[i] = y
    chirp = one_pole_lowpass(chirp, 4500.0, sr)
    out = [0.0] * n
    gain, start = 1.0, 0
    while start < n and abs(gain) > 1e-4:
        wobble = rng.uniform(0.9, 1.1)
        for i, c in enumerate(chirp):
            if start + i >= n:
                break
            out[start + i] += gain * wobble * c
        start += trip
        gain *= -decay
    hiss = diffuse_tail(rng, n, sr, length * 0.4, 1.0, 0.5)
    return [o + 0.002 * h for o, h in zip(out, hiss)]


def fade_out(samples, sr, seconds=0.05):
    n = min(len(samples), int(seconds * sr))
    for i in range(n):
        samples[len(samples) - n + i] *= 0.5 * (1.0 + math.cos(math.pi * (i + 1) / n))


def write_wav(path, left, right, sr):
    peak = max(max(abs(v) for v in left), max(abs(v) for v in right), 1e-9)
    scale = 10.0 ** (-1.0 / 20.0) / peak  # -1 dBFS
    frames = bytearray()
    for l, r in zip(left, right):
        for v in (l, r):
            q = int(round(max(-1.0, min(1.0, v * scale)) * 8388607.0))
            frames += struct.pack("<i", q)[:3]
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(3)
        w.setframerate(sr)
        w.writeframes(bytes(frames))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("output")
    parser.add_argument("--sample-rate", type=int, default=48000)
    args = parser.parse_args()
    sr = args.sample_rate
    families = [("Rooms", ROOMS, room), ("Halls", HALLS, room), ("Plates", PLATES, plate),
                ("Springs", SPRINGS, spring)]
    for seed, (family, specs, model) in enumerate(families):
        folder = os.path.join(args.output, family)
        os.makedirs(folder, exist_ok=True)
        for index, spec in enumerate(specs):
            rng = random.Random(1000 * seed + index)
            left, right = model(rng, sr, spec, 0), model(rng, sr, spec, 1)
            fade_out(left, sr)
            fade_out(right, sr)
            write_wav(os.path.join(folder, spec[0] + ".wav"), left, right, sr)
        print(f"impulses: {family}: {len(specs)} files", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
