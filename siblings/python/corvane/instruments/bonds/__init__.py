"""Bond instruments."""
