// What the page draws from the plug-in's node events: the level meters (a dB scale, a peak hold
// and a clip light), the gain reduction, the output spectrum with its axes, and the frequency and
// dB axes other plots share. Drawing goes through one painter: a part is drawn only when its value
// changed, at most 30 times a second, and nothing is drawn or scheduled while the page is hidden.
(function (global) {
  'use strict';

  const frameIntervalMs = 1000 / 30;
  const peakHoldMs = 1500;
  const meterFloorDb = -60;
  const meterTopDb = 0;
  const meterTicksDb = [0, -20, -40];
  // the spectrum node's pixels: 20 Hz .. 20 kHz on the note scale, levels 0..1 for -120..+6 dB
  const lowNote = 15.48682, highNote = 135.07623;
  const spectrumFloorDb = -120, spectrumSpanDb = 126;
  const frequencyTicks = [[50, '50'], [100, '100'], [200, '200'], [500, '500'], [1000, '1k'], [2000, '2k'], [5000, '5k'], [10000, '10k']];
  const axisFont = '11px "Inter", "Cantarell", "DejaVu Sans", sans-serif';

  //==========================================================================
  // Draw counts by part, for checking that nothing is drawn needlessly.
  const drawCounts = {};

  const painter = {
    drawers: new Map (),   // part -> draw function
    dirty: new Set (),
    frame: 0,
    timer: 0,
    lastPaint: -Infinity,
    resized: new Set (),   // parts drawn again on a resize
  };

  // A part drawn by `draw`; a canvas part (redrawn = true) is drawn again when the window's size changes.
  function addPart (part, draw, redrawn = false) {
    painter.drawers.set (part, draw);
    if (redrawn) painter.resized.add (part);
    drawCounts[part] = 0;
  }

  function markDirty (part) {
    painter.dirty.add (part);
    schedule ();
  }

  function schedule () {
    if (document.hidden || painter.frame !== 0 || painter.timer !== 0 || painter.dirty.size === 0) return;
    const wait = frameIntervalMs - (performance.now () - painter.lastPaint);
    if (wait > 1)
      painter.timer = setTimeout (() => { painter.timer = 0; schedule (); }, wait);
    else
      painter.frame = requestAnimationFrame (paint);
  }

  function paint () {
    painter.frame = 0;
    if (document.hidden) return;
    painter.lastPaint = performance.now ();
    const parts = Array.from (painter.dirty);
    painter.dirty.clear ();
    for (const part of parts) {
      const draw = painter.drawers.get (part);
      if (! draw) continue;
      draw ();
      ++drawCounts[part];
    }
  }

  function stopAll () {
    if (painter.frame !== 0) cancelAnimationFrame (painter.frame);
    if (painter.timer !== 0) clearTimeout (painter.timer);
    painter.frame = painter.timer = 0;
    for (const meter of meters.values ()) meter.stopHold ();
  }

  document.addEventListener ('visibilitychange', () => {
    if (document.hidden) { stopAll (); return; }
    // what arrived while hidden is drawn once
    for (const part of painter.drawers.keys ()) painter.dirty.add (part);
    for (const meter of meters.values ()) meter.resumeHold ();
    schedule ();
  });

  //==========================================================================
  const clamp01 = (x) => Math.max (0, Math.min (1, x));
  const noteOf = (hz) => 12 * (Math.log2 (hz) - 3.0313597);
  // 0..1 across the width for a frequency of the 20 Hz .. 20 kHz axis
  const frequencyPosition = (hz) => (noteOf (hz) - lowNote) / (highNote - lowNote);

  function sizeCanvas (canvas) {
    const width = Math.max (1, canvas.clientWidth), height = Math.max (1, canvas.clientHeight);
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    return [width, height];
  }

  // Grid lines and labels: frequencies along the bottom, dB values at the left; dbTicks are
  // [dB, position 0..1 from the bottom].
  function drawAxes (g, width, height, dbTicks) {
    g.save ();
    g.font = axisFont;
    g.lineWidth = 1;
    g.strokeStyle = '#2c2c36';
    g.fillStyle = '#9a98a3';
    g.textBaseline = 'bottom';
    g.textAlign = 'center';
    for (const [hz, label] of frequencyTicks) {
      const x = Math.round (frequencyPosition (hz) * width) + 0.5;
      g.beginPath (); g.moveTo (x, 0); g.lineTo (x, height - 13); g.stroke ();
      if (x > 14 && x < width - 14) g.fillText (label, x, height - 1);
    }
    g.textAlign = 'left';
    g.textBaseline = 'middle';
    for (const [db, position] of dbTicks) {
      const y = Math.round ((1 - position) * height) + 0.5;
      g.beginPath (); g.moveTo (28, y); g.lineTo (width, y); g.stroke ();
      g.fillText ((db > 0 ? '+' : '') + db, 2, Math.max (6, Math.min (height - 19, y)));
    }
    g.restore ();
  }

  //==========================================================================
  // A vertical level meter in dB with a scale, a peak hold and a clip light that stays lit until
  // clicked. `fill`, `peak`, `text` and `clip` are its elements.
  class Meter {
    constructor (part, elements) {
      Object.assign (this, elements);
      this.part = part;
      this.db = -Infinity;
      this.shown = null;
      this.peakDb = -Infinity;
      this.peakUntil = 0;
      this.holdTimer = 0;
      this.clipped = false;
      if (this.clip) this.clip.addEventListener ('click', () => { this.clipped = false; markDirty (this.part); });
      addPart (part, () => this.draw ());
    }

    set (db) {
      if (typeof db !== 'number' || Number.isNaN (db)) return;
      this.db = db;
      const now = performance.now ();
      if (db >= this.peakDb || now >= this.peakUntil) {
        this.peakDb = db;
        this.peakUntil = now + peakHoldMs;
        this.holdPeak ();
      }
      if (db >= meterTopDb) this.clipped = true;
      if (! this.sameAsShown ()) markDirty (this.part);
    }

    // The peak falls back to the level once it has been held long enough.
    holdPeak () {
      if (this.holdTimer !== 0 || document.hidden) return;
      this.holdTimer = setTimeout (() => {
        this.holdTimer = 0;
        if (performance.now () < this.peakUntil) { this.holdPeak (); return; }
        this.peakDb = this.db;
        if (! this.sameAsShown ()) markDirty (this.part);
      }, Math.max (10, this.peakUntil - performance.now ()));
    }

    stopHold () {
      if (this.holdTimer !== 0) clearTimeout (this.holdTimer);
      this.holdTimer = 0;
    }

    resumeHold () {
      if (this.peakDb > this.db) this.holdPeak ();
    }

    // What the meter shows, to the precision it shows it.
    looks () {
      return [this.text ? this.levelText () : '', Math.round (this.proportion (this.db) * 400), Math.round (this.proportion (this.peakDb) * 400), this.clipped];
    }

    sameAsShown () {
      const now = this.looks ();
      return this.shown !== null && now.every ((v, i) => v === this.shown[i]);
    }

    proportion (db) {
      return clamp01 ((db - meterFloorDb) / (meterTopDb - meterFloorDb));
    }

    levelText () {
      return this.db <= meterFloorDb ? '-inf' : this.db.toFixed (1);
    }

    draw () {
      this.shown = this.looks ();
      this.fill.style.height = (this.proportion (this.db) * 100).toFixed (2) + '%';
      if (this.peak) {
        this.peak.style.bottom = (this.proportion (this.peakDb) * 100).toFixed (2) + '%';
        this.peak.hidden = this.peakDb <= meterFloorDb;
      }
      if (this.text) this.text.textContent = this.levelText ();
      if (this.clip) this.clip.classList.toggle ('lit', this.clipped);
    }
  }

  // The scale beside a meter: one label per tick, placed at its height.
  function meterScale (scale) {
    scale.textContent = '';
    for (const db of meterTicksDb) {
      const tick = document.createElement ('span');
      tick.textContent = String (db);
      tick.style.bottom = ((db - meterFloorDb) / (meterTopDb - meterFloorDb) * 100) + '%';
      scale.appendChild (tick);
    }
  }

  const meters = new Map ();   // event source -> Meter

  // A meter for the events of one source, built on the elements "meter-<source>", "peak-<source>",
  // "meter-text-<source>", "clip-<source>" and "scale-<source>".
  function attachMeter (source) {
    const byId = (prefix) => document.getElementById (prefix + source);
    if (! byId ('meter-')) return null;
    const meter = new Meter ('meter:' + source, { fill: byId ('meter-'), peak: byId ('peak-'), text: byId ('meter-text-'), clip: byId ('clip-') });
    if (byId ('scale-')) meterScale (byId ('scale-'));
    meters.set (source, meter);
    return meter;
  }

  //==========================================================================
  // The gain reduction: the limiter's level in minus its level out, both from its meter events.
  const reduction = { input: null, output: null, shown: null, element: null, text: null };
  const reductionRangeDb = 24;

  function reductionDb () {
    if (reduction.input === null || reduction.output === null) return 0;
    return Math.max (0, reduction.input - reduction.output);
  }

  function attachReduction (bar, text) {
    reduction.element = bar;
    reduction.text = text;
    reduction.shown = null;
    markDirty ('reduction');
  }

  function reductionLooks () {
    return reductionDb ().toFixed (1);
  }

  addPart ('reduction', () => {
    if (! reduction.element) return;
    const db = reductionDb ();
    reduction.shown = reductionLooks ();
    reduction.element.style.width = (clamp01 (db / reductionRangeDb) * 100).toFixed (2) + '%';
    reduction.text.textContent = db < 0.05 ? '0.0 dB' : '-' + db.toFixed (1) + ' dB';
  });

  function takeReduction (side, db) {
    if (typeof db !== 'number' || Number.isNaN (db)) return;
    reduction[side] = db;
    if (reduction.element && reductionLooks () !== reduction.shown) markDirty ('reduction');
  }

  //==========================================================================
  const spectrum = { data: null, shownKey: '' };

  function spectrumKey (data) {
    // what the drawing depends on: each pixel to a 400th of the height
    let key = '';
    for (const level of data) key += String.fromCharCode (Math.round (clamp01 (Number (level) || 0) * 400));
    return key;
  }

  function takeSpectrum (data) {
    if (! Array.isArray (data)) return;
    spectrum.data = data;
    if (spectrumKey (data) !== spectrum.shownKey) markDirty ('spectrum');
  }

  function drawSpectrum () {
    const canvas = document.getElementById ('spectrum');
    if (! canvas) return;
    const [width, height] = sizeCanvas (canvas);
    const g = canvas.getContext ('2d');
    g.clearRect (0, 0, width, height);
    drawAxes (g, width, height, [0, -30, -60, -90].map ((db) => [db, (db - spectrumFloorDb) / spectrumSpanDb]));
    const data = spectrum.data;
    spectrum.shownKey = Array.isArray (data) ? spectrumKey (data) : '';
    if (! Array.isArray (data) || data.length < 2) return;
    const gradient = g.createLinearGradient (0, 0, 0, height);
    gradient.addColorStop (0, '#f0a030cc');
    gradient.addColorStop (1, '#f0a03011');
    g.beginPath ();
    g.moveTo (0, height);
    data.forEach ((level, i) => {
      const v = clamp01 (typeof level === 'number' && isFinite (level) ? level : 0);
      g.lineTo (i / (data.length - 1) * width, height - v * height);
    });
    g.lineTo (width, height);
    g.closePath ();
    g.fillStyle = gradient;
    g.fill ();
    g.strokeStyle = '#f0a030';
    g.stroke ();
  }
  addPart ('spectrum', drawSpectrum, true);

  //==========================================================================
  // One node event of the plug-in's batch.
  function takeEvent (type, event) {
    if (type === 'spectrum') { takeSpectrum (event.data); return; }
    if (type !== 'meter' && type !== 'snapshot') return;
    if (event.source === 'limiterInput') takeReduction ('input', event.data);
    else if (event.source === 'limiterOutput') takeReduction ('output', event.data);
    else if (meters.has (event.source)) meters.get (event.source).set (event.data);
  }

  global.addEventListener ('resize', () => { for (const part of painter.resized) markDirty (part); });

  global.DriskAnalyser = {
    takeEvent, attachMeter, attachReduction, addPart, markDirty, drawAxes, sizeCanvas, frequencyPosition, drawCounts,
    // what is waiting to be drawn or timed (nothing while hidden)
    pending: () => ({ frame: painter.frame !== 0, timer: painter.timer !== 0, holds: Array.from (meters.values ()).filter ((m) => m.holdTimer !== 0).length }),
  };
}) (globalThis);
