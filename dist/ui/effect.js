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

  function slider (min, max, value, onChange) {
    const s = element ('input');
    s.type = 'range';
    s.min = String (min);
    s.max = String (max);
    s.value = String (value);
    s.addEventListener ('change', () => onChange (Number (s.value)));
    return s;
  }

  //==========================================================================
  // The modulation card: one row per routing, then the two LFOs.
  function modulationCard () {
    let card = document.querySelector ('#modules .module[data-module="modulation"]');
    const tabs = document.getElementById ('tabs');
    if (! card) {
      const container = document.getElementById ('modules');
      if (! container || ! tabs || tabs.children.length === 0) return null;
      card = element ('section', 'module modulation');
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

  function showModulations () {
    const card = modulationCard ();
    if (! card) return;
    card.textContent = '';
    card.appendChild (element ('h2', '', 'Modulation'));
    const list = Array.isArray (page.state.modulations) ? page.state.modulations : [];
    const targets = page.parameters.filter (([id]) => ! notModulated.includes (id) && ! id.startsWith ('macro'));
    const write = (next) => update ({ modulations: next });

    list.forEach ((m, i) => {
      if (! isObject (m)) return;
      const row = element ('div', 'routing');
      row.dataset.index = String (i);
      const change = (member, value) => write (list.map ((x, k) => (k === i ? Object.assign ({}, x, { [member]: value }) : x)));
      row.appendChild (select (sources, m.source, (v) => change ('source', v)));
      row.appendChild (select (targets, m.target, (v) => change ('target', v)));
      const amount = slider (-100, 100, number (m.amount, 0), (v) => change ('amount', v));
      amount.className = 'amount';
      row.appendChild (amount);
      const remove = element ('button', 'remove', '×');
      remove.type = 'button';
      remove.addEventListener ('click', () => write (list.filter ((x, k) => k !== i)));
      row.appendChild (remove);
      card.appendChild (row);
    });

    const add = element ('button', 'add-routing', 'Add modulation');
    add.type = 'button';
    add.addEventListener ('click', () => {
      if (targets.length > 0) write (list.concat ([{ source: 'lfo1', target: targets[0][0], amount: 25 }]));
    });
    card.appendChild (add);

    for (const [key, label] of sources.slice (0, 2)) {
      const lfo = isObject (page.state[key]) ? page.state[key] : {};
      const row = element ('div', 'lfo');
      row.dataset.lfo = key;
      row.appendChild (element ('span', 'name', label));
      row.appendChild (select (lfoShapes.map ((s) => [s, s]), typeof lfo.shape === 'string' ? lfo.shape : 'sine',
                               (v) => update ({ [key]: { shape: v, points: null } })));
      const rate = slider (0, 100, number (lfo.rate, 30), (v) => update ({ [key]: { rate: v } }));
      rate.className = 'rate';
      row.appendChild (rate);
      const sync = element ('input');
      sync.type = 'checkbox';
      sync.className = 'sync';
      sync.checked = number (lfo.sync, 0) > 0.5;
      sync.addEventListener ('change', () => update ({ [key]: { sync: sync.checked ? 1 : 0 } }));
      row.appendChild (sync);
      const depth = slider (0, 100, number (lfo.depth, 100), (v) => update ({ [key]: { depth: v } }));
      depth.className = 'depth';
      row.appendChild (depth);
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
        const key = dot.parentElement.dataset.module + 'Enabled';
        const flag = page.state[key];
        const on = flag === true || (flag === undefined && dot.parentElement.dataset.module !== 'time' && dot.parentElement.dataset.module !== 'grains');
        update ({ [key]: ! on });
        dot.parentElement.classList.toggle ('on', ! on);
      });
    }
  }

  function refresh () {
    attachSwitches();
    showModulations();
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
