// For the page test: once the page's own script has set the maths, writes into the page, per
// inline formula, whether it fits its box ("fits": it is inline, or a box without a scroll bar)
// and how far its baseline stands below the line's, in pixels.
(function () {
  "use strict";

  // A zero-sized inline box: its bottom stands on the baseline where it is put.
  function marker() {
    var m = document.createElement("span");
    m.style.display = "inline-block";
    m.style.width = "0";
    m.style.height = "0";
    return m;
  }

  var elements = document.querySelectorAll(".math.inline");
  var out = [];
  for (var i = 0; i < elements.length; ++i) {
    var e = elements[i];
    var line = marker();
    e.parentNode.insertBefore(line, e);
    var own = marker();
    var base = e.querySelector(".base");
    if (base) base.insertBefore(own, base.firstChild);
    var inline = window.getComputedStyle(e).display === "inline";
    var fits = inline || (e.scrollWidth <= e.clientWidth && e.scrollHeight <= e.clientHeight);
    var shift = own.getBoundingClientRect().bottom - line.getBoundingClientRect().bottom;
    var wide = e.classList.contains("math-wide") ? " wide" : "";
    out.push((fits ? "fits " : "scrolls ") + Math.round(shift) + wide);
  }
  var shown = document.createElement("pre");
  shown.id = "measured";
  shown.textContent = out.join(";");
  document.body.appendChild(shown);
})();
