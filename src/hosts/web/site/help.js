// How to play: the page's help, one press away.
const help = document.getElementById('help');
document.getElementById('help-button').addEventListener('click', () => {
  if (!help.showModal) return;
  help.showModal();
  // the Close button takes the focus at the end: the help opens at its top all the same
  help.scrollTop = 0;
});
