// DSP entry script of VORN Drisk.
//
// Builds the effect graph from the state document the plug-in sends and keeps it in step:
//
//   host in L/R -> input gain and balance -> the modules of the state's "nodes", in their order
//   (valve drive "volt", filter "filter", chorus and reverb network "chorus", convolution
//   "convA".."convC", looper "time", granular engine "grains"; a module whose <type>Enabled is
//   false is left out) -> width -> limiter -> dry/wet mix and output gain -> roots on channels 0
//   and 1, plus a silent metering root (input and output meters, output spectrum) that the
//   plug-in's timer drains; the looper reports its scope as "timeScope".
//
// Modulation: two LFOs ("lfo1", "lfo2": a drawn shape played at a free or host-synced rate), an
// envelope follower of the input ("env") and four macros (host parameters "macro1".."macro4") are
// sources; each entry of the state's "modulations" ({ source, target, amount }) adds amount % of
// the target's range times the source (0..1) to the target control.
//
// Controls that are host parameters of the manifest enter the graph as "corvaParam" nodes, so
// audio follows automation without this script. Every other control is a "const" node whose value
// follows the state. A change that alters the graph's shape (the module order, a module switched
// on or off, an impulse response added or removed, a modulation routed) rebuilds it with new node
// ids and the runtime's root fade; any other change only sets properties of the nodes that exist.
//
// The plug-in calls the receive functions below with one argument: a string holding JSON text.
// Nothing here throws out of the script; payloads that are not JSON objects are ignored.
try
{
    (function (global) {
        'use strict';

        var fadeMs = 20;
        var meterRateHz = 30;
        var spectrumPixels = 256;
        var scopePixels = 256;
        var lfoPoints = 128;
        var maxConvolutions = 3;
        // corvaMixer's constant-power gain at pan 0 (4 * sqrt(2) * 0.75 * 0.25).
        var mixerCentreGain = 1.0606601717798212;
        // Calls after a rebuild in which the script re-commits its roots so that faded-out roots leave
        // the render sequence and their nodes can be collected.
        var maxHousekeepingCalls = 32;

        // Controls: state key or host parameter id -> default, limits (in state units) and the scale
        // to the unit the node reads. A host parameter's limits come from the manifest when known.
        var controls = {
            inputGain: { def: 0, min: -24, max: 24 },
            balance: { def: 0, min: -100, max: 100, scale: 0.01 },
            width: { def: 0, min: -100, max: 100, scale: 0.01 },
            mix: { def: 100, min: 0, max: 100 },
            outputGain: { def: 0, min: -24, max: 24 },

            voltDrive: { def: 40, min: 0, max: 100, scale: 0.01 },
            voltCharacter: { def: 50, min: 0, max: 100, scale: 0.01 },
            voltGrit: { def: 20, min: 0, max: 100, scale: 0.01 },
            voltTone: { def: 50, min: 0, max: 100 },
            voltMid: { def: 50, min: 0, max: 100 },
            voltFeedbackMode: { def: 0, min: 0, max: 1 },
            voltFeedback: { def: 0, min: 0, max: 100, scale: 0.001 },
            voltRotation: { def: 0, min: 0, max: 100, scale: 0.01 },
            voltFrequency: { def: 110, min: 20, max: 2000 },
            voltDetune: { def: 0, min: 0, max: 100, scale: 0.005 },
            voltAmount: { def: 100, min: 0, max: 100 },

            filterCutoff: { def: 20000, min: 20, max: 20000 },
            filterQ: { def: 0.707, min: 0.1, max: 14 },
            filterSpread: { def: 0, min: -100, max: 100 },
            filterGain: { def: 0, min: -24, max: 24 },
            filterMode: { def: 0, min: 0, max: 11 },
            filterSteepness: { def: 1, min: 0, max: 7 },

            chorusAmount: { def: 60, min: 0, max: 100, scale: 0.01 },
            chorusSpread: { def: 50, min: 0, max: 100 },
            chorusFeedback: { def: 30, min: 0, max: 100 },
            chorusLength: { def: 35, min: 0, max: 100 },
            chorusSmoothingMs: { def: 50, min: 0, max: 1000 },
            chorusModulation: { def: 30, min: 0, max: 100 },
            chorusDepth: { def: 40, min: 0, max: 100 },
            chorusDispersion: { def: 0, min: 0, max: 1 },
            chorusDispersionHz: { def: 800, min: 20, max: 20000 },
            chorusDispersionResonance: { def: 20, min: 0, max: 100 },
            chorusMix: { def: 30, min: 0, max: 100 },

            timeStretch: { def: 100, min: 0, max: 200, scale: 0.005 },
            timePlayback: { def: 1, min: 0, max: 3 },
            timeVoice: { def: 0, min: 0, max: 1 },
            timeLength: { def: 60, min: 0, max: 100, scale: 0.01 },
            timeGrain: { def: 30, min: 0, max: 100, scale: 0.01 },
            timeMix: { def: 50, min: 0, max: 100 },
            timeStretchSync: { def: 0, min: 0, max: 1 },
            timeLengthSync: { def: 0, min: 0, max: 1 },
            timeGrainSync: { def: 0, min: 0, max: 1 },
            timeDeclick: { def: 1, min: 0, max: 1 },
            timeFreeze: { def: 0, min: 0, max: 1 },

            grainsDensity: { def: 40, min: 0, max: 100, scale: 0.01 },
            grainsJitter: { def: 20, min: 0, max: 100 },
            grainsSize: { def: 15, min: 0, max: 100, scale: 0.01 },
            grainsSizeVariation: { def: 20, min: 0, max: 100 },
            grainsSpray: { def: 50, min: 0, max: 1000 },
            grainsPitch: { def: 0, min: -24, max: 24 },
            grainsPitchVariation: { def: 0, min: 0, max: 100 },
            grainsPattern: { def: 0, min: 0, max: 9 },
            grainsWindow: { def: 2, min: 0, max: 5 },
            grainsReverse: { def: 0, min: 0, max: 100 },
            grainsPan: { def: 50, min: 0, max: 200 },
            grainsDelayTime: { def: 30, min: 0, max: 100, scale: 0.01 },
            grainsFeedback: { def: 30, min: 0, max: 90 },
            grainsFeedbackHighpass: { def: 100, min: 20, max: 2000 },
            grainsFeedbackLowpass: { def: 8000, min: 200, max: 20000 },
            grainsMix: { def: 40, min: 0, max: 100 },
            grainsSizeSync: { def: 0, min: 0, max: 1 },
            grainsDensitySync: { def: 0, min: 0, max: 1 },
            grainsDelaySync: { def: 0, min: 0, max: 1 },
            grainsDelaySmoothing: { def: 1, min: 0, max: 1 },
            grainsDelayEnabled: { def: 0, min: 0, max: 1 },

            limiterAttack: { def: 1, min: 0.05, max: 50 },
            limiterRelease: { def: 100, min: 1, max: 1000 },
            limiterRatio: { def: 4, min: 1, max: 20 },

            envAttack: { def: 10, min: 0.1, max: 500 },
            envRelease: { def: 150, min: 1, max: 2000 },
            envAmount: { def: 100, min: 0, max: 100 },
            envGain: { def: 0, min: -24, max: 24 },
            envHighpass: { def: 20, min: 20, max: 20000 },
            envLowpass: { def: 20000, min: 20, max: 20000 },

            macro1: { def: 0, min: 0, max: 100, scale: 0.01 },
            macro2: { def: 0, min: 0, max: 100, scale: 0.01 },
            macro3: { def: 0, min: 0, max: 100, scale: 0.01 },
            macro4: { def: 0, min: 0, max: 100, scale: 0.01 }
        };

        var filterModes = ['Lowpass', 'Highpass', 'Bandpass', 'Peak', 'Notch', 'Allpass', 'Bell', 'Lowshelf',
                           'Highshelf', 'Comb 1', 'Comb 2', 'Formant'];

        // Per convolution stage, keyed by the stage's node type followed by these names ("convAMix");
        // its impulse response is the state member type + "Ir", and type + "Enabled" false bypasses it.
        var convolutionControls = {
            PreDelay: { def: 0, min: 0, max: 100, scale: 0.01 },
            Sync: { def: 0, min: 0, max: 1 },
            Glide: { def: 0, min: 0, max: 1 },
            Mix: { def: 100, min: 0, max: 100, scale: 0.01 }
        };

        var convolutionAttributes = {
            Stretch: { def: 100, min: 0, max: 1000 },
            StartPos: { def: 0, min: 0, max: 100 },
            EndPos: { def: 100, min: 0, max: 100 },
            FadeIn: { def: 0, min: 0, max: 100 },
            FadeOut: { def: 0, min: 0, max: 100 }
        };

        // Settings of an LFO, members of its state object ("lfo1": { rate, sync, ... }).
        var lfoControls = {
            rate: { def: 30, min: 0, max: 100, scale: 0.01 },
            sync: { def: 0, min: 0, max: 1 },
            phase: { def: 0, min: 0, max: 100 },
            random: { def: 0, min: 0, max: 100 },
            smoothing: { def: 0, min: 0, max: 20 },
            depth: { def: 100, min: 0, max: 100 }
        };
        // The module order of a state whose "nodes" is not a list.
        var defaultModules = ['volt', 'filter', 'chorus', 'convA', 'time', 'grains'].map (function (t) { return { type: t }; });
        var lfoNames = ['lfo1', 'lfo2'];
        var macroNames = ['macro1', 'macro2', 'macro3', 'macro4'];

        //==========================================================================
        // Kept across evaluations of this script in one context, so node ids never repeat there.
        var engine = global.__driskDspEngine__;

        if (! engine || typeof engine !== 'object' || typeof engine.nextId !== 'number')
        {
            engine = {
                nextId: 1,      // next free node id
                state: null,    // the last whole state, with the deltas since merged in
                params: null,   // host parameters of the manifest by id (null until the plug-in info came)
                graph: null,    // { signature, ids, props, roots } of the graph last committed
                retiring: [],   // ids of roots that were switched off and are not collected yet
                housekeeping: 0 // calls left in which to re-commit the roots
            };

            try
            {
                Object.defineProperty (global, '__driskDspEngine__', { value: engine, writable: true, configurable: true });
            }
            catch (e)
            {
                global.__driskDspEngine__ = engine;
            }
        }

        function log()
        {
            try
            {
                if (typeof global.__log__ === 'function')
                    global.__log__.apply (null, arguments);
            }
            catch (e) {}
        }

        function isObject (v)
        {
            return v !== null && typeof v === 'object' && ! Array.isArray (v);
        }

        function has (object, key)
        {
            return Object.prototype.hasOwnProperty.call (object, key);
        }

        // The payload as an object, or null when it is not JSON text of an object.
        function parseObject (payload)
        {
            var value = payload;

            if (typeof payload === 'string')
            {
                try
                {
                    value = JSON.parse (payload);
                }
                catch (e)
                {
                    return null;
                }
            }

            return isObject (value) ? value : null;
        }

        // JSON merge patch: members set to null are removed, objects merge, anything else replaces.
        function mergePatch (target, patch)
        {
            if (! isObject (patch))
                return patch;

            var result = {};

            if (isObject (target))
                Object.keys (target).forEach (function (k) { if (k !== '__proto__') result[k] = target[k]; });

            Object.keys (patch).forEach (function (k) {
                if (k === '__proto__')
                    return;
                if (patch[k] === null)
                    delete result[k];
                else
                    result[k] = mergePatch (result[k], patch[k]);
            });

            return result;
        }

        // A value as a finite number within the control's limits, in state units.
        function clampValue (v, spec)
        {
            if (typeof v === 'boolean')
                v = v ? 1 : 0;

            if (typeof v !== 'number' || ! isFinite (v))
                v = spec.def;

            return Math.min (spec.max, Math.max (spec.min, v));
        }

        function controlValue (state, key, spec)
        {
            return clampValue (has (state, key) ? state[key] : undefined, spec);
        }

        // A control's limits: the manifest's for a host parameter, else the script's own.
        function specOf (params, key, spec)
        {
            var p = params ? params[key] : undefined;

            if (! p || typeof p.min !== 'number' || typeof p.max !== 'number' || ! (p.max > p.min))
                return spec;

            return { def: typeof p.defaultValue === 'number' ? p.defaultValue : spec.def, min: p.min, max: p.max,
                     scale: spec.scale };
        }

        //==========================================================================
        // A plan: the nodes of one graph by index, with their properties and inputs, and its roots.
        function Plan (state, params)
        {
            this.state = state;
            this.params = params;
            this.nodes = [];
            this.roots = [];
            this.cache = Object.create (null);
            this.modulations = modulationsByTarget (state);
            this.sources = Object.create (null);
        }

        function channelOf (ref, channel)
        {
            return { index: ref.index, channel: channel };
        }

        Plan.prototype.add = function (type, props, inputs)
        {
            this.nodes.push ({ type: type, props: props || {}, inputs: inputs || [] });
            return { index: this.nodes.length - 1, channel: 0 };
        };

        Plan.prototype.op = function (type, inputs)
        {
            return this.add (type, {}, inputs);
        };

        // A number that follows the state; one node per key (or per fixed value).
        Plan.prototype.value = function (key, value)
        {
            var cacheKey = 'value:' + key;

            if (! this.cache[cacheKey])
                this.cache[cacheKey] = this.add ('const', { value: value });
            else
                this.nodes[this.cache[cacheKey].index].props.value = value;

            return this.cache[cacheKey];
        };

        Plan.prototype.fixed = function (value)
        {
            return this.value ('fixed:' + value, value);
        };

        // A control in state units: a host parameter or the state's value. A value that is not a host
        // parameter is read from `owner` (the state, or an LFO's object) under `key`.
        Plan.prototype.base = function (name, key, spec, owner)
        {
            if (this.params && this.params[name])
                return this.add ('corvaParam', { paramId: name });

            return this.value ('control:' + name, controlValue (owner || this.state, key, spec));
        };

        // A control signal in the node's unit, with the modulations routed to it; one chain per name.
        Plan.prototype.control = function (name, spec, key, owner)
        {
            if (this.cache['signal:' + name])
                return this.cache['signal:' + name];

            spec = specOf (this.params, name, spec);
            var scale = spec.scale === undefined ? 1 : spec.scale;
            var ref = this.base (name, key === undefined ? name : key, spec, owner);
            var self = this;
            var modulated = false;

            (this.modulations[name] || []).forEach (function (m, i) {
                var source = self.source (m.source);

                if (source === null)
                    return;

                var depth = self.value ('modulation:' + name + ':' + i, m.amount * 0.01 * (spec.max - spec.min));
                ref = self.add ('corvaFma', {}, [source, depth, ref]);
                modulated = true;
            });

            if (modulated)
                ref = this.op ('max', [this.fixed (spec.min), this.op ('min', [this.fixed (spec.max), ref])]);

            if (scale !== 1)
                ref = this.op ('mul', [ref, this.fixed (scale)]);

            this.cache['signal:' + name] = ref;
            return ref;
        };

        Plan.prototype.c = function (name)
        {
            return this.control (name, controls[name]);
        };

        // A modulation source as a signal of 0..1, or null for an unknown source.
        Plan.prototype.source = function (name)
        {
            if (this.sources[name] !== undefined)
                return this.sources[name];

            var ref = null;

            if (lfoNames.indexOf (name) >= 0)
                ref = this.lfo (name);
            else if (name === 'env')
                ref = this.envelope();
            else if (macroNames.indexOf (name) >= 0)
                ref = this.macro (name);

            this.sources[name] = ref;
            return ref;
        };

        Plan.prototype.lfo = function (name)
        {
            var settings = isObject (this.state[name]) ? this.state[name] : {};
            var self = this;
            var c = function (key) { return self.control (name + ':' + key, lfoControls[key], key, settings); };
            var phase = this.add ('corvaHostSync', {}, [c ('sync'), c ('rate')]);

            return this.add ('corvaLFO', { points: lfoShape (settings) },
                             [phase, c ('phase'), c ('random'), c ('smoothing'), c ('depth')]);
        };

        Plan.prototype.envelope = function ()
        {
            var self = this;
            var c = function (key) { return self.control (key, controls[key]); };
            var mono = this.op ('mul', [this.op ('add', [this.inL, this.inR]), this.fixed (0.5)]);

            return this.add ('corvaEnvFollower', {}, [mono, c ('envAttack'), c ('envRelease'), c ('envAmount'),
                                                       c ('envGain'), c ('envHighpass'), c ('envLowpass')]);
        };

        Plan.prototype.macro = function (name)
        {
            return this.control (name, controls[name]);
        };

        Plan.prototype.root = function (input, channel)
        {
            var ref = this.add ('root', { channel: channel }, [input]);
            this.roots.push (ref.index);
        };

        // What a rebuild is needed for: the node types and their connections.
        Plan.prototype.signature = function ()
        {
            return JSON.stringify (this.nodes.map (function (n) {
                return [n.type, n.inputs.map (function (r) { return [r.index, r.channel]; })];
            }));
        };

        // The modulations of the state by target control, in their order.
        function modulationsByTarget (state)
        {
            var byTarget = Object.create (null);
            var list = Array.isArray (state.modulations) ? state.modulations : [];

            list.forEach (function (m) {
                if (! isObject (m) || typeof m.source !== 'string' || typeof m.target !== 'string')
                    return;
                if (m.enabled === false)
                    return;

                var amount = clampValue (m.amount, { def: 0, min: -100, max: 100 });
                (byTarget[m.target] = byTarget[m.target] || []).push ({ source: m.source, amount: amount });
            });

            return byTarget;
        }

        // The table an LFO plays: its "points" when it has enough, else its named shape drawn here.
        function lfoShape (settings)
        {
            var points = settings.points;

            if (Array.isArray (points) && points.length >= lfoPoints && points.every (function (p) {
                    return isObject (p) && typeof p.y === 'number' && isFinite (p.y);
                }))
                return points.map (function (p) { return { x: typeof p.x === 'number' ? p.x : 0, y: Math.min (1, Math.max (0, p.y)) }; });

            var shape = typeof settings.shape === 'string' ? settings.shape : 'sine';
            var table = [];

            for (var i = 0; i < lfoPoints; ++i)
            {
                var x = i / lfoPoints;
                var y;

                if (shape === 'triangle')
                    y = 1 - Math.abs (2 * x - 1);
                else if (shape === 'saw')
                    y = x;
                else if (shape === 'ramp')
                    y = 1 - x;
                else if (shape === 'square')
                    y = x < 0.5 ? 1 : 0;
                else
                    y = 0.5 - 0.5 * Math.cos (2 * Math.PI * x);

                table.push ({ x: x, y: y });
            }

            return table;
        }

        // Whether a module is in the chain: its <type>Enabled, else on for all but the looper and grains.
        function switchedOn (state, type)
        {
            var flag = state[type + 'Enabled'];
            return typeof flag === 'boolean' ? flag : (type !== 'time' && type !== 'grains');
        }

        // The modules of the state's "nodes" in their order, each once; conv stages only with a response.
        function modulesOf (state)
        {
            var modules = [];
            var seen = Object.create (null);
            var convolutions = 0;
            var nodes = Array.isArray (state.nodes) ? state.nodes : defaultModules;

            nodes.forEach (function (node) {
                if (! isObject (node) || typeof node.type !== 'string' || seen[node.type])
                    return;

                var type = node.type;
                seen[type] = true;

                if (! switchedOn (state, type))
                    return;

                if (type.indexOf ('conv') === 0)
                {
                    var path = has (state, type + 'Ir') ? state[type + 'Ir'] : undefined;

                    if (typeof path !== 'string' || path.length === 0 || convolutions >= maxConvolutions)
                        return;

                    ++convolutions;
                    modules.push ({ kind: 'conv', type: type, path: path.replace (/\\/g, '/') });
                }
                else if (type === 'volt' || type === 'filter' || type === 'chorus' || type === 'time' || type === 'grains')
                {
                    modules.push ({ kind: type, type: type });
                }
            });

            return modules;
        }

        function attributesOf (state, stage, channelSuffix)
        {
            var a = {
                path: stage.path + channelSuffix,
                reverse: state[stage.type + 'Reverse'] === true,
                type: stage.type
            };

            Object.keys (convolutionAttributes).forEach (function (name) {
                a[name.charAt (0).toLowerCase() + name.slice (1)] = controlValue (state, stage.type + name, convolutionAttributes[name]);
            });

            return a;
        }

        // The looper's sections: the state's "timeSections" when every one is complete, else one
        // section that plays the loop as it was recorded.
        function timeSections (state)
        {
            var list = state.timeSections;
            var fallback = [{ width: 1, stretch: [0.5, 0.5], pitch: [0.5, 0.5], target: 0, reverse: false }];

            if (! Array.isArray (list) || list.length === 0)
                return fallback;

            var sections = [];

            for (var i = 0; i < list.length; ++i)
            {
                var s = list[i];

                if (! isObject (s) || ! Array.isArray (s.stretch) || ! Array.isArray (s.pitch) || s.stretch.length < 2 || s.pitch.length < 2)
                    return fallback;

                var unit = { def: 0.5, min: 0, max: 1 };
                sections.push ({
                    width: clampValue (s.width, { def: 1 / list.length, min: 0, max: 1 }),
                    stretch: [clampValue (s.stretch[0], unit), clampValue (s.stretch[1], unit)],
                    pitch: [clampValue (s.pitch[0], unit), clampValue (s.pitch[1], unit)],
                    target: Math.round (clampValue (s.target, { def: i, min: 0, max: list.length - 1 })),
                    reverse: s.reverse === true
                });
            }

            return sections;
        }

        // A setting read as a property by the node (not an input): the state's value, in state units.
        function setting (plan, key)
        {
            return controlValue (plan.state, key, specOf (plan.params, key, controls[key]));
        }

        var moduleBuilders = {
            volt: function (p, left, right) {
                var inputs = ['voltDrive', 'voltCharacter', 'voltGrit', 'voltTone', 'voltMid', 'voltFeedbackMode',
                              'voltFeedback', 'voltRotation', 'voltFrequency', 'voltDetune', 'voltAmount'].map (function (k) { return p.c (k); });
                return [p.add ('corvaVolt', {}, [left].concat (inputs)), p.add ('corvaVolt', {}, [right].concat (inputs))];
            },

            filter: function (p, left, right) {
                var mode = filterModes[Math.round (setting (p, 'filterMode'))];
                var steepness = Math.round (setting (p, 'filterSteepness'));
                var inputs = [p.c ('filterCutoff'), p.c ('filterQ'), p.c ('filterSpread'), p.c ('filterGain'), p.fixed (0)];
                var make = function (x, channel) {
                    return p.add ('corvaFilter', { mode: mode, steepness: steepness, channel: channel }, [x].concat (inputs));
                };
                return [make (left, 0), make (right, 1)];
            },

            chorus: function (p, left, right) {
                var chorus = p.add ('corvaChorus', {}, [left, right].concat (
                    ['chorusAmount', 'chorusSpread', 'chorusFeedback', 'chorusLength', 'chorusSmoothingMs', 'chorusModulation',
                     'chorusDepth', 'chorusDispersion', 'chorusDispersionHz', 'chorusDispersionResonance', 'chorusMix'].map (function (k) { return p.c (k); })));
                return [channelOf (chorus, 0), channelOf (chorus, 1)];
            },

            conv: function (p, left, right, stage) {
                var settings = ['PreDelay', 'Sync', 'Glide', 'Mix'].map (function (name) {
                    return p.control (stage.type + name, convolutionControls[name]);
                });
                return [p.add ('corvaConvolve', { attributes: attributesOf (p.state, stage, ':0') }, [left].concat (settings)),
                        p.add ('corvaConvolve', { attributes: attributesOf (p.state, stage, ':1') }, [right].concat (settings))];
            },

            time: function (p, left, right) {
                var inputs = ['timeStretch', 'timePlayback', 'timeVoice', 'timeLength', 'timeGrain', 'timeMix', 'timeStretchSync',
                              'timeLengthSync', 'timeGrainSync', 'timeDeclick', 'timeFreeze'].map (function (k) { return p.c (k); });
                var sections = timeSections (p.state);
                var make = function (x, channel) {
                    var props = { stretchSections: sections, channelIndex: channel, numPixels: scopePixels };
                    if (channel === 0)
                        props.name = 'timeScope';
                    return p.add ('corvaTime', props, [x].concat (inputs));
                };
                return [make (left, 0), make (right, 1)];
            },

            grains: function (p, left, right) {
                var inputs = ['grainsDensity', 'grainsJitter', 'grainsSize', 'grainsSizeVariation', 'grainsSpray', 'grainsPitch',
                              'grainsPitchVariation', 'grainsPattern', 'grainsWindow', 'grainsReverse', 'grainsPan', 'grainsDelayTime',
                              'grainsFeedback', 'grainsFeedbackHighpass', 'grainsFeedbackLowpass', 'grainsMix', 'grainsSizeSync',
                              'grainsDensitySync', 'grainsDelaySync', 'grainsDelaySmoothing'].map (function (k) { return p.c (k); });
                var delay = Math.round (setting (p, 'grainsDelayEnabled'));
                return [p.add ('corvaGrains', { channelIndex: 0, grainDelayEnabled: delay }, [left].concat (inputs)),
                        p.add ('corvaGrains', { channelIndex: 1, grainDelayEnabled: delay }, [right].concat (inputs))];
            }
        };

        function limiterProperties (p)
        {
            var attack = setting (p, 'limiterAttack');
            var release = setting (p, 'limiterRelease');
            var ratio = setting (p, 'limiterRatio');

            // A slow stage for the level, the set one, and a fast one that catches what is left.
            return { atk1: attack * 10, rel1: release * 4, ratio1: Math.sqrt (ratio),
                     atk2: attack, rel2: release, ratio2: ratio,
                     atk3: 0.05, rel3: 5, ratio3: 20 };
        }

        function buildPlan (state, params)
        {
            var p = new Plan (state, params);
            var c = function (key) { return p.c (key); };

            var inL = p.add ('in', { channel: 0 });
            var inR = p.add ('in', { channel: 1 });
            p.inL = inL;
            p.inR = inR;

            // Input gain and balance, unity at the centre.
            var mixer = p.add ('corvaMixer', {}, [inL, inR, c ('balance'), c ('inputGain')]);
            var centre = p.fixed (1 / mixerCentreGain);
            var left = p.op ('mul', [channelOf (mixer, 0), centre]);
            var right = p.op ('mul', [channelOf (mixer, 1), centre]);

            modulesOf (state).forEach (function (module) {
                var out = moduleBuilders[module.kind] (p, left, right, module);
                left = out[0];
                right = out[1];
            });

            // Width and the limiter on the wet signal, then dry/wet and output gain against the
            // untouched input.
            var width = p.add ('corvaMidSide', {}, [left, right, c ('width')]);
            left = channelOf (width, 0);
            right = channelOf (width, 1);

            // The limiter's level in and out, for the page's gain reduction.
            var limiterMeters = [];
            if (switchedOn (state, 'limiter'))
            {
                var limits = limiterProperties (p);
                limiterMeters.push (p.add ('corvaMeter', { name: 'limiterInput', rate: meterRateHz }, [left, right]));
                left = p.add ('corvaLimiter', limits, [left]);
                right = p.add ('corvaLimiter', limits, [right]);
                limiterMeters.push (p.add ('corvaMeter', { name: 'limiterOutput', rate: meterRateHz }, [left, right]));
            }

            var dryL = p.add ('corvaDoNothing', {}, [inL]);
            var dryR = p.add ('corvaDoNothing', {}, [inR]);
            var outL = p.add ('corvaOutput', {}, [dryL, left, c ('mix'), c ('outputGain')]);
            var outR = p.add ('corvaOutput', {}, [dryR, right, c ('mix'), c ('outputGain')]);

            p.root (outL, 0);
            p.root (outR, 1);

            // Metering: rendered under a root of its own that adds silence to channel 0.
            var inputMeter = p.add ('corvaMeter', { name: 'inputMeter', rate: meterRateHz }, [inL, inR]);
            var outputMeter = p.add ('corvaMeter', { name: 'outputMeter', rate: meterRateHz }, [outL, outR]);
            var mono = p.op ('mul', [p.op ('add', [outL, outR]), p.fixed (0.5)]);
            var spectrum = p.add ('corvaSpectrum', { name: 'outputSpectrum', numPixels: spectrumPixels }, [mono]);
            p.root (p.op ('mul', [p.fixed (0), inputMeter, outputMeter, spectrum].concat (limiterMeters)), 0);

            return p;
        }

        //==========================================================================
        // Sends one batch; false when the plug-in refused it (the batch then ended where it failed).
        function post (batch)
        {
            if (typeof global.__postNativeMessage__ !== 'function')
                return false;

            try
            {
                global.__postNativeMessage__ (JSON.stringify (batch));
                return true;
            }
            catch (e)
            {
                log ('dsp-entry: batch refused:', e && e.message);
                return false;
            }
        }

        function collectGarbage()
        {
            if (typeof global.runNativeGC !== 'function')
                return;

            try
            {
                var removed = JSON.parse (global.runNativeGC());

                if (Array.isArray (removed) && removed.length > 0)
                    engine.retiring = engine.retiring.filter (function (id) { return removed.indexOf (id) < 0; });
            }
            catch (e)
            {
                log ('dsp-entry: garbage collection failed:', e && e.message);
            }
        }

        // Until the switched-off roots are collected, re-commit the current roots: roots whose fade
        // has ended leave the render sequence, so a later collection can remove their nodes.
        function housekeep()
        {
            if (engine.graph === null || engine.retiring.length === 0 || engine.housekeeping <= 0)
                return;

            engine.housekeeping -= 1;

            if (post ([[4, engine.graph.roots], [5]]))
                collectGarbage();
        }

        function copyProps (nodes)
        {
            return JSON.parse (JSON.stringify (nodes.map (function (n) { return n.props; })));
        }

        function rebuild (plan, signature, fadeIn)
        {
            var ids = plan.nodes.map (function () { return engine.nextId++; });
            var roots = plan.roots.map (function (i) { return ids[i]; });
            var batch = [];

            plan.nodes.forEach (function (n, i) { batch.push ([0, ids[i], n.type]); });
            plan.nodes.forEach (function (n, i) {
                n.inputs.forEach (function (r) { batch.push ([2, ids[i], ids[r.index], r.channel]); });
            });
            plan.nodes.forEach (function (n, i) {
                Object.keys (n.props).forEach (function (k) { batch.push ([3, ids[i], k, n.props[k]]); });
            });

            roots.forEach (function (id) { batch.push ([3, id, 'fadeInMs', fadeIn ? fadeMs : 0]); });

            // The old roots fade out as the new ones fade in (without a fade they go silent at
            // once): their fade time goes in before the activation, so no block plays both at
            // full gain.
            var previous = engine.graph;
            if (previous !== null)
                previous.roots.forEach (function (id) { batch.push ([3, id, 'fadeOutMs', fadeIn ? fadeMs : 0]); });

            batch.push ([4, roots]);
            batch.push ([5]);

            if (! post (batch))
            {
                // The old graph plays on; the nodes made here are collected as garbage.
                collectGarbage();
                return;
            }

            engine.graph = { signature: signature, ids: ids, props: copyProps (plan.nodes), roots: roots };

            if (previous !== null)
            {
                engine.retiring = engine.retiring.concat (previous.roots);
                engine.housekeeping = maxHousekeepingCalls;
            }

            collectGarbage();
        }

        // Impulse responses named again (reloaded) are sent again even when their path is the
        // same: the file under it may hold new samples.
        function updateProperties (plan, reloaded)
        {
            var graph = engine.graph;
            var batch = [];

            plan.nodes.forEach (function (n, i) {
                Object.keys (n.props).forEach (function (k) {
                    var again = k === 'attributes' && reloaded.indexOf (n.props[k].type) >= 0;

                    if (again || JSON.stringify (graph.props[i][k]) !== JSON.stringify (n.props[k]))
                        batch.push ([3, graph.ids[i], k, n.props[k]]);
                });
            });

            if (batch.length > 0 && post (batch))
                graph.props = copyProps (plan.nodes);
        }

        // Brings the graph in line with the state: a rebuild when its shape changed, else the
        // properties that changed.
        function refresh (fadeIn, reloaded)
        {
            if (engine.state === null)
                return;

            var plan = buildPlan (engine.state, engine.params);
            var signature = plan.signature();

            if (engine.graph === null || engine.graph.signature !== signature)
                rebuild (plan, signature, fadeIn);
            else
                updateProperties (plan, reloaded || []);
        }

        //==========================================================================
        function receiver (handle)
        {
            return function (payload) {
                try
                {
                    housekeep();
                    handle (payload);
                }
                catch (e)
                {
                    log ('dsp-entry:', e && e.message);
                }
            };
        }

        function receiveWholeState (fadeIn)
        {
            return receiver (function (payload) {
                var state = parseObject (payload);

                if (state === null)
                    return;

                engine.state = mergePatch ({}, state);
                refresh (fadeIn);
            });
        }

        function receiveDelta (payload)
        {
            var delta = parseObject (payload);

            if (delta === null)
                return;

            // Before the first whole state there is nothing to change: that state holds the deltas.
            if (engine.state === null)
                return;

            engine.state = mergePatch (engine.state, delta);
            refresh (true, Object.keys (delta).filter (function (k) { return /^conv.*Ir$/.test (k); })
                                              .map (function (k) { return k.slice (0, -2); }));
        }

        function receivePluginInfo (payload)
        {
            var info = parseObject (payload);

            if (info === null || ! isObject (info.manifest) || ! Array.isArray (info.manifest.parameters))
                return;

            var params = Object.create (null);

            info.manifest.parameters.forEach (function (p) {
                if (isObject (p) && typeof p.paramId === 'string')
                    params[p.paramId] = p;
            });

            engine.params = params;
            refresh (true);
        }

        global.__receivePluginInfo__ = receiver (receivePluginInfo);
        global.__receiveStateChange__ = receiveWholeState (true);
        global.__receiveStateChangeWithoutFadeIn__ = receiveWholeState (false);
        global.__receiveStateDelta__ = receiver (receiveDelta);
        global.__receiveParameterStateDelta__ = receiver (receiveDelta);
        // Roots switched off earlier have faded out: a housekeeping tick commits without them and
        // collects their nodes.
        global.__receiveRetiredRoots__ = receiver (function () {});
    }) (globalThis);
}
catch (e)
{
    // The plug-in then runs without a graph: its input passes through.
}
