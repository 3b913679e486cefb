"""Portfolio-wide instrument collections."""
