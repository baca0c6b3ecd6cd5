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
    selectedPreset: '',     // the panel list's choice, kept until the user picks another
    shownActive: null,      // the active preset the lists last followed
    edited: false,          // the sound differs from the active preset
    expectedEdits: 0,       // whole states still to come from edits this page asked for
  };
  const irSlots = ['convAIr', 'convBIr', 'convCIr'];
  const lfoNames = [['lfo1', 'LFO 1'], ['lfo2', 'LFO 2']];
  const filterModes = ['Lowpass', 'Highpass', 'Bandpass', 'Peak', 'Notch', 'Allpass', 'Bell', 'Lowshelf', 'Highshelf', 'Comb 1', 'Comb 2', 'Formant'];
  // A name becomes a file name: short enough for every file system even in multi-byte characters.
  const maxNameLength = 60;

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

  const byName = (a, b) => a.name.localeCompare (b.name, undefined, { numeric: true, sensitivity: 'base' });

  // Library files as { path, name, meta, factory }, from the nested folders of a library tree, by name.
  function files (tree) {
    const out = [];
    const walk = (folder) => {
      if (! isObject (folder)) return;
      for (const value of Object.values (folder)) {
        if (! isObject (value)) continue;
        if (typeof value.path === 'string') out.push ({ path: value.path, name: displayName (value), meta: value, factory: ! isUserPath (value.path) });
        else walk (value);
      }
    };
    walk (tree);
    return out.sort (byName);
  }

  function displayName (entry) {
    if (typeof entry.name === 'string' && entry.name !== '') return entry.name;
    return (entry.path.split (/[\\/]/).pop () || entry.path).replace (/\.[^.]*$/, '');
  }

  const isUserPath = (path) => /^[^/]+\/User\//.test (path) || /^Node Presets\/[^/]+\/User\//.test (path);
  const sameName = (a, b) => a.toLowerCase () === b.toLowerCase ();

  // Why a name cannot be a file name on every desktop system, or '' when it can.
  function nameProblem (name, taken = []) {
    if (name === '') return 'Enter a name';
    if (name.length > maxNameLength) return 'Use at most ' + maxNameLength + ' characters (this name has ' + name.length + ')';
    if (name.startsWith ('.')) return 'A name cannot begin with a dot';
    if (name.includes ('..')) return 'A name cannot contain ".."';
    if (/[\\/:*?"<>|\u0000-\u001f\u007f]/.test (name)) return 'A name cannot contain \\ / : * ? " < > |';
    if (/[ .]$/.test (name)) return 'A name cannot end with a dot';
    if (/^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\..*)?$/i.test (name)) return '"' + name + '" is a name Windows reserves';
    const clash = taken.find ((t) => sameName (t, name));
    if (clash !== undefined) return 'A factory preset is called "' + clash + '"; choose another name';
    return '';
  }

  // The name typed in the field, or null with the reason shown beside the field.
  function checkedName (field, taken) {
    const name = $(field).value.trim ();
    const problem = nameProblem (name, taken);
    reason (field, problem);
    return problem === '' ? name : null;
  }

  function reason (field, text) {
    const shown = $(field + '-reason');
    shown.textContent = text;
    shown.hidden = text === '';
    $(field).classList.toggle ('invalid', text !== '');
  }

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

  // A text field with its reason line; typing clears the reason.
  function input (parent, id, placeholder, type = 'text') {
    const i = element ('input', 'lib-input', parent);
    i.id = id;
    i.type = type;
    i.placeholder = placeholder;
    if (type === 'text') {
      const why = element ('span', 'lib-reason', parent);
      why.id = id + '-reason';
      why.hidden = true;
      i.addEventListener ('input', () => reason (id, ''));
    }
    return i;
  }

  function select (parent, id) {
    const s = element ('select', 'lib-select', parent);
    s.id = id;
    return s;
  }

  function option (parent, value, label) {
    const o = element ('option', '', parent, label);
    o.value = value;
    return o;
  }

  // Options under optional group labels: [[group label or '', [[value, label], ...]], ...]; empty groups are left out.
  function fillGroups (selectElement, groups, chosen) {
    selectElement.textContent = '';
    for (const [label, entries] of groups) {
      if (entries.length === 0) continue;
      const parent = label === '' ? selectElement : element ('optgroup', '', selectElement);
      if (label !== '') parent.label = label;
      for (const [value, text] of entries) option (parent, value, text);
    }
    if (Array.from (selectElement.options).some ((o) => o.value === chosen)) selectElement.value = chosen;
  }

  function fill (selectElement, entries, keep = true) {
    const previous = selectElement.value;
    fillGroups (selectElement, [['', entries]], keep ? previous : '');
  }

  function group (panel, title, id) {
    const box = element ('section', 'lib-group', panel);
    box.id = 'lib-group-' + id;
    const heading = element ('h3', '', box);
    element ('span', '', heading, title);
    element ('span', 'lib-status', heading).id = 'lib-' + id + '-status';
    const row = element ('div', 'lib-row', box);
    return { box, row };
  }

  // Shown in the heading of the group the user is working in.
  function status (groupId, text, failed = false) {
    const shown = $('lib-' + groupId + '-status');
    shown.textContent = text;
    shown.classList.toggle ('failed', failed);
  }
  const report = (groupId, done, failed) => (ok) => status (groupId, ok ? done : failed, ! ok);

  const $ = (id) => document.getElementById (id);

  // A question drawn by the page over itself; resolves true for the confirming answer.
  function confirmation (text, confirmLabel) {
    return new Promise ((resolve) => {
      const overlay = element ('div', 'lib-dialog-overlay', document.body);
      overlay.id = 'lib-confirm';
      const dialog = element ('div', 'lib-dialog', overlay);
      dialog.setAttribute ('role', 'alertdialog');
      element ('p', '', dialog, text).id = 'lib-confirm-text';
      const row = element ('div', 'lib-row lib-dialog-buttons', dialog);
      const close = (answer) => { overlay.remove (); document.removeEventListener ('keydown', keys, true); resolve (answer); };
      const keys = (e) => {
        if (e.key === 'Escape') { e.preventDefault (); close (false); }
        else if (e.key === 'Enter') { e.preventDefault (); close (true); }
      };
      button (row, 'Cancel', () => close (false), 'lib-confirm-no');
      button (row, confirmLabel, () => close (true), 'lib-confirm-yes').classList.add ('primary');
      overlay.addEventListener ('click', (e) => { if (e.target === overlay) close (false); });
      document.addEventListener ('keydown', keys, true);
      $('lib-confirm-yes').focus ();
    });
  }

  // Asks before a file of the user's is replaced; resolves true when it may be written.
  function mayWrite (existing, what, name) {
    if (! existing) return Promise.resolve (true);
    return confirmation ('Replace the ' + what + ' "' + name + '"? Its settings will be overwritten.', 'Replace');
  }

  //==========================================================================
  function build () {
    const panel = element ('aside', 'library-panel');
    panel.id = 'library';
    const footer = document.querySelector ('.footer');
    document.getElementById ('app').insertBefore (panel, footer);

    // presets
    const presets = group (panel, 'Presets', 'preset');
    select (presets.row, 'lib-preset-list');
    button (presets.row, 'Load', loadSelectedPreset, 'lib-preset-load');
    button (presets.row, '★', toggleFavourite, 'lib-preset-favourite').title = 'Favourite';
    button (presets.row, 'Delete', deletePreset, 'lib-preset-delete');
    const presetRow2 = element ('div', 'lib-row', presets.box);
    input (presetRow2, 'lib-preset-name', 'Preset name');
    button (presetRow2, 'Save', () => savePreset (false), 'lib-preset-save');
    button (presetRow2, 'Save as', () => savePreset (true), 'lib-preset-save-as');
    button (presetRow2, 'Randomise', () => native ('randomize'), 'lib-randomise');
    button (presetRow2, 'Init', loadInit, 'lib-init');
    $('lib-preset-list').addEventListener ('change', () => { lib.selectedPreset = $('lib-preset-list').value; showFavouriteMark (); });

    // module presets
    const modules = group (panel, 'Module presets', 'module');
    select (modules.row, 'lib-module');
    select (modules.row, 'lib-node-preset-list');
    button (modules.row, 'Load', loadNodePreset, 'lib-node-preset-load');
    const moduleRow2 = element ('div', 'lib-row', modules.box);
    input (moduleRow2, 'lib-node-preset-name', 'Module preset name');
    button (moduleRow2, 'Save', saveNodePreset, 'lib-node-preset-save');
    $('lib-module').addEventListener ('change', showNodePresets);

    // LFO shapes
    const lfos = group (panel, 'LFO shapes', 'lfo');
    fill (select (lfos.row, 'lib-lfo-target'), lfoNames);
    select (lfos.row, 'lib-lfo-list');
    button (lfos.row, 'Apply', applyLFO, 'lib-lfo-apply');
    const lfoRow2 = element ('div', 'lib-row', lfos.box);
    input (lfoRow2, 'lib-lfo-name', 'Shape name');
    button (lfoRow2, 'Save', saveLFO, 'lib-lfo-save');

    // impulse responses
    const irs = group (panel, 'Impulse responses', 'ir');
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
    const filter = group (panel, 'Filter', 'filter');
    const curve = element ('canvas', 'lib-curve', filter.box);
    curve.id = 'lib-filter-curve';

    // window and settings
    const view = group (panel, 'Window', 'window');
    fill (select (view.row, 'lib-scale'), [['0.75', '75 %'], ['1', '100 %'], ['1.25', '125 %'], ['1.5', '150 %']]);
    $('lib-scale').value = '1';
    $('lib-scale').addEventListener ('change', () => {
      const scale = Number ($('lib-scale').value);
      // the settings first: the resize then stores the new size beside them
      native ('applySettingsUpdate', JSON.stringify (Object.assign ({}, lib.settings, { uiScale: scale })))
        .then (() => native ('resizeWindow', scale));
    });

    // the preset menu of the top bar
    $('preset-select').addEventListener ('change', (e) => {
      if (e.target.value === '') loadInit ();
      else loadPreset (e.target.value);
    });
  }

  //==========================================================================
  function activePreset () { return typeof lib.state.activePresetPath === 'string' ? lib.state.activePresetPath : ''; }
  const presetFiles = () => files (lib.presets);
  const factoryPresetNames = () => presetFiles ().filter ((f) => f.factory).map ((f) => f.name);

  // The panel's list (factory and user apart, the active one marked, the user's choice kept) and the
  // top bar's menu (Init, favourites, factory, user, with a mark when the sound was edited).
  function showPresets () {
    const all = presetFiles ();
    const active = activePreset ();
    if (lib.shownActive !== active) {
      lib.shownActive = active;
      if (all.some ((f) => f.path === active)) lib.selectedPreset = active;
    }
    if (! all.some ((f) => f.path === lib.selectedPreset)) lib.selectedPreset = all.length > 0 ? all[0].path : '';

    const label = (f) => (f.path === active ? '● ' : '') + (lib.favourites.includes (f.path) ? '★ ' : '') + f.name;
    const listed = (factory) => all.filter ((f) => f.factory === factory).map ((f) => [f.path, label (f)]);
    fillGroups ($('lib-preset-list'), [['Factory', listed (true)], ['User', listed (false)]], lib.selectedPreset);
    showFavouriteMark ();

    const menu = $('preset-select');
    if (! menu) return;
    const current = all.find ((f) => f.path === active);
    const named = (f) => [f.path, f.name + (f === current && lib.edited ? ' *' : '')];
    const favourites = lib.favourites.map ((p) => all.find ((f) => f.path === p)).filter ((f) => f !== undefined);
    // a preset file that is gone: its sound stays, its name does not
    const missing = current === undefined && /\.preset$/.test (active);
    fillGroups (menu, [
      ['', [['', 'Init' + (current === undefined && ! missing && lib.edited ? ' *' : '')]]],
      ['', missing ? [['\u0000missing', 'No preset' + (lib.edited ? ' *' : '')]] : []],
      ['Favourites', favourites.map (named)],
      ['Factory', all.filter ((f) => f.factory).map (named)],
      ['User', all.filter ((f) => ! f.factory).map (named)],
    ], missing ? '\u0000missing' : (current ? active : ''));
    if (missing) menu.options[menu.selectedIndex].disabled = true;
    menu.title = current ? current.name + (lib.edited ? ' (edited)' : '') : 'Presets';
  }

  function showFavouriteMark () {
    $('lib-preset-favourite').classList.toggle ('on', lib.favourites.includes (lib.selectedPreset));
  }

  function markEdited (edited) {
    if (lib.edited === edited) return;
    lib.edited = edited;
    showPresets ();
  }

  const sameValue = (a, b) => (typeof a === 'number' && typeof b === 'number')
    ? Math.abs (a - b) <= 1e-6 * Math.max (1, Math.abs (a), Math.abs (b))
    : JSON.stringify (a) === JSON.stringify (b);
  // Members the page keeps in the state that are no part of the sound.
  const notSound = new Set (['activePresetPath', 'activeTab', 'parameterVersion', 'appVersion']);
  const changesSound = (delta) => Object.entries (delta).some (([k, v]) => ! notSound.has (k) && ! sameValue (lib.state[k], v));

  function loadPreset (path) {
    lib.expectedEdits = 0;
    return native ('loadPreset', path).then ((ok) => {
      status ('preset', ok ? 'Loaded ' + displayName ({ path }) : 'The preset could not be loaded', ! ok);
      if (! ok) showPresets ();
      return ok;
    });
  }

  function loadSelectedPreset () {
    if (lib.selectedPreset === '') { status ('preset', 'Choose a preset first', true); return; }
    loadPreset (lib.selectedPreset);
  }

  function loadInit () {
    lib.expectedEdits = 0;
    native ('init').then ((ok) => status ('preset', ok ? 'Init: every setting at its default' : 'The defaults could not be loaded', ! ok));
  }

  function savePreset (asNew) {
    const active = activePreset ();
    const activeFile = presetFiles ().find ((f) => f.path === active && ! f.factory);
    let name;
    if (! asNew && activeFile && $('lib-preset-name').value.trim () === '') name = activeFile.name;
    else if ((name = checkedName ('lib-preset-name', factoryPresetNames ())) === null) return;
    const path = ! asNew && activeFile && name === activeFile.name ? active : 'Presets/User/' + name + '.preset';
    const existing = presetFiles ().some ((f) => f.path === path);
    mayWrite (existing, 'preset', name).then ((yes) => {
      if (! yes) return;
      native ('savePreset', JSON.stringify ({ name, path, factory: false, tags: [] })).then ((ok) => {
        status ('preset', ok ? 'Saved ' + name : 'The preset "' + name + '" could not be saved', ! ok);
        if (ok) { $('lib-preset-name').value = ''; markEdited (false); }
      });
    });
  }

  function deletePreset () {
    const entry = presetFiles ().find ((f) => f.path === lib.selectedPreset);
    if (! entry) { status ('preset', 'Choose a preset first', true); return; }
    if (entry.factory) { status ('preset', 'Factory presets cannot be deleted; only your own can', true); return; }
    confirmation ('Delete the preset "' + entry.name + '"? This cannot be undone.', 'Delete').then ((yes) => {
      if (! yes) return;
      native ('removeFile', entry.path).then (report ('preset', 'Deleted ' + entry.name, 'The preset "' + entry.name + '" could not be deleted'));
    });
  }

  function toggleFavourite () {
    const path = lib.selectedPreset;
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
  // One list per category folder of the node-preset library that a module can take: the module's key
  // prefix from its presets ("nodeType" of factory files, "module" of the page's), else the module of
  // the state whose type the category names.
  function moduleCategories () {
    const tree = isObject (lib.nodePresets) ? lib.nodePresets : {};
    const types = (Array.isArray (lib.state.nodes) ? lib.state.nodes : []).map ((n) => isObject (n) ? n.type : null).filter ((t) => typeof t === 'string');
    const out = [];
    for (const [category, folder] of Object.entries (tree)) {
      if (! isObject (folder) || typeof folder.path === 'string') continue;
      const entries = files (folder);
      const stated = entries.map ((f) => f.meta.nodeType || f.meta.module).find ((t) => typeof t === 'string' && t !== '');
      const stem = category.toLowerCase ().replace (/s$/, '');
      const prefix = stated || types.find ((t) => t.toLowerCase ().startsWith (stem));
      if (prefix) out.push ({ category, prefix, entries });
    }
    return out.sort ((a, b) => a.category.localeCompare (b.category));
  }

  const chosenModule = () => moduleCategories ().find ((m) => m.category === $('lib-module').value);

  function showNodePresets () {
    const categories = moduleCategories ();
    fill ($('lib-module'), categories.map ((m) => [m.category, m.category]));
    const module = chosenModule ();
    const entries = module ? module.entries : [];
    const previous = $('lib-node-preset-list').value;
    fillGroups ($('lib-node-preset-list'), [['Factory', entries.filter ((f) => f.factory).map ((f) => [f.path, f.name])],
                                            ['User', entries.filter ((f) => ! f.factory).map ((f) => [f.path, f.name])]], previous);
  }

  // Changes the module only: the preset's name stays what it was.
  function loadNodePreset () {
    const module = chosenModule ();
    const path = $('lib-node-preset-list').value;
    if (! module || path === '') { status ('module', 'Choose a module preset first', true); return; }
    const presetPath = activePreset ();
    const name = displayName ({ path });
    lib.expectedEdits += 2;
    native ('loadNodePreset', path, module.prefix, '{}').then ((ok) => {
      if (! ok) { lib.expectedEdits = 0; status ('module', 'The module preset "' + name + '" could not be loaded', true); return; }
      status ('module', 'Loaded ' + name + ' into ' + module.category);
      native ('applyStateUpdate', JSON.stringify ({ activePresetPath: presetPath }));
    });
  }

  function saveNodePreset () {
    const module = chosenModule ();
    if (! module) { status ('module', 'Choose a module first', true); return; }
    const taken = module.entries.filter ((f) => f.factory).map ((f) => f.name);
    const name = checkedName ('lib-node-preset-name', taken);
    if (name === null) return;
    const existing = module.entries.some ((f) => ! f.factory && sameName (f.name, name));
    mayWrite (existing, 'module preset', name).then ((yes) => {
      if (! yes) return;
      native ('saveNodePreset', JSON.stringify ({ nodeType: module.prefix, module: module.prefix, name, factory: false }))
        .then (report ('module', 'Saved ' + name, 'The module preset "' + name + '" could not be saved'));
    });
  }

  //==========================================================================
  function showLFOs () {
    const all = files (lib.lfos);
    const previous = $('lib-lfo-list').value;
    fillGroups ($('lib-lfo-list'), [['Factory', all.filter ((f) => f.factory).map ((f) => [f.path, f.name])],
                                    ['User', all.filter ((f) => ! f.factory).map ((f) => [f.path, f.name])]], previous);
  }

  const lfoTable = (points) => Array.isArray (points) && points.length > 0
    && points.every ((p) => isObject (p) && typeof p.y === 'number' && isFinite (p.y));

  // What a shape file sets in an LFO's state: its drawn "points", or the name of a built-in shape.
  function shapeSettings (meta) {
    const shape = isObject (meta.shape) ? meta.shape : meta;
    if (lfoTable (shape.points)) return { points: shape.points };
    if (typeof shape.shape === 'string') return { shape: shape.shape, points: null };
    return null;
  }

  function applyLFO () {
    const target = $('lib-lfo-target').value;
    const entry = files (lib.lfos).find ((f) => f.path === $('lib-lfo-list').value);
    if (! entry) { status ('lfo', 'Choose a shape first', true); return; }
    const settings = shapeSettings (entry.meta);
    if (! settings) { status ('lfo', 'The shape "' + entry.name + '" holds no points', true); return; }
    lib.expectedEdits += 1;
    native ('applyStateUpdate', JSON.stringify ({ [target]: settings }));
    status ('lfo', entry.name + ' on ' + lfoNames.find (([n]) => n === target)[1]);
  }

  function saveLFO () {
    const target = $('lib-lfo-target').value;
    const lfo = isObject (lib.state[target]) ? lib.state[target] : {};
    const settings = shapeSettings (lfo);
    if (! settings) { status ('lfo', 'This LFO has no shape to save', true); return; }
    const all = files (lib.lfos);
    const name = checkedName ('lib-lfo-name', all.filter ((f) => f.factory).map ((f) => f.name));
    if (name === null) return;
    mayWrite (all.some ((f) => ! f.factory && sameName (f.name, name)), 'shape', name).then ((yes) => {
      if (! yes) return;
      const shape = settings.points ? { points: settings.points } : { shape: settings.shape };
      native ('saveLFOPreset', JSON.stringify (Object.assign ({ name, factory: false }, shape)))
        .then (report ('lfo', 'Saved ' + name, 'The shape "' + name + '" could not be saved'));
    });
  }

  //==========================================================================
  // The list follows the slot's impulse response when that changes, else keeps the user's choice.
  let shownSlotIR = null;
  function showIRs () {
    const all = files (lib.irs);
    const named = lib.state[$('lib-ir-slot').value];
    const slotIR = $('lib-ir-slot').value + ':' + (typeof named === 'string' ? named : '');
    const chosen = shownSlotIR !== slotIR && all.some ((f) => f.path === named) ? named : lib.selectedIR;
    shownSlotIR = slotIR;
    fillGroups ($('lib-ir-list'), [['Factory', all.filter ((f) => f.factory).map ((f) => [f.path, f.name])],
                                   ['User', all.filter ((f) => ! f.factory).map ((f) => [f.path, f.name])]], chosen);
    lib.selectedIR = $('lib-ir-list').value;
    drawWaveform ();
  }

  function selectedIREntry () {
    return files (lib.irs).find ((f) => f.path === lib.selectedIR);
  }

  function loadIR () {
    const entry = selectedIREntry ();
    if (! entry) { status ('ir', 'Choose an impulse response first', true); return; }
    lib.expectedEdits += 1;
    native ('applyStateUpdate', JSON.stringify ({ [$('lib-ir-slot').value]: entry.path }));
    status ('ir', entry.name + ' in ' + $('lib-ir-slot').selectedOptions[0].textContent);
  }

  function importIRFolder () {
    native ('pickFolder').then ((folder) => {
      if (typeof folder !== 'string') return;
      status ('ir', 'Importing…');
      native ('addIRFolder', folder).then (report ('ir', 'Folder imported', 'The folder could not be imported: it holds no audio files that can be read'));
    });
  }

  function dropFile (file) {
    const reader = new FileReader ();
    reader.onload = () => {
      const text = String (reader.result);
      const base64 = text.slice (text.indexOf (',') + 1);
      native ('handleIRFileDrop', file.name, $('lib-ir-slot').value, base64)
        .then (report ('ir', 'Imported ' + file.name, 'Could not read "' + file.name + '": use a WAV, AIFF, FLAC or Ogg file'));
    };
    reader.onerror = () => status ('ir', 'Could not open "' + file.name + '"', true);
    reader.readAsDataURL (file);
  }

  function saveIRAs () {
    const entry = selectedIREntry ();
    if (! entry) { status ('ir', 'Choose an impulse response first', true); return; }
    const all = files (lib.irs);
    const name = checkedName ('lib-ir-name', all.filter ((f) => f.factory).map ((f) => f.name));
    if (name === null) return;
    mayWrite (all.some ((f) => ! f.factory && sameName (f.name, name)), 'impulse response', name).then ((yes) => {
      if (! yes) return;
      native ('saveIRAs', entry.path, $('lib-ir-slot').value, name, $('lib-ir-author').value.trim () || 'User', false)
        .then (report ('ir', 'Saved ' + name, 'The impulse response "' + name + '" could not be saved'));
    });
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
    if (! peaks || ! Array.isArray (peaks.min) || ! Array.isArray (peaks.max) || peaks.max.length === 0) {
      // the waveform is measured the first time the response is played
      if (entry) {
        g.fillStyle = '#8d8b95';
        g.font = Math.round (height * 0.28) + 'px sans-serif';
        g.textAlign = 'center';
        g.textBaseline = 'middle';
        g.fillText ('Load it once to see its waveform', width / 2, height / 2);
      }
      canvas.dataset.drawn = 'placeholder';
      return;
    }
    canvas.dataset.drawn = 'peaks';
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
  // A whole state: a preset or the defaults loaded (the sound is the preset's again), an edit this page
  // sent (a module preset, a shape, an impulse response), or the host's restore.
  const wholeState = (fadeIn) => (state) => {
    if (! isObject (state)) return;
    if (lib.expectedEdits > 0) { --lib.expectedEdits; lib.edited = true; }
    else if (fadeIn || state.activePresetPath !== lib.state.activePresetPath) lib.edited = false;
    else if (changesSound (state)) lib.edited = true;
    lib.state = state;
    showPresets (); showNodePresets (); showIRs (); requestCurve ();
  };
  listen ('__receiveStateChange__', wholeState (true));
  listen ('__receiveStateChangeWithoutFadeIn__', wholeState (false));
  listen ('__receiveStateDelta__', (delta) => {
    if (! isObject (delta)) return;
    if (changesSound (delta)) lib.edited = true;
    lib.state = mergePatch (lib.state, delta);
    showPresets (); showIRs (); requestCurve ();
  });
  // after a load the host parameters echo the loaded values: only a different value is an edit
  listen ('__receiveParameterStateDelta__', (delta) => {
    if (! isObject (delta)) return;
    const edited = changesSound (delta);
    Object.assign (lib.state, delta);
    if (edited) markEdited (true);
    requestCurve ();
  });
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
