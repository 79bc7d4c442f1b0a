set(FUZZ_LIBS Textframe)
