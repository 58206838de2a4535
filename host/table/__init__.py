"""The table: the simulated table (:mod:`.simtable`) on its clock
(:mod:`.clock`), the views the services see it through (:mod:`.view`) and
the table shown as a page in a browser (:mod:`.page`)."""
