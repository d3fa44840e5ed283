{ A batch list: running this script runs the scripts it names, one after another, each as a
  run of its own with its stored plots and exports beside it; their run logs go into
  batch.log. The last of them reports the volume integral pi / 2 = 1.5707963 in
  cylinder.p03. }

BATCH
  'plate_hole'
  'cylinder'

END
