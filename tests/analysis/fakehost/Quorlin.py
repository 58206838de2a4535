"""A stand-in for the host's live-graph module (imported only)."""
