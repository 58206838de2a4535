"""The books of a run: the records database (:mod:`.records`), the report
mailer and its outbox (:mod:`.mailer`) and what the host knows of the run
being played (:mod:`.session`)."""
