"""Portfolio-wide time structures."""
