"""Import-only stand-in for the host's Borvane, used when the host is absent.

The live tests rebind `Borvane` in the Tessaro namespace to a scripted host;
this module only lets `import Tessaro` succeed.
"""
