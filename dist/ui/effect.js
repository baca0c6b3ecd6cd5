// The effect's own panels beside the page's module cards: the modulation routing and the two LFOs
// (the state's "modulations", "lfo1" and "lfo2"), and a switch on each module's tab (its
// "<key>Enabled"). The filter's curve is the library panel's.
// It follows what the page receives by wrapping the page's receive functions.
(function (global) {
  'use strict';

  const sources = [['lfo1', 'LFO 1'], ['lfo2', 'LFO 2'], ['env', 'Envelope'], ['macro1', 'Macro 1'], ['macro2', 'Macro 2'],
                   ['macro3', 'Macro 3'], ['macro4', 'Macro 4']];
  const lfoShapes = ['sine', 'triangle', 'saw', 'ramp', 'square'];
  // Host parameters the graph reads as node settings: no modulation reaches them.
  const notModulated = ['filterMode', 'filterSteepness', 'grainsDelayEnabled', 'limiterAttack', 'limiterRelease', 'limiterRatio'];

  const page = { state: {}, parameters: [] };

  const native = (type, ...args) => {
    const post = global.__postNativeMessage__;
    if (typeof post !== 'function') return Promise.resolve (null);
    return post (type, ...args).catch (() => null);
  };

  const isObject = (v) => v !== null && typeof v === 'object' && ! Array.isArray (v);
  const number = (v, fallback) => (typeof v === 'number' && isFinite (v) ? v : fallback);

  function mergePatch (target, patch) {
    if (! isObject (patch)) return patch;
    const result = isObject (target) ? target : {};
    for (const [k, v] of Object.entries (patch)) {
      if (v === null) delete result[k];
      else result[k] = mergePatch (result[k], v);
    }
    return result;
  }

  function update (delta) {
    page.state = mergePatch (page.state, JSON.parse (JSON.stringify (delta)));
    native ('applyStateUpdate', JSON.stringify (delta));
    refresh();
  }

  function element (tag, className, text) {
    const e = document.createElement (tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function select (options, value, onChange) {
    const s = element ('select');
    for (const [key, label] of options) {
      const o = element ('option', '', label);
      o.value = key;
      s.appendChild (o);
    }
    s.value = value;
    s.addEventListener ('change', () => onChange (s.value));
    return s;
  }

  // A labelled slider with its value text; a bipolar one (min < 0 < max) fills from its centre.
  // The text follows while it moves; the value is kept when it is let go.
  function slider (className, label, min, max, value, text, onChange) {
    const box = element ('label', 'slider ' + className);
    box.appendChild (element ('span', 'slider-name', label));
    const s = element ('input');
    s.type = 'range';
    s.min = String (min);
    s.max = String (max);
    s.value = String (value);
    const shown = element ('span', 'slider-value');
    const show = () => {
      const v = Number (s.value);
      const at = (x) => ((x - min) / (max - min) * 100).toFixed (2) + '%';
      const from = min < 0 && max > 0 ? at (0) : at (min);
      const [a, b] = v < (min < 0 && max > 0 ? 0 : min) ? [at (v), from] : [from, at (v)];
      s.style.setProperty ('--fill-from', a);
      s.style.setProperty ('--fill-to', b);
      shown.textContent = text (v);
    };
    s.addEventListener ('input', show);
    s.addEventListener ('change', () => onChange (Number (s.value)));
    show ();
    box.appendChild (s);
    box.appendChild (shown);
    return box;
  }

  function labelled (label, control) {
    const box = element ('label', 'menu');
    box.appendChild (element ('span', 'slider-name', label));
    box.appendChild (control);
    return box;
  }

  // An LFO's rate: 0.1 .. 10 Hz on a square law, or a division of the beat when synced.
  function rateText (rate, synced) {
    const r = Math.max (0, Math.min (1, rate / 100));
    if (synced) return global.DriskFormat.divisionText (Math.trunc (22 - Math.round (22 * r)));
    return (Math.round ((r * r * 9.9 + 0.1) / 0.01) * 0.01).toFixed (2) + ' Hz';
  }

  const percent = (v) => Math.round (v) + '%';
  const signedPercent = (v) => (v > 0 ? '+' : '') + Math.round (v) + '%';

  //==========================================================================
  // The modulation card: one row per routing, then the two LFOs.
  function modulationCard () {
    let card = document.querySelector ('#modules .module[data-module="modulation"]');
    const tabs = document.getElementById ('tabs');
    if (! card) {
      const container = document.getElementById ('modules');
      if (! container || ! tabs || tabs.children.length === 0) return null;
      card = element ('section', 'module modulation on');
      card.dataset.module = 'modulation';
      card.hidden = page.state.activeTab !== 'modulation';
      container.appendChild (card);
      const tab = element ('button', 'tab');
      tab.type = 'button';
      tab.dataset.module = 'modulation';
      tab.appendChild (document.createTextNode ('Modulation'));
      tab.addEventListener ('click', () => {
        for (const c of document.querySelectorAll ('#modules .module')) c.hidden = c !== card;
        for (const t of document.querySelectorAll ('#tabs .tab')) t.classList.toggle ('active', t === tab);
        native ('applyStateUpdate', JSON.stringify ({ activeTab: 'modulation' }));
      });
      tabs.appendChild (tab);
    }
    return card;
  }

  // What the card shows; it is built again only when this changes.
  function modulationKey () {
    const lfo = (key) => (isObject (page.state[key]) ? [page.state[key].shape, page.state[key].rate, page.state[key].sync, page.state[key].depth] : null);
    return JSON.stringify ([page.state.modulations, lfo ('lfo1'), lfo ('lfo2'), page.parameters.length]);
  }

  let shownModulations = null;

  function showModulations () {
    const card = modulationCard ();
    if (! card) return;
    const key = modulationKey ();
    if (key === shownModulations && card.childElementCount > 0) return;
    shownModulations = key;
    card.textContent = '';
    card.appendChild (element ('h2', '', 'Modulation'));
    const list = Array.isArray (page.state.modulations) ? page.state.modulations : [];
    const targets = page.parameters.filter (([id]) => ! notModulated.includes (id) && ! id.startsWith ('macro'));
    const write = (next) => update ({ modulations: next });

    const routings = element ('div', 'routings');
    list.forEach ((m, i) => {
      if (! isObject (m)) return;
      const row = element ('div', 'routing');
      row.dataset.index = String (i);
      const change = (member, value) => write (list.map ((x, k) => (k === i ? Object.assign ({}, x, { [member]: value }) : x)));
      const source = select (sources, m.source, (v) => change ('source', v));
      source.className = 'source';
      row.appendChild (labelled ('Source', source));
      // a new routing has no target until one is picked
      const target = select ([['', 'Choose a target…']].concat (targets), typeof m.target === 'string' ? m.target : '', (v) => change ('target', v));
      target.className = 'target';
      target.classList.toggle ('unassigned', ! targets.some (([id]) => id === m.target));
      row.appendChild (labelled ('Target', target));
      row.appendChild (slider ('amount', 'Amount', -100, 100, number (m.amount, 0), signedPercent, (v) => change ('amount', v)));
      const remove = element ('button', 'remove', '×');
      remove.type = 'button';
      remove.title = 'Remove this routing';
      remove.addEventListener ('click', () => write (list.filter ((x, k) => k !== i)));
      row.appendChild (remove);
      routings.appendChild (row);
    });
    card.appendChild (routings);

    const add = element ('button', 'add-routing', 'Add modulation');
    add.type = 'button';
    add.addEventListener ('click', () => write (list.concat ([{ source: 'lfo1', target: '', amount: 25 }])));
    card.appendChild (add);

    for (const [key, label] of sources.slice (0, 2)) {
      const lfo = isObject (page.state[key]) ? page.state[key] : {};
      const synced = number (lfo.sync, 0) > 0.5;
      const row = element ('div', 'lfo');
      row.dataset.lfo = key;
      row.appendChild (element ('span', 'name', label));
      const shape = select (lfoShapes.map ((s) => [s, s[0].toUpperCase () + s.slice (1)]), typeof lfo.shape === 'string' ? lfo.shape : 'sine',
                            (v) => update ({ [key]: { shape: v, points: null } }));
      shape.className = 'shape';
      row.appendChild (labelled ('Shape', shape));
      row.appendChild (slider ('rate', 'Rate', 0, 100, number (lfo.rate, 30), (v) => rateText (v, synced), (v) => update ({ [key]: { rate: v } })));
      const sync = element ('input');
      sync.type = 'checkbox';
      sync.className = 'sync';
      sync.checked = synced;
      sync.addEventListener ('change', () => update ({ [key]: { sync: sync.checked ? 1 : 0 } }));
      const syncBox = element ('label', 'sync-box');
      syncBox.appendChild (sync);
      syncBox.appendChild (element ('span', 'slider-name', 'Sync'));
      row.appendChild (syncBox);
      row.appendChild (slider ('depth', 'Depth', 0, 100, number (lfo.depth, 100), percent, (v) => update ({ [key]: { depth: v } })));
      card.appendChild (row);
    }
  }

  //==========================================================================
  // A click on a module tab's light switches the module.
  function attachSwitches () {
    for (const dot of document.querySelectorAll ('#tabs .tab .enabled')) {
      if (dot.dataset.switch === 'on') continue;
      dot.dataset.switch = 'on';
      dot.title = 'Switch the module on or off';
      dot.addEventListener ('click', (e) => {
        e.stopPropagation();
        const module = dot.parentElement.dataset.module;
        const delta = { [global.DriskPage.enabledKey (module)]: ! global.DriskPage.isModuleOn (module) };
        update (delta);
        global.DriskPage.noteState (delta);
      });
    }
  }

  //==========================================================================
  // The filter curve's axes, on a layer over the library panel's curve: 20 Hz .. 20 kHz and
  // -36 .. +18 dB, as the curve is asked for.
  const curveDb = { bottom: -36, top: 18 };

  function filterAxes () {
    const curve = document.getElementById ('lib-filter-curve');
    if (! curve || ! curve.parentElement) return;
    let layer = document.getElementById ('filter-axes');
    if (! layer) {
      layer = element ('canvas', 'curve-axes');
      layer.id = 'filter-axes';
      curve.parentElement.classList.add ('with-axes');
      curve.insertAdjacentElement ('afterend', layer);
      const A = global.DriskAnalyser;
      A.addPart ('filterAxes', drawFilterAxes, true);
      if (typeof ResizeObserver === 'function') new ResizeObserver (() => A.markDirty ('filterAxes')).observe (curve);
      A.markDirty ('filterAxes');
    }
  }

  function drawFilterAxes () {
    const curve = document.getElementById ('lib-filter-curve');
    const layer = document.getElementById ('filter-axes');
    if (! curve || ! layer) return;
    layer.style.left = curve.offsetLeft + 'px';
    layer.style.top = curve.offsetTop + 'px';
    layer.style.width = curve.clientWidth + 'px';
    layer.style.height = curve.clientHeight + 'px';
    const A = global.DriskAnalyser;
    const [width, height] = A.sizeCanvas (layer);
    const g = layer.getContext ('2d');
    g.clearRect (0, 0, width, height);
    const position = (db) => (db - curveDb.bottom) / (curveDb.top - curveDb.bottom);
    A.drawAxes (g, width, height, [[12, position (12)], [0, position (0)], [-24, position (-24)]]);
  }

  function refresh () {
    attachSwitches();
    showModulations();
    filterAxes();
  }

  //==========================================================================
  const follow = {
    __receivePluginInfo__ (info) {
      if (! isObject (info) || ! isObject (info.manifest) || ! Array.isArray (info.manifest.parameters)) return;
      page.parameters = info.manifest.parameters.filter ((p) => isObject (p) && typeof p.paramId === 'string')
                                                .map ((p) => [p.paramId, typeof p.name === 'string' ? p.name : p.paramId]);
    },
    __receiveStateChange__ (state) { if (isObject (state)) page.state = state; },
    __receiveStateChangeWithoutFadeIn__ (state) { if (isObject (state)) page.state = state; },
    __receiveStateDelta__ (delta) { if (isObject (delta)) page.state = mergePatch (page.state, delta); },
    __receiveParameterStateDelta__ (delta) { if (isObject (delta)) Object.assign (page.state, delta); },
  };

  for (const [name, take] of Object.entries (follow)) {
    const original = global[name];
    global[name] = (text) => {
      if (typeof original === 'function') original (text);
      try {
        take (JSON.parse (text));
        refresh();
      } catch (e) {}
    };
  }
}) (globalThis);
