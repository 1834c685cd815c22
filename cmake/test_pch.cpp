// The program that owns the test programs' precompiled header; never run.
