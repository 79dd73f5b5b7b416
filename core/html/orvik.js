// Sets every maths element of the report (class "math", its TeX source as text) with KaTeX. What
// KaTeX cannot set, or every element when KaTeX did not load, shows its source as code instead, so
// the page never shows an error box.
(function () {
  "use strict";

  function showSource(element, source) {
    var code = document.createElement("code");
    code.className = "math-source";
    code.textContent = element.getAttribute("data-plain") || source;
    element.textContent = "";
    element.appendChild(code);
    element.classList.add("math-unset");
  }

  function render(element) {
    var source = element.textContent;
    if (typeof katex === "undefined") {
      showSource(element, source);
      return;
    }
    try {
      katex.render(source, element, {
        displayMode: element.classList.contains("display"),
        throwOnError: false,
        trust: false,
        strict: "ignore",
        maxExpand: 1000
      });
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

  function renderAll() {
    var elements = document.querySelectorAll(".math");
    for (var i = 0; i < elements.length; ++i) render(elements[i]);
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", renderAll);
  } else {
    renderAll();
  }
})();
