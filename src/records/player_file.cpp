// Placeholder until the player file lands.
