// Its const is named after another file.
const Sixth = (() => {
  return {};
})();
