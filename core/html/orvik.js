// Sets every maths element of the report (class "math", its TeX source as text) with KaTeX. What
// KaTeX cannot set, or every element when KaTeX did not load, shows as code instead (its one-line
// form when the element carries one in data-plain, else its TeX source), so the page never shows
// an error box or red text.
(function () {
  "use strict";

  function showSource(element, source) {
    var plain = element.getAttribute("data-plain");
    var code = document.createElement("code");
    code.className = plain ? "math-plain" : "math-source";
    code.textContent = plain || source;
    element.textContent = "";
    element.appendChild(code);
    element.classList.add("math-unset");
  }

  function options(element, throwOnError) {
    return {
      displayMode: element.classList.contains("display"),
      throwOnError: throwOnError,
      trust: false,
      strict: "ignore",
      maxExpand: 1000
    };
  }

  // KaTeX sets what it cannot read in red (a command it does not know) or as an error box: a
  // strict reading first, whose text is thrown away, finds those, which then show their source.
  function render(element) {
    var source = element.textContent;
    if (typeof katex === "undefined") {
      showSource(element, source);
      return;
    }
    try {
      katex.renderToString(source, options(element, true));
      katex.render(source, element, options(element, false));
    } catch (error) {
      showSource(element, source);
      return;
    }
    if (element.querySelector(".katex-error") || !element.querySelector(".katex")) {
      showSource(element, source);
      return;
    }
    element.classList.add("math-set");
  }

  // An inline formula with a piece wider than the line it stands in becomes a box that scrolls.
  function markWide(element) {
    element.classList.remove("math-wide");
    var room = element.parentElement ? element.parentElement.clientWidth : 0;
    var pieces = element.getClientRects();
    for (var i = 0; i < pieces.length; ++i) {
      if (room > 0 && pieces[i].width > room) {
        element.classList.add("math-wide");
        return;
      }
    }
  }

  function markAllWide() {
    var elements = document.querySelectorAll(".math.inline.math-set");
    for (var i = 0; i < elements.length; ++i) markWide(elements[i]);
  }

  function renderAll() {
    var elements = document.querySelectorAll(".math");
    for (var i = 0; i < elements.length; ++i) render(elements[i]);
    markAllWide();
    window.addEventListener("resize", markAllWide);
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", renderAll);
  } else {
    renderAll();
  }
})();
