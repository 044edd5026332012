// The sanitizers' default settings for a test program, as tests/CMakeLists.txt
// gives them; the runtimes ask for them before main. Harmless in a build
// without sanitizers.
#define VERMANTO_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used)) const char*

VERMANTO_SANITIZER_HOOK __asan_default_options() { return VERMANTO_ASAN_OPTIONS; }
VERMANTO_SANITIZER_HOOK __lsan_default_options() { return VERMANTO_LSAN_OPTIONS; }
VERMANTO_SANITIZER_HOOK __ubsan_default_options() { return VERMANTO_UBSAN_OPTIONS; }
VERMANTO_SANITIZER_HOOK __tsan_default_options() { return VERMANTO_TSAN_OPTIONS; }
