// A small device library for the library handler tests: one procedure to look up and call.

extern "C" __attribute__((visibility("default"))) int qz_plugin_answer() { return 42; }
