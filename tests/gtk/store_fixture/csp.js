// Reports what the page's policy let run and apply, one line per fact. The
// page's first (listed) script collects the policy's violation reports.
(function () {
  var T = function (m) { window.webkit.messageHandlers.nuvraTest.postMessage(String(m)); };
  function insert(text) {
    var s = document.createElement('script');
    s.textContent = text;
    document.head.appendChild(s);
  }
  // The text of the page's listed script, then a text the build never saw.
  insert('window.__listedRuns = (window.__listedRuns || 0) + 1;');
  insert('window.__unlistedRan = true;');
  window.addEventListener('load', function () {
    // Violation reports arrive as tasks of their own, queued in the order of
    // the violations: the report of one more refused script, made now, comes
    // after all of them (or, should it never come, the facts go out anyway).
    var sentinel = document.createElement('script');
    var reported = false;
    var report = function () {
      if (reported) return;
      reported = true;
      var page = document.title;
      var margin = function (id) { return getComputedStyle(document.getElementById(id)).marginLeft; };
      var styled = document.querySelector('style[nonce]');
      T(page + ' scripts listed=' + window.__listedRuns + ' unlisted=' + (window.__unlistedRan === true));
      T(page + ' styles a=' + margin('a') + ' b=' + margin('b') + ' c=' + margin('c'));
      T(page + ' nonce ' + (styled ? (/^[0-9]+$/.test(styled.nonce) ? 'drawn' : 'raw:' + styled.nonce) : 'none'));
      T(page + ' violated ' + window.__violated.slice().sort().join(','));
      // ?next=PAGE goes on to that page of the fixture; otherwise the run ends.
      var next = new URLSearchParams(location.search).get('next');
      if (next) location.href = next; else T('exit');
    };
    document.addEventListener('securitypolicyviolation', function (e) { if (e.target === sentinel) report(); });
    setTimeout(report, 30000);
    sentinel.textContent = 'window.__sentinelRan = true;';
    document.head.appendChild(sentinel);
  });
})();
