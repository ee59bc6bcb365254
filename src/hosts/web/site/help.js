// How to play: the page's help, one press away.
const help = document.getElementById('help');
document.getElementById('help-button').addEventListener('click', () => {
  if (help.showModal) help.showModal();
});
