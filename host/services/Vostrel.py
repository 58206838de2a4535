"""Host support module loaded together with the automation services.

Strategies import it as part of the host's environment; it offers nothing to
call.
"""
