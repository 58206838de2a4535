"""Import-only stand-in for the host's Vostrel, used when the host is absent."""
