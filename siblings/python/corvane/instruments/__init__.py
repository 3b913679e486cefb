"""Financial instruments."""
