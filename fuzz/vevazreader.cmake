set(FUZZ_LIBS Callmarks)
