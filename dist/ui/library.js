// The library panel: preset browser (load, save, save as, delete, favourites, randomise, init),
// module presets, LFO shapes, impulse responses (load, import a file or a folder, drop, save as,
// display colour, waveform from "peaks"), the filter's curve, the window size and the settings.
// Listens beside the page's own receive functions and talks through "__postNativeMessage__".
(function (global) {
  'use strict';

  const lib = {
    state: {}, settings: {}, manifest: null,
    presets: {}, irs: {}, lfos: {}, nodePresets: {},
    favourites: [], selectedIR: '',
  };
  const irSlots = ['convAIr', 'convBIr', 'convCIr'];
  const modulePrefixes = [['volt', 'Drive'], ['filter', 'Filter'], ['chorus', 'Chorus'], ['time', 'Time'], ['grains', 'Grains'], ['convA', 'Space']];
  const filterModes = ['Lowpass', 'Highpass', 'Bandpass', 'Peak', 'Notch', 'Allpass', 'Bell', 'Lowshelf', 'Highshelf', 'Comb 1', 'Comb 2', 'Formant'];

  const native = (type, ...args) => {
    const post = global.__postNativeMessage__;
    if (typeof post !== 'function') return Promise.resolve (null);
    return post (type, ...args).catch (() => null);
  };
  const isObject = (v) => v !== null && typeof v === 'object' && ! Array.isArray (v);

  // Called after the page's own receive function of the same name, with the parsed payload.
  function listen (name, receive) {
    const previous = global[name];
    global[name] = (text) => {
      if (typeof previous === 'function') previous (text);
      let value;
      try { value = JSON.parse (text); } catch (e) { return; }
      receive (value);
    };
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

  // Library files as { path, name, meta }, from the nested folders of a library tree.
  function files (tree) {
    const out = [];
    if (! isObject (tree)) return out;
    for (const value of Object.values (tree)) {
      if (! isObject (value)) continue;
      if (typeof value.path === 'string') out.push ({ path: value.path, name: displayName (value), meta: value });
      else out.push (...files (value));
    }
    return out.sort ((a, b) => a.name.localeCompare (b.name));
  }

  function displayName (entry) {
    if (typeof entry.name === 'string' && entry.name !== '') return entry.name;
    return (entry.path.split (/[\\/]/).pop () || entry.path).replace (/\.[^.]*$/, '');
  }

  const isUserPath = (path) => /^[^/]+\/User\//.test (path) || /^Node Presets\/[^/]+\/User\//.test (path);

  //==========================================================================
  function element (tag, className, parent, text) {
    const e = document.createElement (tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    if (parent) parent.appendChild (e);
    return e;
  }

  function button (parent, label, action, id) {
    const b = element ('button', 'lib-button', parent, label);
    b.type = 'button';
    if (id) b.id = id;
    b.addEventListener ('click', action);
    return b;
  }

  function input (parent, id, placeholder, type = 'text') {
    const i = element ('input', 'lib-input', parent);
    i.id = id;
    i.type = type;
    i.placeholder = placeholder;
    return i;
  }

  function select (parent, id) {
    const s = element ('select', 'lib-select', parent);
    s.id = id;
    return s;
  }

  function fill (selectElement, entries, keep = true) {
    const previous = selectElement.value;
    selectElement.textContent = '';
    for (const [value, label] of entries) {
      const option = element ('option', '', selectElement, label);
      option.value = value;
    }
    if (keep && entries.some (([v]) => v === previous)) selectElement.value = previous;
  }

  function group (panel, title) {
    const box = element ('section', 'lib-group', panel);
    element ('h3', '', box, title);
    const row = element ('div', 'lib-row', box);
    return { box, row };
  }

  function status (text) {
    document.getElementById ('lib-status').textContent = text;
  }

  const $ = (id) => document.getElementById (id);

  //==========================================================================
  function build () {
    const panel = element ('aside', 'library-panel');
    panel.id = 'library';
    const footer = document.querySelector ('.footer');
    document.getElementById ('app').insertBefore (panel, footer);

    // presets
    const presets = group (panel, 'Presets');
    select (presets.row, 'lib-preset-list');
    button (presets.row, 'Load', () => { const p = $('lib-preset-list').value; if (p) native ('loadPreset', p).then ((ok) => status (ok ? 'Preset loaded' : 'The preset could not be loaded')); }, 'lib-preset-load');
    button (presets.row, '★', toggleFavourite, 'lib-preset-favourite');
    const presetRow2 = element ('div', 'lib-row', presets.box);
    input (presetRow2, 'lib-preset-name', 'Preset name');
    button (presetRow2, 'Save', () => savePreset (false), 'lib-preset-save');
    button (presetRow2, 'Save as', () => savePreset (true), 'lib-preset-save-as');
    button (presetRow2, 'Delete', deletePreset, 'lib-preset-delete');
    button (presetRow2, 'Randomise', () => native ('randomize'), 'lib-randomise');
    button (presetRow2, 'Init', () => native ('init'), 'lib-init');

    // module presets
    const modules = group (panel, 'Module presets');
    fill (select (modules.row, 'lib-module'), modulePrefixes);
    select (modules.row, 'lib-node-preset-list');
    button (modules.row, 'Load', loadNodePreset, 'lib-node-preset-load');
    input (modules.row, 'lib-node-preset-name', 'Name');
    button (modules.row, 'Save', saveNodePreset, 'lib-node-preset-save');
    $('lib-module').addEventListener ('change', showNodePresets);

    // LFO shapes
    const lfos = group (panel, 'LFO shapes');
    select (lfos.row, 'lib-lfo-list');
    button (lfos.row, 'Apply', applyLFO, 'lib-lfo-apply');
    input (lfos.row, 'lib-lfo-name', 'Shape name');
    button (lfos.row, 'Save', saveLFO, 'lib-lfo-save');

    // impulse responses
    const irs = group (panel, 'Impulse responses');
    irs.box.id = 'lib-ir-drop';
    fill (select (irs.row, 'lib-ir-slot'), irSlots.map ((s) => [s, s.replace ('conv', 'Space ').replace ('Ir', '')]));
    select (irs.row, 'lib-ir-list');
    button (irs.row, 'Load', loadIR, 'lib-ir-load');
    button (irs.row, 'Import file', () => $('lib-ir-file').click (), 'lib-ir-import-file');
    button (irs.row, 'Import folder', importIRFolder, 'lib-ir-import-folder');
    const file = input (irs.row, 'lib-ir-file', '', 'file');
    file.accept = 'audio/*,.wav,.aif,.aiff,.flac,.ogg';
    file.hidden = true;
    file.addEventListener ('change', () => { if (file.files.length > 0) dropFile (file.files[0]); file.value = ''; });
    const irRow2 = element ('div', 'lib-row', irs.box);
    input (irRow2, 'lib-ir-name', 'New name');
    input (irRow2, 'lib-ir-author', 'Author');
    button (irRow2, 'Save as', saveIRAs, 'lib-ir-save-as');
    const colour = input (irRow2, 'lib-ir-colour', '', 'color');
    colour.title = 'Waveform colour';
    colour.value = '#f0a030';
    colour.addEventListener ('change', saveIRVisualSettings);
    const wave = element ('canvas', 'lib-waveform', irs.box);
    wave.id = 'lib-ir-waveform';
    $('lib-ir-list').addEventListener ('change', () => { lib.selectedIR = $('lib-ir-list').value; drawWaveform (); });
    irs.box.addEventListener ('dragover', (e) => { e.preventDefault (); irs.box.classList.add ('dragging'); });
    irs.box.addEventListener ('dragleave', () => irs.box.classList.remove ('dragging'));
    irs.box.addEventListener ('drop', (e) => {
      e.preventDefault ();
      irs.box.classList.remove ('dragging');
      if (e.dataTransfer && e.dataTransfer.files.length > 0) dropFile (e.dataTransfer.files[0]);
    });

    // filter curve
    const filter = group (panel, 'Filter');
    const curve = element ('canvas', 'lib-curve', filter.box);
    curve.id = 'lib-filter-curve';

    // window and settings
    const view = group (panel, 'Window');
    fill (select (view.row, 'lib-scale'), [['0.75', '75 %'], ['1', '100 %'], ['1.25', '125 %'], ['1.5', '150 %']]);
    $('lib-scale').value = '1';
    $('lib-scale').addEventListener ('change', () => {
      const scale = Number ($('lib-scale').value);
      // the settings first: the resize then stores the new size beside them
      native ('applySettingsUpdate', JSON.stringify (Object.assign ({}, lib.settings, { uiScale: scale })))
        .then (() => native ('resizeWindow', scale));
    });
    element ('span', 'lib-status', view.row).id = 'lib-status';
  }

  //==========================================================================
  function activePreset () { return typeof lib.state.activePresetPath === 'string' ? lib.state.activePresetPath : ''; }

  function showPresets () {
    const entries = files (lib.presets).map ((f) => [f.path, (lib.favourites.includes (f.path) ? '★ ' : '') + f.name]);
    fill ($('lib-preset-list'), entries);
    if (activePreset () !== '' && entries.some (([p]) => p === activePreset ())) $('lib-preset-list').value = activePreset ();
    $('lib-preset-favourite').classList.toggle ('on', lib.favourites.includes ($('lib-preset-list').value));
  }

  function savePreset (asNew) {
    const active = activePreset ();
    const typed = $('lib-preset-name').value.trim ();
    let path, name;
    if (! asNew && active !== '' && isUserPath (active) && typed === '') {
      path = active;
      name = displayName ({ path: active });
    } else {
      name = typed;
      if (name === '' || /[\\/]/.test (name)) { status ('Enter a preset name'); return; }
      path = 'Presets/User/' + name + '.preset';
    }
    native ('savePreset', JSON.stringify ({ name, path, factory: false, tags: [] }))
      .then ((ok) => status (ok ? 'Saved ' + name : 'The preset could not be saved'));
  }

  function deletePreset () {
    const path = $('lib-preset-list').value;
    if (! isUserPath (path)) { status ('Only your own presets can be deleted'); return; }
    native ('removeFile', path).then ((ok) => status (ok ? 'Deleted' : 'The preset could not be deleted'));
  }

  function toggleFavourite () {
    const path = $('lib-preset-list').value;
    if (path === '') return;
    const at = lib.favourites.indexOf (path);
    if (at >= 0) lib.favourites.splice (at, 1); else lib.favourites.push (path);
    native ('savePresetFavorites', JSON.stringify (lib.favourites), 'PRESET');
    showPresets ();
  }

  function loadFavourites () {
    native ('loadPresetFavorites', 'PRESET').then ((text) => {
      let list;
      try { list = JSON.parse (text); } catch (e) { list = []; }
      lib.favourites = Array.isArray (list) ? list.filter ((p) => typeof p === 'string') : [];
      showPresets ();
    });
  }

  //==========================================================================
  function moduleCategory () {
    const prefix = $('lib-module').value;
    const found = modulePrefixes.find (([p]) => p === prefix);
    return found ? found[1] : '';
  }

  function showNodePresets () {
    const category = moduleCategory ();
    const tree = isObject (lib.nodePresets) ? lib.nodePresets[category] : undefined;
    fill ($('lib-node-preset-list'), files (tree).map ((f) => [f.path, f.name]));
  }

  function loadNodePreset () {
    const path = $('lib-node-preset-list').value;
    if (path === '') return;
    native ('loadNodePreset', path, $('lib-module').value, '{}').then ((ok) => status (ok ? 'Module preset loaded' : 'The module preset could not be loaded'));
  }

  function saveNodePreset () {
    const name = $('lib-node-preset-name').value.trim ();
    if (name === '') { status ('Enter a name'); return; }
    native ('saveNodePreset', JSON.stringify ({ nodeType: $('lib-module').value, name, factory: false }))
      .then ((ok) => status (ok ? 'Saved ' + name : 'The module preset could not be saved'));
  }

  //==========================================================================
  function showLFOs () {
    fill ($('lib-lfo-list'), files (lib.lfos).map ((f) => [f.path, f.name]));
  }

  function applyLFO () {
    const entry = files (lib.lfos).find ((f) => f.path === $('lib-lfo-list').value);
    if (! entry || ! isObject (entry.meta.shape)) return;
    native ('applyStateUpdate', JSON.stringify ({ lfos: { lfo1: entry.meta.shape } }));
  }

  function saveLFO () {
    const name = $('lib-lfo-name').value.trim ();
    const shape = isObject (lib.state.lfos) && isObject (lib.state.lfos.lfo1) ? lib.state.lfos.lfo1 : {};
    if (name === '') { status ('Enter a shape name'); return; }
    native ('saveLFOPreset', JSON.stringify ({ name, factory: false, shape }))
      .then ((ok) => status (ok ? 'Saved ' + name : 'The shape could not be saved'));
  }

  //==========================================================================
  function showIRs () {
    const entries = files (lib.irs).map ((f) => [f.path, f.name]);
    fill ($('lib-ir-list'), entries);
    const named = lib.state[$('lib-ir-slot').value];
    if (typeof named === 'string' && entries.some (([p]) => p === named)) $('lib-ir-list').value = named;
    lib.selectedIR = $('lib-ir-list').value;
    drawWaveform ();
  }

  function selectedIREntry () {
    return files (lib.irs).find ((f) => f.path === lib.selectedIR);
  }

  function loadIR () {
    const path = $('lib-ir-list').value;
    if (path === '') return;
    native ('applyStateUpdate', JSON.stringify ({ [$('lib-ir-slot').value]: path }));
  }

  function importIRFolder () {
    native ('pickFolder').then ((folder) => {
      if (typeof folder !== 'string') return;
      status ('Importing…');
      native ('addIRFolder', folder).then ((ok) => status (ok ? 'Folder imported' : 'The folder could not be imported'));
    });
  }

  function dropFile (file) {
    const reader = new FileReader ();
    reader.onload = () => {
      const text = String (reader.result);
      const base64 = text.slice (text.indexOf (',') + 1);
      native ('handleIRFileDrop', file.name, $('lib-ir-slot').value, base64)
        .then ((ok) => status (ok ? 'Imported ' + file.name : file.name + ' is no audio file that can be read'));
    };
    reader.readAsDataURL (file);
  }

  function saveIRAs () {
    const name = $('lib-ir-name').value.trim ();
    if (lib.selectedIR === '' || name === '') { status ('Choose an impulse response and enter a name'); return; }
    native ('saveIRAs', lib.selectedIR, $('lib-ir-slot').value, name, $('lib-ir-author').value.trim () || 'User', false)
      .then ((ok) => status (ok ? 'Saved ' + name : 'The impulse response could not be saved'));
  }

  function saveIRVisualSettings () {
    if (lib.selectedIR === '') return;
    native ('updateIRVisualSettings', lib.selectedIR, JSON.stringify ({ colour: $('lib-ir-colour').value }));
  }

  function sizeCanvas (canvas) {
    const width = canvas.clientWidth || 300, height = canvas.clientHeight || 60;
    if (canvas.width !== width || canvas.height !== height) { canvas.width = width; canvas.height = height; }
    return [width, height];
  }

  function drawWaveform () {
    const canvas = $('lib-ir-waveform');
    if (! canvas) return;
    const [width, height] = sizeCanvas (canvas);
    const g = canvas.getContext ('2d');
    g.clearRect (0, 0, width, height);
    const entry = selectedIREntry ();
    const peaks = entry && isObject (entry.meta.peaks) ? entry.meta.peaks : null;
    const visual = entry && isObject (entry.meta.visualSettings) ? entry.meta.visualSettings : {};
    if (typeof visual.colour === 'string') $('lib-ir-colour').value = visual.colour;
    if (! peaks || ! Array.isArray (peaks.min) || ! Array.isArray (peaks.max) || peaks.max.length === 0) return;
    g.fillStyle = typeof visual.colour === 'string' ? visual.colour : '#f0a030';
    const n = peaks.max.length;
    const top = Math.max (1e-6, ...peaks.max.map (Math.abs), ...peaks.min.map (Math.abs));
    for (let i = 0; i < n; ++i) {
      const x = Math.floor (i / n * width);
      const hi = height / 2 - (Number (peaks.max[i]) || 0) / top * height / 2;
      const lo = height / 2 - (Number (peaks.min[i]) || 0) / top * height / 2;
      g.fillRect (x, hi, Math.max (1, Math.ceil (width / n)), Math.max (1, lo - hi));
    }
  }

  //==========================================================================
  let curvePending = false;
  function requestCurve () {
    if (curvePending) return;
    curvePending = true;
    requestAnimationFrame (drawCurve);
  }

  function setting (key, fallback) {
    return typeof lib.state[key] === 'number' ? lib.state[key] : fallback;
  }

  function drawCurve () {
    curvePending = false;
    const canvas = $('lib-filter-curve');
    if (! canvas) return;
    const [width, height] = sizeCanvas (canvas);
    const points = Math.max (2, Math.min (512, Math.floor (width / 2)));
    const mode = filterModes[Math.round (setting ('filterMode', 0))] || 'Lowpass';
    const stages = Math.max (1, Math.min (8, Math.round (setting ('filterSteepness', 1)) + 1));
    native ('getFilterCurve', setting ('filterCutoff', 20000), setting ('filterQ', 0.707), setting ('filterGain', 0), mode, stages, points,
            false, false, 20, 20000, -36, 18).then ((values) => {
      const g = canvas.getContext ('2d');
      g.clearRect (0, 0, width, height);
      if (! Array.isArray (values) || values.length !== points) return;
      canvas.dataset.points = String (values.length);
      g.strokeStyle = '#f0a030';
      g.lineWidth = 2;
      g.beginPath ();
      values.forEach ((v, i) => {
        const y = height - (typeof v === 'number' ? v : 0) * height;
        if (i === 0) g.moveTo (0, y); else g.lineTo (i / (points - 1) * width, y);
      });
      g.stroke ();
    });
  }

  //==========================================================================
  build ();
  listen ('__receivePluginInfo__', (info) => { if (isObject (info) && isObject (info.manifest)) lib.manifest = info.manifest; });
  const wholeState = (state) => { if (isObject (state)) { lib.state = state; showPresets (); showIRs (); requestCurve (); } };
  listen ('__receiveStateChange__', wholeState);
  listen ('__receiveStateChangeWithoutFadeIn__', wholeState);
  listen ('__receiveStateDelta__', (delta) => { if (isObject (delta)) { lib.state = mergePatch (lib.state, delta); showPresets (); showIRs (); requestCurve (); } });
  listen ('__receiveParameterStateDelta__', (delta) => { if (isObject (delta)) { Object.assign (lib.state, delta); requestCurve (); } });
  listen ('__receiveSettings__', (settings) => {
    if (! isObject (settings)) return;
    lib.settings = settings;
    if (typeof settings.uiScale === 'number') $('lib-scale').value = String (settings.uiScale);
  });
  listen ('__receivePresetLibrary__', (tree) => { lib.presets = tree; showPresets (); });
  listen ('__receiveIRLibrary__', (tree) => {
    if (Array.isArray (tree)) {
      // one changed entry: put it in place
      for (const entry of tree) replaceIREntry (lib.irs, entry);
    } else lib.irs = tree;
    showIRs ();
  });
  listen ('__receiveLFOLibrary__', (tree) => { lib.lfos = tree; showLFOs (); });
  listen ('__receiveNodePresetLibrary__', (tree) => { lib.nodePresets = tree; showNodePresets (); });
  $('lib-preset-list').addEventListener ('change', showPresets);
  $('lib-ir-slot').addEventListener ('change', showIRs);
  global.addEventListener ('resize', () => { requestCurve (); drawWaveform (); });

  function replaceIREntry (tree, entry) {
    if (! isObject (tree) || ! isObject (entry)) return false;
    for (const [key, value] of Object.entries (tree)) {
      if (! isObject (value)) continue;
      if (value.path === entry.path) { tree[key] = entry; return true; }
      if (replaceIREntry (value, entry)) return true;
    }
    return false;
  }

  loadFavourites ();
  requestCurve ();
  global.DriskLibrary = { state: () => lib.state };
}) (globalThis);
