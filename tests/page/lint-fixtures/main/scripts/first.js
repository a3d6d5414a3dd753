// Sound: gives one name.
const First = (() => {
  function greet(node) {
    node.textContent = 'hello';
  }

  return { greet };
})();
