"""Python models of the rules for the tests (the offline one is bench/model.py)."""
