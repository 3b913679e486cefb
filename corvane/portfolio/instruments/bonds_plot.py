"""A picture of a bond book: placeholder."""
