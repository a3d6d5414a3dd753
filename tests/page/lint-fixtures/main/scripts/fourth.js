// Gives nothing back: no return of the names it offers.
const Fourth = (() => {
  Second.run(document.body);
})();
