// DSP entry script of VORN Drisk.
//
// Builds the effect graph from the state document the plug-in sends and keeps it in step:
//
//   host in L/R -> input gain and balance -> drive -> chorus/reverb -> convolution (one stage per
//   "conv..." node of the state that names an impulse response) -> width -> dry/wet mix and output
//   gain -> roots on channels 0 and 1, plus a silent metering root (input and output meters,
//   output spectrum) that the plug-in's timer drains.
//
// Controls that are host parameters of the manifest enter the graph as "corvaParam" nodes, so
// audio follows automation without this script. Every other control is a "const" node whose value
// follows the state. A change that alters the graph's shape (an impulse response added or removed,
// another set of host parameters) rebuilds it with new node ids; any other change only sets
// properties of the nodes that exist.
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
        var maxDriveGain = 20;
        var maxConvolutions = 3;
        // corvaMixer's constant-power gain at pan 0 (4 * sqrt(2) * 0.75 * 0.25).
        var mixerCentreGain = 1.0606601717798212;
        // Calls after a rebuild in which the script re-commits its roots so that faded-out roots leave
        // the render sequence and their nodes can be collected.
        var maxHousekeepingCalls = 32;

        // Controls: state key or host parameter id -> default, limits (in state units) and the scale
        // to the unit the node reads.
        var controls = {
            inputGain: { def: 0, min: -24, max: 24 },
            balance: { def: 0, min: -100, max: 100, scale: 0.01 },
            drive: { def: 25, min: 0, max: 100, scale: 0.01 },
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
            width: { def: 0, min: -100, max: 100, scale: 0.01 },
            mix: { def: 100, min: 0, max: 100 },
            outputGain: { def: 0, min: -24, max: 24 }
        };

        // Per convolution stage, keyed by the stage's node type followed by these names ("convAMix");
        // its impulse response is the state member type + "Ir", and type + "Enabled" false bypasses it.
        var convolutionControls = {
            PreDelay: { def: 0, min: 0, max: 1 },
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

        //==========================================================================
        // Kept across evaluations of this script in one context, so node ids never repeat there.
        var engine = global.__driskDspEngine__;

        if (! engine || typeof engine !== 'object' || typeof engine.nextId !== 'number')
        {
            engine = {
                nextId: 1,      // next free node id
                state: null,    // the last whole state, with the deltas since merged in
                params: null,   // host parameter ids of the manifest (null until the plug-in info came)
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

        // A state value as a finite number within the control's limits, in state units.
        function controlValue (state, key, spec)
        {
            var v = has (state, key) ? state[key] : undefined;

            if (typeof v === 'boolean')
                v = v ? 1 : 0;

            if (typeof v !== 'number' || ! isFinite (v))
                v = spec.def;

            return Math.min (spec.max, Math.max (spec.min, v));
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

        // A fixed number; one node per value.
        Plan.prototype.fixed = function (value)
        {
            var key = 'fixed:' + value;

            if (! this.cache[key])
                this.cache[key] = this.add ('const', { value: value });

            return this.cache[key];
        };

        // A control signal in the node's unit; one node (chain) per key.
        Plan.prototype.control = function (key, spec)
        {
            var cacheKey = 'control:' + key;

            if (this.cache[cacheKey])
                return this.cache[cacheKey];

            var scale = spec.scale === undefined ? 1 : spec.scale;
            var ref;

            if (this.params && this.params[key] === true)
            {
                ref = this.add ('corvaParam', { paramId: key });

                if (scale !== 1)
                    ref = this.op ('mul', [ref, this.fixed (scale)]);
            }
            else
            {
                ref = this.add ('const', { value: controlValue (this.state, key, spec) * scale });
            }

            this.cache[cacheKey] = ref;
            return ref;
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

        // The convolution stages the state names: a node of "nodes" whose type begins with "conv",
        // whose impulse response (state member type + "Ir") is a path, and that is not disabled.
        function convolutionStages (state)
        {
            var stages = [];
            var seen = Object.create (null);
            var nodes = Array.isArray (state.nodes) ? state.nodes : [];

            nodes.forEach (function (node) {
                if (! isObject (node) || typeof node.type !== 'string' || node.type.indexOf ('conv') !== 0 || seen[node.type])
                    return;

                seen[node.type] = true;
                var path = has (state, node.type + 'Ir') ? state[node.type + 'Ir'] : undefined;

                if (typeof path !== 'string' || path.length === 0 || state[node.type + 'Enabled'] === false)
                    return;

                stages.push ({ type: node.type, path: path.replace (/\\/g, '/') });
            });

            return stages.slice (0, maxConvolutions);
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

        function buildPlan (state, params)
        {
            var p = new Plan (state, params);
            var c = function (key) { return p.control (key, controls[key]); };

            var inL = p.add ('in', { channel: 0 });
            var inR = p.add ('in', { channel: 1 });

            // Input gain and balance, unity at the centre.
            var mixer = p.add ('corvaMixer', {}, [inL, inR, c ('balance'), c ('inputGain')]);
            var centre = p.fixed (1 / mixerCentreGain);
            var left = p.op ('mul', [channelOf (mixer, 0), centre]);
            var right = p.op ('mul', [channelOf (mixer, 1), centre]);

            // Drive: blend towards tanh (g x) / tanh (g), g from 1 to maxDriveGain.
            var amount = c ('drive');
            var gain = p.op ('add', [p.fixed (1), p.op ('mul', [amount, p.fixed (maxDriveGain - 1)])]);
            var makeup = p.op ('div', [p.fixed (1), p.op ('tanh', [gain])]);
            var drive = function (x) {
                var saturated = p.op ('mul', [p.op ('tanh', [p.op ('mul', [x, gain])]), makeup]);
                return p.add ('corvaFma', {}, [amount, p.op ('sub', [saturated, x]), x]);
            };
            left = drive (left);
            right = drive (right);

            // Chorus and reverb network.
            var chorus = p.add ('corvaChorus', {}, [
                left, right,
                c ('chorusAmount'), c ('chorusSpread'), c ('chorusFeedback'), c ('chorusLength'), c ('chorusSmoothingMs'),
                c ('chorusModulation'), c ('chorusDepth'), c ('chorusDispersion'), c ('chorusDispersionHz'),
                c ('chorusDispersionResonance'), c ('chorusMix')
            ]);
            left = channelOf (chorus, 0);
            right = channelOf (chorus, 1);

            // Convolution: one mono node per channel, fed the channel's resource of the response.
            convolutionStages (state).forEach (function (stage) {
                var settings = ['PreDelay', 'Sync', 'Glide', 'Mix'].map (function (name) {
                    return p.control (stage.type + name, convolutionControls[name]);
                });
                left = p.add ('corvaConvolve', { attributes: attributesOf (state, stage, ':0') }, [left].concat (settings));
                right = p.add ('corvaConvolve', { attributes: attributesOf (state, stage, ':1') }, [right].concat (settings));
            });

            // Width, then dry/wet and output gain against the untouched input.
            var width = p.add ('corvaMidSide', {}, [left, right, c ('width')]);
            var outL = p.add ('corvaOutput', {}, [inL, channelOf (width, 0), c ('mix'), c ('outputGain')]);
            var outR = p.add ('corvaOutput', {}, [inR, channelOf (width, 1), c ('mix'), c ('outputGain')]);
            p.root (outL, 0);
            p.root (outR, 1);

            // Metering: rendered under a root of its own that adds silence to channel 0.
            var inputMeter = p.add ('corvaMeter', { name: 'inputMeter', rate: meterRateHz }, [inL, inR]);
            var outputMeter = p.add ('corvaMeter', { name: 'outputMeter', rate: meterRateHz }, [outL, outR]);
            var mono = p.op ('mul', [p.op ('add', [outL, outR]), p.fixed (0.5)]);
            var spectrum = p.add ('corvaSpectrum', { name: 'outputSpectrum', numPixels: spectrumPixels }, [mono]);
            p.root (p.op ('mul', [p.fixed (0), inputMeter, outputMeter, spectrum]), 0);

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

            batch.push ([4, roots]);
            batch.push ([5]);

            if (! post (batch))
            {
                // The old graph plays on; the nodes made here are collected as garbage.
                collectGarbage();
                return;
            }

            var previous = engine.graph;
            engine.graph = { signature: signature, ids: ids, props: copyProps (plan.nodes), roots: roots };

            if (previous !== null)
            {
                // The old roots fade out as the new ones fade in; without a fade they go silent at once.
                post (previous.roots.map (function (id) { return [3, id, 'fadeOutMs', fadeIn ? fadeMs : 0]; }));

                engine.retiring = engine.retiring.concat (previous.roots);
                engine.housekeeping = maxHousekeepingCalls;
            }

            collectGarbage();
        }

        function updateProperties (plan)
        {
            var graph = engine.graph;
            var batch = [];

            plan.nodes.forEach (function (n, i) {
                Object.keys (n.props).forEach (function (k) {
                    if (JSON.stringify (graph.props[i][k]) !== JSON.stringify (n.props[k]))
                        batch.push ([3, graph.ids[i], k, n.props[k]]);
                });
            });

            if (batch.length > 0 && post (batch))
                graph.props = copyProps (plan.nodes);
        }

        // Brings the graph in line with the state: a rebuild when its shape changed, else the
        // properties that changed.
        function refresh (fadeIn)
        {
            if (engine.state === null)
                return;

            var plan = buildPlan (engine.state, engine.params);
            var signature = plan.signature();

            if (engine.graph === null || engine.graph.signature !== signature)
                rebuild (plan, signature, fadeIn);
            else
                updateProperties (plan);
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
            refresh (true);
        }

        function receivePluginInfo (payload)
        {
            var info = parseObject (payload);

            if (info === null || ! isObject (info.manifest) || ! Array.isArray (info.manifest.parameters))
                return;

            var params = Object.create (null);

            info.manifest.parameters.forEach (function (p) {
                if (isObject (p) && typeof p.paramId === 'string')
                    params[p.paramId] = true;
            });

            engine.params = params;
            refresh (true);
        }

        global.__receivePluginInfo__ = receiver (receivePluginInfo);
        global.__receiveStateChange__ = receiveWholeState (true);
        global.__receiveStateChangeWithoutFadeIn__ = receiveWholeState (false);
        global.__receiveStateDelta__ = receiver (receiveDelta);
        global.__receiveParameterStateDelta__ = receiver (receiveDelta);
    }) (globalThis);
}
catch (e)
{
    // The plug-in then runs without a graph: its input passes through.
}
