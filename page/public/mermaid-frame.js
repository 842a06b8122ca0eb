// Runs inside a code box's diagram frame: a sandbox of its own origin, with no way into the Page.
// The Page posts the diagram source; this draws it with Mermaid's strict security level (no
// script, no clicks, labels as text) and posts back the height it needs, or why it could not.
(function () {
  var box = document.getElementById('diagram');
  window.addEventListener('message', function (e) {
    var d = e.data;
    if (e.source !== window.parent || !d || d.kind !== 'mermaid' || typeof d.code !== 'string') return;
    // The frame's scheme matches the Page's theme, or the browser paints it an opaque backdrop.
    document.documentElement.style.colorScheme = d.dark ? 'dark' : 'light';
    /* global mermaid */
    mermaid.initialize({ startOnLoad: false, securityLevel: 'strict', theme: d.dark ? 'dark' : 'default', fontFamily: 'sans-serif' });
    mermaid.render('diagram-' + d.id, d.code).then(
      function (r) {
        box.innerHTML = r.svg;
        var svg = box.querySelector('svg');
        var height = Math.ceil(svg ? svg.getBoundingClientRect().height : document.body.scrollHeight);
        window.parent.postMessage({ kind: 'mermaid-drawn', id: d.id, height: height }, '*');
      },
      function (err) {
        window.parent.postMessage({ kind: 'mermaid-failed', id: d.id, message: String((err && err.message) || err) }, '*');
      },
    );
  });
  window.parent.postMessage({ kind: 'mermaid-ready' }, '*');
})();
