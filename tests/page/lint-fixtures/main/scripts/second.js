// Takes a name First does not give, a name from nowhere and one from a later file, and leaks a global.
const Second = (() => {
  const { greet, wave } = First;

  function run(node) {
    greet(node);
    wave(node);
    First.shout(node);
    missingName(node);
    Third.later(node);
    leaked = node;
  }

  return { run };
})();
