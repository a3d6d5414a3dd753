// On two pages, it may take only what both have before it: the small page has no First.
const Both = (() => {
  const { greet } = First;

  return { greet };
})();
