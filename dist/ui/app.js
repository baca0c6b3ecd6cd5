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
    { key: 'conv', title: 'Space', names: 'Space', enabled: 'convAEnabled' },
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

  const ui = {
    controls: new Map (),   // paramId -> control
    state: {},
    manifest: null,
    settings: {},
    libraries: {},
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

  // The two descriptions of a parameter whose value text follows another value (its "toggleId",
  // a host parameter or a state member), from the manifest's "parameterInfos".
  function toggleOf (manifest, p) {
    if (typeof p.toggleId !== 'string' || typeof p.toggleOn !== 'string' || typeof p.toggleOff !== 'string') return undefined;
    const infos = Array.isArray (manifest.parameterInfos) ? manifest.parameterInfos : [];
    const describe = (id) => {
      const info = infos.find ((i) => isObject (i) && i.paramId === id);
      if (! info) return null;
      const min = Number (info.min) || 0, max = Number (info.max);
      return { min, max: max > min ? max : min + 1, step: Number (info.step) || 0, skew: Number (info.skew) || 1,
               suffix: info.suffix, strRepr: info.strRepr };
    };
    const on = describe (p.toggleOn), off = describe (p.toggleOff);
    if (! on || ! off) return undefined;
    return { id: p.toggleId, on, off, isOn: () => Math.trunc (Number (ui.state[p.toggleId]) || 0) !== 0 };
  }

  // The state member that switches a module: "<key>Enabled", or the module's own.
  function enabledKey (key) {
    const module = modules.find ((m) => m.key === key);
    return module && module.enabled ? module.enabled : key + 'Enabled';
  }

  // Whether a module is on: its switch in the state, the manifest's default for it, or on for a
  // module that cannot be switched.
  function isModuleOn (key) {
    const flag = ui.state[enabledKey (key)];
    if (typeof flag === 'boolean') return flag;
    return switchDefault (key) !== false;
  }

  function switchDefault (key) {
    const variables = ui.manifest && Array.isArray (ui.manifest.stateVariables) ? ui.manifest.stateVariables : [];
    const found = variables.find ((v) => isObject (v) && v.paramId === enabledKey (key));
    return found ? found.defaultValue === true : undefined;
  }

  function hasSwitch (key) { return switchDefault (key) !== undefined; }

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
        toggle: toggleOf (manifest, p),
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
      if (hasSwitch (module.key)) {
        const dot = document.createElement ('span');
        dot.className = 'enabled';
        tab.appendChild (dot);
      }
      tab.appendChild (document.createTextNode (module.title));
      tab.addEventListener ('click', () => {
        selectModule (module.key);
        native ('applyStateUpdate', JSON.stringify ({ activeTab: module.key }));
      });
      tabs.appendChild (tab);
    }
    addSpaceChoice ();
    addGainReduction ();
    selectModule (typeof ui.state.activeTab === 'string' ? ui.state.activeTab : '');
    showEnabled();
  }

  // The impulse response of the Space module, from the library.
  function addSpaceChoice () {
    const row = document.querySelector ('#modules .module[data-module="conv"] .controls');
    if (! row) return;
    const box = document.createElement ('div');
    box.className = 'control choice';
    const select = document.createElement ('select');
    select.id = 'space-ir';
    select.title = 'Impulse response';
    select.addEventListener ('change', () => {
      ui.state.convAIr = select.value;
      native ('applyStateUpdate', JSON.stringify ({ convAIr: select.value }));
    });
    const name = document.createElement ('div');
    name.className = 'name';
    name.textContent = 'Impulse Response';
    box.appendChild (select);
    box.appendChild (name);
    row.insertBefore (box, row.firstChild);
    showSpaceChoice ();
  }

  function showSpaceChoice () {
    const select = document.getElementById ('space-ir');
    if (! select) return;
    const chosen = typeof ui.state.convAIr === 'string' ? ui.state.convAIr : '';
    const entries = [['', 'None']].concat (libraryFiles (ui.libraries['Impulse Responses']).sort ((a, b) => a[1].localeCompare (b[1])));
    if (chosen !== '' && ! entries.some (([path]) => path === chosen)) entries.push ([chosen, (chosen.split ('/').pop() || chosen).replace (/\.[^.]*$/, '')]);
    select.textContent = '';
    for (const [path, label] of entries) {
      const option = document.createElement ('option');
      option.value = path;
      option.textContent = label;
      select.appendChild (option);
    }
    select.value = chosen;
  }

  // The limiter's gain reduction, on its card.
  function addGainReduction () {
    const card = document.querySelector ('#modules .module[data-module="limiter"]');
    if (! card) return;
    const box = document.createElement ('div');
    box.className = 'reduction';
    box.innerHTML = '<span class="reduction-label">Gain reduction</span><div class="reduction-meter"><div id="reduction-fill" class="reduction-fill"></div></div>'
                  + '<span id="reduction-text" class="reduction-text">0.0 dB</span>';
    card.appendChild (box);
    DriskAnalyser.attachReduction (document.getElementById ('reduction-fill'), document.getElementById ('reduction-text'));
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
    for (const element of document.querySelectorAll ('#tabs .tab, .module[data-module]'))
      element.classList.toggle ('on', isModuleOn (element.dataset.module));
  }

  function showValues (object) {
    for (const [id, value] of Object.entries (object)) {
      const control = ui.controls.get (id);
      if (control && typeof value === 'number') control.setValue (value);
    }
    // texts that follow another value
    for (const control of ui.controls.values ())
      if (control.p.toggle && control.p.toggle.id in object) control.render ();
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
      showSpaceChoice();
      if (! ui.tabShown && typeof state.activeTab === 'string') selectModule (state.activeTab);
      ui.tabShown = true;
    },
    __receiveStateDelta__ (delta) {
      if (! isObject (delta)) return;
      ui.state = mergePatch (ui.state, delta);
      showValues (delta);
      showEnabled();
      if ('convAIr' in delta) showSpaceChoice();
    },
    __receiveParameterStateDelta__ (delta) {
      if (! isObject (delta)) return;
      Object.assign (ui.state, delta);
      showValues (delta);
    },
    __receiveSettings__ (settings) { if (isObject (settings)) ui.settings = settings; },
    __receivePresetLibrary__ (library) { ui.libraries.Presets = library; showLibraries(); },
    __receiveIRLibrary__ (library) {
      if (isObject (library)) { ui.libraries['Impulse Responses'] = library; showLibraries(); showSpaceChoice(); }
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
        DriskAnalyser.takeEvent (entry[0], entry[1]);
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

  DriskAnalyser.attachMeter ('inputMeter');
  DriskAnalyser.attachMeter ('outputMeter');
  DriskAnalyser.markDirty ('spectrum');
  // for the effect's own panels
  global.DriskPage = {
    isModuleOn,
    enabledKey,
    noteState (delta) { Object.assign (ui.state, delta); showEnabled(); },
  };
  native ('ready');
}) (globalThis);
