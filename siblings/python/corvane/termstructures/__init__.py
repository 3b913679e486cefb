"""Term structures: yield curves."""
