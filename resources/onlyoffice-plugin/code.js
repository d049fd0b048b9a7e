// The connector's entry inside the editors: the bridge token provisioning stamped in, and the
// editors' plugin interface handed to the connector (connector.js).
(function (window) {
  var TOKEN = "__QM_BRIDGE_TOKEN__";
  var plugin = window.Asc.plugin;
  var editorsApi = {
    info: function () {
      var info = plugin.info || {};
      return { docId: info.documentId || "", title: info.documentTitle || "", editorType: info.editorType || "" };
    },
    callCommand: function (fn, scope) {
      window.Asc.scope = scope || {};
      return new Promise(function (resolve) {
        plugin.callCommand(fn, false, true, function (result) { resolve(result); });
      });
    },
    executeMethod: function (name, args) {
      return new Promise(function (resolve) {
        plugin.executeMethod(name, args || [], function (result) { resolve(result); });
      });
    },
  };
  plugin.init = function () {
    var connector = window.QmConnector.create({
      api: editorsApi,
      token: TOKEN,
      fetch: window.fetch.bind(window),
      log: function (m) { if (window.console) window.console.log("[quillmere] " + m); },
    });
    plugin.qmConnector = connector;
    connector.start();
  };
  plugin.event_onDocumentContentReady = function () {
    if (plugin.qmConnector) plugin.qmConnector.hello();
  };
  plugin.button = function () {};
})(window);
