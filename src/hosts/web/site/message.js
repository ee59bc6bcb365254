// The page's one line of messages to the player.
const line = document.getElementById('message');

export function say(text) {
  line.textContent = text;
}
