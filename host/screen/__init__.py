"""The screen and the process around a command: the private X screen
(:mod:`.xscreen`), the stops from outside (:mod:`.stops`) and the watcher
that ends what a host killed outright leaves behind (:mod:`.reaper`).

Standard library only: ``scripts/xscreen`` runs :mod:`.xscreen` before
anything else is installed."""
