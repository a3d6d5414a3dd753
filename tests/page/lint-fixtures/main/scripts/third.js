// A declaration beside the file's const lands in the page's shared scope.
function stray() {
  return 1;
}

const Third = (() => {
  const later = () => stray();

  return { later };
})();
