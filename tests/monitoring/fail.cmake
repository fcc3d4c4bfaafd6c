# Fails a test with the reason it cannot run: cmake -DREASON=... -P fail.cmake
message(FATAL_ERROR "${REASON}")
