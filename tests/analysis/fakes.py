"""Scripted stand-ins for what the analysis calls."""


class ScriptedRandom:
    """Stands in for the `random` module: randint(0, 36) returns the scripted
    numbers in order and records its arguments."""

    def __init__(self, draws):
        self.draws = list(draws)
        self.calls = []

    def randint(self, a, b):
        self.calls.append((a, b))
        if not self.draws:
            raise AssertionError("more spins than scripted")
        return self.draws.pop(0)
