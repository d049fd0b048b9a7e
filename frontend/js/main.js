// The first screen: names the application and its version, and lets the frameless window be moved
// and closed.
(function () {
  'use strict';
  const q = window.quillmere;

  q.invoke('plugin:app|version').then((version) => {
    document.getElementById('version').textContent = 'Version ' + version;
  }).catch(() => {});

  document.getElementById('titlebar').addEventListener('mousedown', (e) => {
    if (e.button === 0 && e.target.closest('button') === null) {
      q.invoke('plugin:window|start_dragging').catch(() => {});
    }
  });
  document.getElementById('minimize').addEventListener('click', () => {
    q.invoke('plugin:window|minimize').catch(() => {});
  });
  document.getElementById('close').addEventListener('click', () => {
    q.invoke('plugin:window|close').catch(() => {});
  });
})();
