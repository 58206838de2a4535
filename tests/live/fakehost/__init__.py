"""A scripted host for the tests of Tessaro_Strategy (see scripted.py), and a
Python model of the live run to hold it against (reference.py)."""
