"""Portfolio tools."""
