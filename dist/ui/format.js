// Value texts and value arithmetic of manifest parameters (plain values, as the plug-in keeps them).
(function (global) {
  'use strict';

  function decimalsFor (p) {
    if (p.step >= 1) return 0;
    if (p.step > 0) return Math.min (4, Math.ceil (-Math.log10 (p.step) - 1e-9));
    return (p.max - p.min) > 20 ? 0 : 2;
  }

  // Units that read as part of the number ("50%", "4.0:1") take no space.
  function withUnit (text, suffix) {
    if (typeof suffix !== 'string' || suffix === '') return text;
    return /^[%:]/.test (suffix) ? text + suffix : text + ' ' + suffix;
  }

  function plainText (p, value) {
    if (Array.isArray (p.strRepr) && p.strRepr.length > 0) {
      const index = Math.round ((value - p.min) / (p.step > 0 ? p.step : 1));
      return withUnit (String (p.strRepr[Math.max (0, Math.min (p.strRepr.length - 1, index))]), p.suffix);
    }
    const digits = decimalsFor (p);
    let text = Number (value).toFixed (digits);
    if (Number (text) === 0) text = (0).toFixed (digits); // no "-0"
    return withUnit (text, p.suffix);
  }

  // The parameter's list text when it has one, else the number with its unit. A parameter with
  // descriptions for its toggle's two positions (p.toggle: { on, off, isOn() }) shows the one that
  // applies, at the same proportion of its range, as the host does.
  function valueText (p, value) {
    if (p.toggle) {
      const side = p.toggle.isOn () ? p.toggle.on : p.toggle.off;
      return plainText (side, fromProportion (side, toProportion (p, value), false));
    }
    return plainText (p, value);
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

  function fromProportion (p, proportion, snapped = true) {
    const x = Math.min (1, Math.max (0, proportion));
    const skew = p.skew > 0 ? p.skew : 1;
    const linear = skew === 1 ? x : Math.pow (x, 1 / skew);
    const value = p.min + linear * (p.max - p.min);
    return snapped ? snap (p, value) : value;
  }

  function isToggle (p) {
    return p.step === 1 && p.max - p.min === 1 && ! p.toggle;
  }

  // The musical divisions in beats, by index: 13 is one beat, 0 a 24th of one, 22 sixty-four beats.
  const divisions = ['1/24', '1/16', '3/32', '1/12', '1/8', '3/16', '1/6', '1/4', '3/8', '1/3', '1/2', '3/4', '2/3', '1',
                     '3/2', '4/3', '2', '3', '4', '8', '16', '32', '64'];
  function divisionText (index) {
    const at = Math.max (0, Math.min (divisions.length - 1, index));
    return divisions[at] + (at <= 13 ? ' beat' : ' beats');
  }

  const api = { valueText, clamp, snap, toProportion, fromProportion, isToggle, divisionText, withUnit };
  global.DriskFormat = api;
  if (typeof module !== 'undefined') module.exports = api;
}) (typeof globalThis !== 'undefined' ? globalThis : this);
