"""One file per network. Each lists its weight sets in `RECIPES`."""
