set(FUZZ_LIBS Groundkit)
