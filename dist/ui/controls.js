// Knobs and toggles for manifest parameters. A control calls onGesture(true), onChange(value)...,
// onGesture(false) as the user moves it, and shows values set from outside with setValue.
(function (global) {
  'use strict';

  const F = global.DriskFormat;
  const svgNs = 'http://www.w3.org/2000/svg';
  const sweepDegrees = 270;
  const startDegrees = 135; // 0 is the right-hand side, clockwise

  function polar (cx, cy, r, degrees) {
    const a = degrees * Math.PI / 180;
    return [cx + r * Math.cos (a), cy + r * Math.sin (a)];
  }

  function arcPath (from, to) {
    const [x0, y0] = polar (50, 50, 40, from);
    const [x1, y1] = polar (50, 50, 40, to);
    const large = to - from > 180 ? 1 : 0;
    return `M ${x0.toFixed (2)} ${y0.toFixed (2)} A 40 40 0 ${large} 1 ${x1.toFixed (2)} ${y1.toFixed (2)}`;
  }

  function element (tag, className, parent) {
    const e = document.createElement (tag);
    if (className) e.className = className;
    if (parent) parent.appendChild (e);
    return e;
  }

  function svgElement (tag, attributes, parent) {
    const e = document.createElementNS (svgNs, tag);
    for (const [k, v] of Object.entries (attributes)) e.setAttribute (k, v);
    parent.appendChild (e);
    return e;
  }

  class Control {
    constructor (parameter, handlers) {
      this.p = parameter;
      this.handlers = handlers;
      this.value = F.clamp (parameter, Number (parameter.defaultValue) || 0);
      this.root = element ('div', 'control');
      this.root.dataset.param = parameter.paramId;
      this.root.tabIndex = 0;
    }

    commit (value) {
      const snapped = F.snap (this.p, value);
      if (snapped === this.value) return;
      this.value = snapped;
      this.render();
      this.handlers.onChange (this.p.paramId, snapped);
    }

    // A whole gesture: begin, the new value, end.
    gestureTo (value) {
      this.handlers.onGesture (this.p.paramId, true);
      this.commit (value);
      this.handlers.onGesture (this.p.paramId, false);
    }

    setValue (value) {
      if (typeof value !== 'number' || ! isFinite (value)) return;
      this.value = F.clamp (this.p, value);
      this.render();
    }
  }

  class Knob extends Control {
    constructor (parameter, handlers) {
      super (parameter, handlers);
      this.root.classList.add ('knob-control');
      const svg = svgElement ('svg', { class: 'knob', viewBox: '0 0 100 100' }, this.root);
      svgElement ('path', { class: 'track', d: arcPath (startDegrees, startDegrees + sweepDegrees) }, svg);
      this.arc = svgElement ('path', { class: 'arc', d: '' }, svg);
      svgElement ('circle', { class: 'cap', cx: 50, cy: 50, r: 27 }, svg);
      this.pointer = svgElement ('line', { class: 'pointer', x1: 50, y1: 50, x2: 50, y2: 30 }, svg);
      this.valueLabel = element ('div', 'value', this.root);
      element ('div', 'name', this.root).textContent = parameter.name;
      this.knob = svg;
      this.listen();
      this.render();
    }

    listen () {
      let drag = null;
      this.knob.addEventListener ('pointerdown', (e) => {
        try { this.knob.setPointerCapture (e.pointerId); } catch (ignored) {}
        drag = { y: e.clientY, start: F.toProportion (this.p, this.value) };
        this.root.classList.add ('dragging');
        this.handlers.onGesture (this.p.paramId, true);
        e.preventDefault();
      });
      this.knob.addEventListener ('pointermove', (e) => {
        if (! drag) return;
        const range = e.shiftKey ? 800 : 200; // pixels for the whole range
        this.commit (F.fromProportion (this.p, drag.start + (drag.y - e.clientY) / range));
      });
      const end = () => {
        if (! drag) return;
        drag = null;
        this.root.classList.remove ('dragging');
        this.handlers.onGesture (this.p.paramId, false);
      };
      this.knob.addEventListener ('pointerup', end);
      this.knob.addEventListener ('pointercancel', end);
      this.knob.addEventListener ('dblclick', () => this.gestureTo (Number (this.p.defaultValue) || 0));
      this.knob.addEventListener ('wheel', (e) => {
        e.preventDefault();
        const step = (e.deltaY < 0 ? 1 : -1) * (e.shiftKey ? 0.002 : 0.01);
        this.gestureTo (F.fromProportion (this.p, F.toProportion (this.p, this.value) + step));
      }, { passive: false });
      this.root.addEventListener ('keydown', (e) => {
        const step = { ArrowUp: 0.01, ArrowRight: 0.01, ArrowDown: -0.01, ArrowLeft: -0.01, PageUp: 0.1, PageDown: -0.1 }[e.key];
        if (step === undefined) return;
        e.preventDefault();
        this.gestureTo (F.fromProportion (this.p, F.toProportion (this.p, this.value) + step));
      });
    }

    render () {
      const proportion = F.toProportion (this.p, this.value);
      const angle = startDegrees + proportion * sweepDegrees;
      // bipolar ranges draw from the centre
      const origin = this.p.min < 0 && this.p.max > 0 ? startDegrees + F.toProportion (this.p, 0) * sweepDegrees : startDegrees;
      const from = Math.min (origin, angle), to = Math.max (origin, angle);
      this.arc.setAttribute ('d', to - from < 0.5 ? '' : arcPath (from, to));
      const [x, y] = polar (50, 50, 22, angle);
      this.pointer.setAttribute ('x2', x.toFixed (2));
      this.pointer.setAttribute ('y2', y.toFixed (2));
      this.valueLabel.textContent = F.valueText (this.p, this.value);
    }
  }

  // A switch in a knob's place: the same rows (the switch, its value text, its name), so names
  // line up across a row of knobs and switches.
  class Toggle extends Control {
    constructor (parameter, handlers) {
      super (parameter, handlers);
      this.root.classList.add ('toggle-control');
      const area = element ('div', 'switch-area', this.root);
      this.button = element ('button', 'toggle', area);
      this.button.type = 'button';
      this.button.setAttribute ('aria-label', parameter.name);
      element ('span', 'thumb', this.button);
      this.valueLabel = element ('div', 'value', this.root);
      element ('div', 'name', this.root).textContent = parameter.name;
      this.button.addEventListener ('click', () => this.gestureTo (this.value >= this.p.max ? this.p.min : this.p.max));
      this.render();
    }

    render () {
      const on = this.value >= this.p.max;
      this.button.classList.toggle ('on', on);
      this.button.setAttribute ('aria-pressed', String (on));
      this.valueLabel.textContent = F.valueText (this.p, this.value);
    }
  }

  global.DriskControls = {
    create (parameter, handlers) {
      return F.isToggle (parameter) ? new Toggle (parameter, handlers) : new Knob (parameter, handlers);
    }
  };
}) (globalThis);
