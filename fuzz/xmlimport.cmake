set(FUZZ_LIBS workbench_core)
