"""What the host shows of runs: the charts (:mod:`.chart`) and the lines
printed while a run plays (:mod:`.progress`).  The table page's pictures
are the page's own (:mod:`host.table.page.capture`)."""
