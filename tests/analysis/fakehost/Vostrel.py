"""A stand-in for the host module that the strategy imports and never calls."""
