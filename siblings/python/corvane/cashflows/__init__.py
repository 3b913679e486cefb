"""Cash flows and the measures worked out from them."""
