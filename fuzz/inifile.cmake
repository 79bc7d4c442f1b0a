set(FUZZ_LIBS Platform)
