// Runs before any style or module loads: the first painted frame must already wear the theme
// the user chose, or a dark desktop flashes white. The Page's content policy admits no inline
// script, hence this small file of its own.
(function () {
  var theme = 'system';
  try {
    var saved = JSON.parse(localStorage.getItem('quvera.state.v1') || 'null');
    if (saved && saved.settings && typeof saved.settings.theme === 'string') theme = saved.settings.theme;
    // The start-up entry asks for the first-run gate's credentials with these, before the app loads.
    window.__quveraBootSettings = saved && saved.settings ? saved.settings : null;
  } catch (e) {
    // A damaged snapshot is the app's to report; the frame just follows the system.
  }
  var dark = theme === 'dark';
  if (theme === 'system') {
    try {
      dark = window.matchMedia('(prefers-color-scheme: dark)').matches;
    } catch (e) {
      dark = false;
    }
  }
  document.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');

  // The bundled faces are large: they load beside the first paint instead of before it, and
  // the system's fonts serve until they arrive.
  ['/fonts/poppins.css', '/fonts/noto-sans-sc.css'].forEach(function (href) {
    var link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    link.media = 'print';
    link.addEventListener('load', function () {
      link.media = 'all';
    });
    document.head.appendChild(link);
  });
})();
