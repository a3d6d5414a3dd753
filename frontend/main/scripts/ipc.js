// Commands to the host: JSON text through window.ipc.postMessage, the page's only way out.

const Ipc = (() => {
  function ipcSend(obj) {
    const ipc = window.ipc;
    if (ipc && typeof ipc.postMessage === 'function') ipc.postMessage(JSON.stringify(obj));
  }

  return { ipcSend };
})();
