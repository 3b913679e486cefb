"""corvane: pricing and portfolio tools."""
