"""Import-only stand-in for the host's Quorlin, used when the host is absent.

The live tests rebind `Quorlin` in the Tessaro namespace to a scripted one.
"""
