// Placeholder interface until the real build lands in this folder: it shows
// the product name and proves the shell bridge.
//
// Bridge contract assumed here (the desktop shell injects it before any page
// script runs; it is absent in an ordinary browser):
//   window.__MORVEX_BRIDGE__.invoke(command, args) -> Promise
// `log_frontend` takes { level, message, source }; source is optional.

const root = document.getElementById('app');
const heading = document.createElement('h1');
heading.textContent = 'Morvex';
root.appendChild(heading);

const bridge = window.__MORVEX_BRIDGE__;
if (bridge && typeof bridge.invoke === 'function') {
  bridge
    .invoke('log_frontend', { level: 'info', message: 'page loaded', source: 'app.js' })
    .catch(() => {});
}
