// The page: builds one card per module from the manifest's parameters, moves host parameters
// through "__postNativeMessage__", and shows what the plug-in sends through the __receive…__
// functions (state, plug-in info, libraries, settings, tempo, node events).
(function (global) {
  'use strict';

  // Where a parameter goes, by its id: one tab per effect module (key: the id prefix, which the
  // state's "activeTab" and "<key>Enabled" members use too), and the master column.
  const modules = [
    { key: 'volt', title: 'Volt' },
    { key: 'filter', title: 'Filter' },
    { key: 'chorus', title: 'Chorus' },
    { key: 'conv', title: 'Space', names: 'Space' },
    { key: 'time', title: 'Time' },
    { key: 'grains', title: 'Grains' },
    { key: 'limiter', title: 'Limiter' },
    { key: 'macro', title: 'Macros', names: '' },
  ];
  const masterModules = [
    { key: 'input', title: 'Input', ids: ['inputGain', 'balance'] },
    { key: 'output', title: 'Output', ids: ['width', 'mix', 'outputGain'] },
  ];
  const otherModule = { key: 'more', title: 'More' };
  const meterFloorDb = -60;

  const ui = {
    controls: new Map (),   // paramId -> control
    state: {},
    manifest: null,
    settings: {},
    libraries: {},
    spectrum: null,
    connected: false,
    tabShown: false,    // the state's tab was shown once; later states leave the user's tab
  };

  const native = (type, ...args) => {
    const post = global.__postNativeMessage__;
    if (typeof post !== 'function') return Promise.resolve (null);
    return post (type, ...args).catch (() => null);
  };

  const handlers = {
    onGesture (id, starting) { native (starting ? 'beginChangeGesture' : 'endChangeGesture', id); },
    onChange (id, value) {
      ui.state[id] = value;
      native ('setParameterValue', { name: id, value });
    },
  };

  function parse (text) {
    try { return JSON.parse (text); } catch (e) { return undefined; }
  }

  function isObject (v) { return v !== null && typeof v === 'object' && ! Array.isArray (v); }

  //==========================================================================
  function moduleOf (id) {
    const master = masterModules.find ((m) => m.ids.includes (id));
    if (master) return master;
    return modules.find ((m) => id.startsWith (m.key)) || otherModule;
  }

  // "Volt Drive" shows as "Drive" on the Volt tab.
  function shortName (module, name) {
    const prefix = (module.names !== undefined ? module.names : module.title) + ' ';
    return module.names !== '' && name.startsWith (prefix) && name.length > prefix.length ? name.slice (prefix.length) : name;
  }

  function moduleCard (module, members) {
    const card = document.createElement ('section');
    card.className = 'module';
    card.dataset.module = module.key;
    const heading = document.createElement ('h2');
    heading.textContent = module.title;
    card.appendChild (heading);
    const row = document.createElement ('div');
    row.className = 'controls';
    card.appendChild (row);
    for (const parameter of members) {
      const control = DriskControls.create (parameter, handlers);
      if (typeof ui.state[parameter.paramId] === 'number') control.setValue (ui.state[parameter.paramId]);
      ui.controls.set (parameter.paramId, control);
      row.appendChild (control.root);
    }
    return card;
  }

  function buildModules (manifest) {
    const container = document.getElementById ('modules');
    const master = document.getElementById ('master');
    const tabs = document.getElementById ('tabs');
    container.textContent = '';
    master.textContent = '';
    tabs.textContent = '';
    ui.controls.clear();

    const groups = new Map ();
    const parameters = Array.isArray (manifest.parameters) ? manifest.parameters : [];
    for (const p of parameters) {
      if (! isObject (p) || typeof p.paramId !== 'string') continue;
      const module = moduleOf (p.paramId);
      const name = typeof p.name === 'string' ? p.name : p.paramId;
      const parameter = {
        paramId: p.paramId,
        name: shortName (module, name),
        min: Number (p.min) || 0,
        max: Number (p.max),
        step: Number (p.step) || 0,
        skew: Number (p.skew) || 1,
        defaultValue: Number (p.defaultValue) || 0,
        suffix: p.suffix,
        strRepr: p.strRepr,
      };
      if (! (parameter.max > parameter.min)) parameter.max = parameter.min + 1;
      if (! groups.has (module)) groups.set (module, []);
      groups.get (module).push (parameter);
    }

    for (const module of masterModules)
      if (groups.has (module)) master.appendChild (moduleCard (module, groups.get (module)));

    for (const module of [...modules, otherModule]) {
      if (! groups.has (module)) continue;
      const card = moduleCard (module, groups.get (module));
      card.hidden = true;
      container.appendChild (card);

      const tab = document.createElement ('button');
      tab.type = 'button';
      tab.className = 'tab';
      tab.dataset.module = module.key;
      const dot = document.createElement ('span');
      dot.className = 'enabled';
      tab.appendChild (dot);
      tab.appendChild (document.createTextNode (module.title));
      tab.addEventListener ('click', () => {
        selectModule (module.key);
        native ('applyStateUpdate', JSON.stringify ({ activeTab: module.key }));
      });
      tabs.appendChild (tab);
    }
    selectModule (typeof ui.state.activeTab === 'string' ? ui.state.activeTab : '');
    showEnabled();
  }

  // Shows one module's card; an unknown key shows the first.
  function selectModule (key) {
    const cards = Array.from (document.querySelectorAll ('#modules .module'));
    if (cards.length === 0) return;
    const chosen = cards.find ((c) => c.dataset.module === key) || cards[0];
    for (const card of cards) card.hidden = card !== chosen;
    for (const tab of document.querySelectorAll ('#tabs .tab')) tab.classList.toggle ('active', tab.dataset.module === chosen.dataset.module);
  }

  function showEnabled () {
    for (const tab of document.querySelectorAll ('#tabs .tab')) {
      const flag = ui.state[tab.dataset.module + 'Enabled'];
      tab.classList.toggle ('on', flag === true || (flag === undefined && tab.dataset.module !== 'more'));
    }
  }

  function showValues (object) {
    for (const [id, value] of Object.entries (object)) {
      const control = ui.controls.get (id);
      if (control && typeof value === 'number') control.setValue (value);
    }
  }

  function mergePatch (target, patch) {
    if (! isObject (patch)) return patch;
    const result = isObject (target) ? target : {};
    for (const [k, v] of Object.entries (patch)) {
      if (v === null) delete result[k];
      else result[k] = mergePatch (result[k], v);
    }
    return result;
  }

  // The library's files, as [path, name], from its nested folders: an entry with a "path" is a file,
  // whatever objects its metadata holds.
  function libraryFiles (library) {
    const files = [];
    if (! isObject (library)) return files;
    for (const [key, value] of Object.entries (library)) {
      if (! isObject (value)) continue;
      if (typeof value.path === 'string') files.push ([value.path, typeof value.name === 'string' ? value.name : key]);
      else files.push (...libraryFiles (value));
    }
    return files;
  }

  function showLibraries () {
    const names = { Presets: 'presets', 'Impulse Responses': 'impulse responses', LFOs: 'LFO shapes', 'Node Presets': 'node presets' };
    const parts = [];
    for (const [key, label] of Object.entries (names))
      if (key in ui.libraries) parts.push (libraryFiles (ui.libraries[key]).length + ' ' + label);
    document.getElementById ('libraries').textContent = parts.length > 0 ? parts.join (' · ') : 'Libraries loading…';
  }

  function showMeter (source, db) {
    const fill = document.getElementById ('meter-' + source);
    const text = document.getElementById ('meter-text-' + source);
    if (! fill || typeof db !== 'number') return;
    const proportion = Math.max (0, Math.min (1, (db - meterFloorDb) / -meterFloorDb));
    fill.style.height = (proportion * 100).toFixed (1) + '%';
    text.textContent = db <= meterFloorDb ? '-inf' : db.toFixed (1);
  }

  function drawSpectrum () {
    const canvas = document.getElementById ('spectrum');
    const width = canvas.clientWidth, height = canvas.clientHeight;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    const g = canvas.getContext ('2d');
    g.clearRect (0, 0, width, height);
    g.strokeStyle = '#2a2a33';
    g.lineWidth = 1;
    for (let i = 1; i < 4; ++i) {
      const y = Math.round (height * i / 4) + 0.5;
      g.beginPath (); g.moveTo (0, y); g.lineTo (width, y); g.stroke ();
    }
    const data = ui.spectrum;
    if (! Array.isArray (data) || data.length < 2) return;
    const gradient = g.createLinearGradient (0, 0, 0, height);
    gradient.addColorStop (0, '#f0a030cc');
    gradient.addColorStop (1, '#f0a03011');
    g.beginPath ();
    g.moveTo (0, height);
    data.forEach ((level, i) => {
      const v = typeof level === 'number' && isFinite (level) ? Math.max (0, Math.min (1, level)) : 0;
      g.lineTo (i / (data.length - 1) * width, height - v * height);
    });
    g.lineTo (width, height);
    g.closePath ();
    g.fillStyle = gradient;
    g.fill ();
    g.strokeStyle = '#f0a030';
    g.stroke ();
  }

  function markConnected () {
    if (ui.connected) return;
    ui.connected = true;
    const connection = document.getElementById ('connection');
    connection.textContent = 'Connected';
    connection.classList.add ('live');
  }

  //==========================================================================
  const receivers = {
    __receivePluginInfo__ (info) {
      if (! isObject (info)) return;
      markConnected();
      if (typeof info.pluginName === 'string') document.getElementById ('plugin-name').textContent = info.pluginName;
      if (isObject (info.manifest)) {
        ui.manifest = info.manifest;
        buildModules (info.manifest);
      }
    },
    __receiveStateChange__ (state) { receivers.wholeState (state); },
    __receiveStateChangeWithoutFadeIn__ (state) { receivers.wholeState (state); },
    wholeState (state) {
      if (! isObject (state)) return;
      markConnected();
      ui.state = state;
      showValues (state);
      showEnabled();
      if (! ui.tabShown && typeof state.activeTab === 'string') selectModule (state.activeTab);
      ui.tabShown = true;
    },
    __receiveStateDelta__ (delta) {
      if (! isObject (delta)) return;
      ui.state = mergePatch (ui.state, delta);
      showValues (delta);
      showEnabled();
    },
    __receiveParameterStateDelta__ (delta) {
      if (! isObject (delta)) return;
      Object.assign (ui.state, delta);
      showValues (delta);
    },
    __receiveSettings__ (settings) { if (isObject (settings)) ui.settings = settings; },
    __receivePresetLibrary__ (library) { ui.libraries.Presets = library; showLibraries(); },
    __receiveIRLibrary__ (library) {
      if (isObject (library)) { ui.libraries['Impulse Responses'] = library; showLibraries(); }
    },
    __receiveLFOLibrary__ (library) { ui.libraries.LFOs = library; showLibraries(); },
    __receiveNodePresetLibrary__ (library) { ui.libraries['Node Presets'] = library; showLibraries(); },
    __receiveBPM__ (bpm) {
      if (typeof bpm === 'number') document.getElementById ('bpm').textContent = bpm > 0 ? bpm.toFixed (1) : '—';
    },
    __receiveVersionUpdate__ (update) {
      if (! isObject (update) || typeof update.latestVersion !== 'string') return;
      const badge = document.getElementById ('version-update');
      badge.textContent = 'Update ' + update.latestVersion;
      badge.hidden = false;
    },
    __receiveEventBatch__ (batch) {
      if (! Array.isArray (batch)) return;
      for (const entry of batch) {
        if (! Array.isArray (entry) || entry.length < 2 || ! isObject (entry[1])) continue;
        const [type, event] = entry;
        if ((type === 'meter' || type === 'snapshot') && typeof event.source === 'string') showMeter (event.source, event.data);
        else if (type === 'spectrum' && Array.isArray (event.data)) {
          ui.spectrum = event.data;
          requestAnimationFrame (drawSpectrum);
        }
      }
    },
  };

  for (const [name, receive] of Object.entries (receivers)) {
    if (! name.startsWith ('__receive')) continue;
    global[name] = (text) => {
      const value = parse (text);
      if (value !== undefined) receive (value);
    };
  }

  global.addEventListener ('resize', () => requestAnimationFrame (drawSpectrum));

  drawSpectrum();
  native ('ready');
}) (globalThis);
