// Placeholder until the flow lands.
