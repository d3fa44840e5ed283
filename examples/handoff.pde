{ A batch list that hands a field from one run to the next: warmup.pde writes its
  temperature at its end into the transfer file warmup_1.xfr, and continued.pde starts from
  it. The second run reports the temperature 2.25 at the centre in continued_1.p02. }

BATCH
  'warmup'
  'continued'

END
