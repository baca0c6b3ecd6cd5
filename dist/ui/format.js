// Value texts and value arithmetic of manifest parameters (plain values, as the plug-in keeps them).
(function (global) {
  'use strict';

  function decimalsFor (p) {
    if (p.step >= 1) return 0;
    if (p.step > 0) return Math.min (4, Math.ceil (-Math.log10 (p.step) - 1e-9));
    return (p.max - p.min) > 20 ? 0 : 2;
  }

  // The parameter's list text when it has one, else the number with its suffix.
  function valueText (p, value) {
    if (Array.isArray (p.strRepr) && p.strRepr.length > 0) {
      const index = Math.round ((value - p.min) / (p.step > 0 ? p.step : 1));
      const entry = p.strRepr[Math.max (0, Math.min (p.strRepr.length - 1, index))];
      return String (entry);
    }
    const digits = decimalsFor (p);
    let text = Number (value).toFixed (digits);
    if (Number (text) === 0) text = (0).toFixed (digits); // no "-0"
    const suffix = typeof p.suffix === 'string' ? p.suffix : '';
    if (suffix === '') return text;
    return suffix === '%' ? text + suffix : text + ' ' + suffix;
  }

  function clamp (p, value) {
    return Math.min (p.max, Math.max (p.min, value));
  }

  // Snapped to the step (from the minimum), within the range.
  function snap (p, value) {
    const limited = clamp (p, value);
    if (! (p.step > 0)) return limited;
    return clamp (p, p.min + Math.round ((limited - p.min) / p.step) * p.step);
  }

  // 0..1 through the skew, as the host parameter's range maps it.
  function toProportion (p, value) {
    const span = p.max - p.min;
    if (! (span > 0)) return 0;
    const linear = (clamp (p, value) - p.min) / span;
    const skew = p.skew > 0 ? p.skew : 1;
    return skew === 1 ? linear : Math.pow (linear, skew);
  }

  function fromProportion (p, proportion) {
    const x = Math.min (1, Math.max (0, proportion));
    const skew = p.skew > 0 ? p.skew : 1;
    const linear = skew === 1 ? x : Math.pow (x, 1 / skew);
    return snap (p, p.min + linear * (p.max - p.min));
  }

  function isToggle (p) {
    return p.step === 1 && p.max - p.min === 1;
  }

  const api = { valueText, clamp, snap, toProportion, fromProportion, isToggle };
  global.DriskFormat = api;
  if (typeof module !== 'undefined') module.exports = api;
}) (typeof globalThis !== 'undefined' ? globalThis : this);
