// A companion that every daemon generation carries beside the executable. This daemon starts
// no worker of this kind, so the script does nothing when run.
process.exitCode = 0;
