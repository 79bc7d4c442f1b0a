set(FUZZ_LIBS Cadapp)
